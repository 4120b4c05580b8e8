#include "UploadThumbThread.h"

#include "ApiLog.h"
#include "ClientFolders.h"
#include "GlobalConfig.h"
#include "PictureDecoder.h"
#include "ThumbnailCache.h"

#include <QFile>
#include <QRandomGenerator>
#include <QThread>

#include <curl/curl.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace {

constexpr int kPreviewWidth = 800;
constexpr int kPreviewHeight = 600;
constexpr int kAttempts = 2;
// The request has no overall time limit (a preview on a slow tunnel may take long), but a
// transfer that moves nothing for a minute is given up, so a stalled box cannot hold the thread.
constexpr long kStallSeconds = 60;

struct CurlDeleter {
    void operator()(CURL *handle) const { curl_easy_cleanup(handle); }
};
struct MimeDeleter {
    void operator()(curl_mime *mime) const { curl_mime_free(mime); }
};

std::size_t discardReply(char *, std::size_t size, std::size_t count, void *)
{
    return size * count;
}

// The thread this request runs on, its own or a pool's, is the one a stop is asked of.
bool stopAsked()
{
    return QThread::currentThread()->isInterruptionRequested();
}

// libcurl calls this at least once a second, also while the box answers nothing, so a stop ends
// the upload within about a second instead of at the stall limit.
int abortWhenStopAsked(void *, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return stopAsked() ? 1 : 0;
}

void addText(curl_mime *mime, const char *name, const QByteArray &value)
{
    curl_mimepart *part = curl_mime_addpart(mime);
    curl_mime_name(part, name);
    curl_mime_data(part, value.constData(), std::size_t(value.size()));
}

} // namespace

UploadThumbThread::UploadThumbThread(QString localPath, QString remotePath, UniqueFd source)
    : m_localPath(std::move(localPath)), m_remotePath(std::move(remotePath)), m_source(std::move(source))
{
}

UploadThumbThread::UploadThumbThread(QString localPath, QString remotePath)
    : UploadThumbThread(std::move(localPath), std::move(remotePath), UniqueFd())
{
}

QByteArray UploadThumbThread::readPicture()
{
    if (!m_source.valid()) {
        // Not following a link, and not waiting on a pipe put in the picture's place.
        m_source = UniqueFd(::open(QFile::encodeName(m_localPath).constData(),
                                   O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!m_source.valid())
            return QByteArray();
    }
    struct stat st;
    if (::fstat(m_source.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0
        || st.st_size > PictureDecoder::kMaxFileBytes)
        return QByteArray();
    // Read from its start, wherever the upload left the shared position.
    QByteArray picture(int(st.st_size), Qt::Uninitialized);
    qint64 done = 0;
    while (done < picture.size()) {
        const ssize_t n = ::pread(m_source.get(), picture.data() + done, size_t(picture.size() - done), off_t(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    picture.truncate(int(done));
    return picture;
}

UploadThumbThread::~UploadThumbThread()
{
    ApiLog::line("UploadThumbThread del");
    stopAndWait();
}

QString UploadThumbThread::thumbName(const QString &localPath)
{
    return QStringLiteral(".tb_") + localPath.mid(localPath.lastIndexOf(QLatin1Char('/')) + 1)
        + QStringLiteral(".jpg");
}

QString UploadThumbThread::remoteDir(const QString &remotePath)
{
    const int slash = remotePath.lastIndexOf(QLatin1Char('/'));
    QString dir = slash < 0 ? remotePath : remotePath.left(slash);
    if (!dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    return dir;
}

void UploadThumbThread::perform()
{
    const QString name = thumbName(m_localPath);
    const QString dir = remoteDir(m_remotePath);
    // A preview file of this run alone: two pictures of the same name uploaded at once must not
    // send each other's preview. It is removed when the run ends.
    const QString previewPath = ClientFolders::basePath() + QLatin1Char('/') + name
        + QLatin1Char('.') + QString::number(QRandomGenerator::global()->generate64(), 16);
    const bool gif = m_localPath.endsWith(QStringLiteral(".gif"), Qt::CaseInsensitive);
    const QByteArray picture = readPicture();
    m_source.reset();
    if (!picture.isEmpty())
        MakeScaledThumbnailOfBytes(picture, previewPath, gif, kPreviewWidth, kPreviewHeight);

    Attempt outcome = Attempt::Failed;
    for (int attempt = 0; attempt < kAttempts && outcome == Attempt::Failed; ++attempt)
        outcome = send(previewPath, name, dir);
    QFile::remove(previewPath);

    switch (outcome) {
    case Attempt::Sent:
        emit upthumbfinished();
        break;
    case Attempt::CannotRead:
        emit upthumberror(tr("上传图片打开文件失败"));
        break;
    case Attempt::Failed:
    case Attempt::Stopped:
        emit upthumberror(tr("缩略图上传失败"));
        break;
    case Attempt::NoHandle:
        break;
    }
}

UploadThumbThread::Attempt UploadThumbThread::send(const QString &previewPath, const QString &name,
                                                   const QString &dir) const
{
    QFile preview(previewPath);
    if (!preview.open(QIODevice::ReadOnly))
        return Attempt::CannotRead;
    const qint64 size = preview.size();
    const QByteArray bytes = preview.read(size);
    preview.close();

    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl)
        return Attempt::NoHandle;
    std::unique_ptr<curl_mime, MimeDeleter> form(curl_mime_init(curl.get()));
    if (!form)
        return Attempt::NoHandle;

    const QuorixPC::SessionInfo &session = g_config.sessionInfo;
    const QByteArray url = QStringLiteral("http://%1:%2/nexum/v1/file/uploadthumb")
                               .arg(session.ip, session.port)
                               .toUtf8();
    addText(form.get(), "offset", "0");
    addText(form.get(), "session", session.token.toUtf8());
    addText(form.get(), "name", name.toUtf8());
    addText(form.get(), "todir", dir.toUtf8());
    addText(form.get(), "size", QByteArray::number(size));
    addText(form.get(), "compress", "file");
    addText(form.get(), "overwrite", "1");
    curl_mimepart *file = curl_mime_addpart(form.get());
    curl_mime_name(file, "file");
    curl_mime_data(file, bytes.constData(), std::size_t(bytes.size()));
    curl_mime_filename(file, "blob");
    curl_mime_type(file, "application/octet-stream");

    curl_easy_setopt(curl.get(), CURLOPT_URL, url.constData());
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, discardReply);
    curl_easy_setopt(curl.get(), CURLOPT_MIMEPOST, form.get());
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_TIME, kStallSeconds);

    curl_easy_setopt(curl.get(), CURLOPT_XFERINFOFUNCTION, &abortWhenStopAsked);
    curl_easy_setopt(curl.get(), CURLOPT_NOPROGRESS, 0L);

    const CURLcode code = curl_easy_perform(curl.get());
    long status = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
    if (code != CURLE_OK)
        ApiLog::line(QByteArray("thumbnail upload failed: ") + curl_easy_strerror(code));
    // A stop asked while the box was still answering counts even when the answer came: whoever
    // stopped the request no longer wants to hear that it succeeded.
    if (stopAsked())
        return Attempt::Stopped;
    if (code != CURLE_OK)
        return Attempt::Failed;
    if (status == 200 || status == 206 || status == 0)
        return Attempt::Sent;
    ApiLog::line(QByteArray("thumbnail upload answered ") + QByteArray::number(int(status)));
    return Attempt::Failed;
}
