// The thumbnail of a large picture, sent after the picture itself is complete on the box.
#include "MyHttp.h"

#include "SourceCopy.h"
#include "StartRequest.h"
#include "UploadThumbThread.h"

#include <QCoreApplication>

void MyHttp::startThumbnailUpload(const QString &localPath, const QString &remotePath,
                                  std::shared_ptr<tessaro::transfers::SourceCopy> copy)
{
    auto *thread = new UploadThumbThread(localPath, remotePath);
    // The engine's worker may be gone when the thumbnail is done; the thread object is deleted
    // by the application's thread instead.
    if (QCoreApplication *app = QCoreApplication::instance())
        thread->moveToThread(app->thread());
    // The lambda owns the copy; it is released with the connection when the thread object goes.
    startRequest(thread, thread, &QThread::finished, [copy]() {});
}
