#include "downloadUserAvatat.h"

#include "ApiLog.h"
#include "GlobalConfig.h"
#include "NetWorkBase.h"

#include <QUrl>

namespace {

constexpr int kAvatarTimeout = 30;

QByteArray avatarUrl(const QString &uid)
{
    const QuorixPC::SessionInfo &session = g_config.sessionInfo;
    return QStringLiteral("http://%1:%2/nexum/v1/user/avatar?session=").arg(session.ip, session.port).toUtf8()
        + QUrl::toPercentEncoding(session.token) + "&uid=" + QUrl::toPercentEncoding(uid);
}

} // namespace

downloadUserAvatat::downloadUserAvatat(const QString &uid) : m_url(avatarUrl(uid)) {}

downloadUserAvatat::~downloadUserAvatat()
{
    ApiLog::line("downloadUserAvatat thread del");
    requestInterruption();
    quit();
    wait();
}

void downloadUserAvatat::run()
{
    int curlCode = 0;
    int httpStatus = -1;
    const QByteArray reply = NetWorkBase::httpsGet(m_url, &curlCode, &httpStatus, kAvatarTimeout);
    if (reply.isEmpty() || curlCode != 0)
        return;
    if (httpStatus == 200 || httpStatus == 206)
        emit loadover(reply);
    else if (httpStatus == 400)
        emit loadover(QByteArray());
}
