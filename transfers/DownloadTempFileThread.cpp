#include "DownloadTempFileThread.h"

#include "ApiLog.h"
#include "ClientFolders.h"
#include "LocalName.h"
#include "MyHttp.h"
#include "OpenableFile.h"
#include "ToLocalPath.h"

#include <QDesktopServices>
#include <QUrl>

namespace {

// Copies for opening get a folder of their own: a box file may carry any name, also that of one
// of the client's own files in the base folder.
const QString kCopiesFolder = QStringLiteral("/open");

} // namespace

DownloadTempFileThread::DownloadTempFileThread(QuorixPC::FileInfo file) : m_file(std::move(file))
{
    // Direct: the stop is noted at once on the asking thread, whatever this thread is doing.
    connect(this, &DownloadTempFileThread::stopdownload, this, [this]() { m_stopped.store(true); },
            Qt::DirectConnection);
}

DownloadTempFileThread::~DownloadTempFileThread()
{
    ApiLog::line("delete download temp file thread");
    requestInterruption();
    quit();
    wait();
}

QString DownloadTempFileThread::localCopyPath(const QuorixPC::FileInfo &file)
{
    return ToLocalPath(ClientFolders::basePath() + kCopiesFolder + QLatin1Char('/')
                       + tessaro::transfers::LocalNameOf(file.name));
}

void DownloadTempFileThread::OnValueChange(qlonglong, qlonglong, qlonglong sent, qlonglong, int,
                                           const QString &)
{
    emit valuechange(sent, qlonglong(m_file.size));
}

void DownloadTempFileThread::run()
{
    QString error;
    if (!ClientFolders::ensureBase(&error)
        || !ClientFolders::ensurePrivateFolder(ClientFolders::basePath() + kCopiesFolder, &error)) {
        ApiLog::line("no folder for copies to open: " + error.toUtf8());
        return;
    }
    const QString target = localCopyPath(m_file);

    MyHttp http;
    connect(&http, &MyHttp::valueChange, this, &DownloadTempFileThread::OnValueChange);
    connect(this, &DownloadTempFileThread::stopdownload, &http, &MyHttp::cancel,
            Qt::DirectConnection);
    // A stop that came before the connection above still ends the download at its first block.
    if (m_stopped.load())
        http.cancel();
    http.downloadTempFile(m_file.path, target, qint64(m_file.size), m_file.toDateTime());

    if (m_stopped.load())
        return;
    if (http.m_Result != TransferResult::Success) {
        ApiLog::line("open copy not complete, not opened, code " + QByteArray::number(transferResultValue(http.m_Result)));
        emit openfailed();
        return;
    }
    if (!tessaro::transfers::IsSafeToOpen(target)) {
        ApiLog::line("open copy refused: a program or not a plain file");
        emit openfailed();
        return;
    }
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(target))) {
        ApiLog::line("open copy: the desktop did not open it");
        emit noprogram();
    }
}
