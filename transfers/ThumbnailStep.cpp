// The thumbnail of a large picture, sent after the picture itself is complete on the box.
#include "MyHttp.h"

#include "EngineEnvironment.h"

void MyHttp::startThumbnailUpload(const QString &localPath, const QString &remotePath)
{
    tessaro::transfers::logDebug(QStringLiteral("thumbnail upload not available for %1 (%2)").arg(remotePath, localPath));
}
