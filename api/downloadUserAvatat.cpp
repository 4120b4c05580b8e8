#include "downloadUserAvatat.h"

#include "ApiLog.h"
#include "GlobalConfig.h"
#include "NetWorkBase.h"
#include "PictureDecoder.h"

#include <QUrl>

namespace {

constexpr int kAvatarTimeout = 30;
// A profile picture far beyond any real one is refused before its creator decodes it: the bytes
// and, from the image's header alone, the decoded size (16 million pixels take 64 MB).
constexpr int kMaxAvatarBytes = 8 * 1024 * 1024;
constexpr qint64 kMaxAvatarPixels = 16LL * 1024 * 1024;

// From the picture's header alone: whether it announces more pixels than any real profile picture.
bool announcesTooManyPixels(const QByteArray &picture)
{
    PictureHeader header;
    const PictureDecoder::Refusal refusal = PictureDecoder::check(picture, &header);
    return refusal == PictureDecoder::Refusal::TooLarge || header.pixels() > kMaxAvatarPixels;
}

QByteArray avatarUrl(const QString &uid)
{
    const QuorixPC::SessionInfo &session = g_config.sessionInfo;
    return QStringLiteral("http://%1:%2/nexum/v1/user/avatar?session=").arg(session.ip, session.port).toUtf8()
        + QUrl::toPercentEncoding(session.token) + "&uid=" + QUrl::toPercentEncoding(uid);
}

} // namespace

downloadUserAvatat::downloadUserAvatat(const QString &uid) : m_url(avatarUrl(uid)) {}

QByteArray downloadUserAvatat::urlFor(const QString &uid)
{
    return avatarUrl(uid);
}

downloadUserAvatat::~downloadUserAvatat()
{
    ApiLog::line("downloadUserAvatat thread del");
    stopAndWait();
}

bool downloadUserAvatat::fetchBytes(const QByteArray &url, QByteArray *picture)
{
    int curlCode = 0;
    int httpStatus = -1;
    const QByteArray reply = NetWorkBase::httpsGet(url, &curlCode, &httpStatus, kAvatarTimeout);
    if (reply.isEmpty() || curlCode != 0)
        return false;
    if (httpStatus == 200 || httpStatus == 206) {
        if (reply.size() > kMaxAvatarBytes) {
            ApiLog::line("downloadUserAvatat: picture too large, dropped");
            return false;
        }
        *picture = reply;
        return true;
    }
    if (httpStatus == 400) {
        picture->clear();
        return true;
    }
    return false;
}

QImage downloadUserAvatat::decode(const QByteArray &picture)
{
    // Refused before decoding: a picture too large for a profile picture, and whatever
    // PictureDecoder refuses (a format no profile picture needs, a size the header does not tell).
    if (announcesTooManyPixels(picture)) {
        ApiLog::line("downloadUserAvatat: picture too large, dropped");
        return QImage();
    }
    return PictureDecoder::decodeImage(picture);
}

void downloadUserAvatat::perform()
{
    QByteArray picture;
    if (!fetchBytes(m_url, &picture))
        return;
    // The creator decodes the bytes: a picture too large for it is refused here, from its header.
    if (!picture.isEmpty() && announcesTooManyPixels(picture)) {
        ApiLog::line("downloadUserAvatat: picture too large, dropped");
        return;
    }
    emit loadover(picture);
}
