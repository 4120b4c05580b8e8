// The thumbnail of a large picture, sent after the picture itself is complete on the box.
#include "MyHttp.h"

#include "EngineEnvironment.h"
#include "StartRequest.h"
#include "UploadThumbThread.h"

#include <QCoreApplication>

void MyHttp::startThumbnailUpload(const QString &localPath, const QString &remotePath)
{
    // The preview is made of the file the upload has just sent, read through its own descriptor:
    // the path may name another file by now (a link put in its place).
    UniqueFd sent = m_File.duplicate();
    if (!sent.valid()) {
        tessaro::transfers::logInfo(QStringLiteral("no preview: the uploaded file is no longer open: %1").arg(localPath));
        return;
    }
    auto *thread = new UploadThumbThread(localPath, remotePath, std::move(sent));
    // The engine's worker may be gone when the thumbnail is done; the thread object is deleted
    // by the application's thread instead.
    if (QCoreApplication *app = QCoreApplication::instance())
        thread->moveToThread(app->thread());
    startRequest(thread, thread);
}
