#include "EngineEnvironment.h"

#include "ClientFolders.h"
#include "CommonUtils.h"
#include "DeviceRequest.h"
#include "ErrorCodeTable.h"
#include "ErrorHandle.h"
#include "GlobalConfig.h"
#include "TessaroSettings.h"
#include "TrackEvent.h"

#include <QJsonObject>
#include <QLoggingCategory>
#include <QMutexLocker>

namespace tessaro::transfers {

SessionValues currentSession()
{
    QMutexLocker lock(&g_config.mutex);
    return SessionValues{g_config.sessionInfo.ip, g_config.sessionInfo.port,
                         g_config.sessionInfo.token};
}

// The box reads these lines as they are written (no blank after the User-Agent's colon).
const char *const kBoxUserAgentHeader = "User-Agent:veltrana3.0";
const char *const kBoxJsonTypeHeader = "Content-Type: application/json";

namespace {

// A "manage" request on the box's files, which carries its command in the body.
BoxJsonRequest fileManageRequest(const QJsonObject &command)
{
    // The request builder reads the session; the lock keeps a token refresh out of the middle.
    QMutexLocker lock(&g_config.mutex);
    return BoxJsonRequest{DeviceRequest::url("nexum/v1/file"),
                          DeviceRequest::body(QStringLiteral("manage"), command)};
}

} // namespace

BoxJsonRequest folderCreateRequest(const QString &remoteDir)
{
    return fileManageRequest(QJsonObject{{QStringLiteral("cmd"), QStringLiteral("mkdir")},
                                         {QStringLiteral("path"), remoteDir},
                                         {QStringLiteral("overwrite"), 0}});
}

BoxJsonRequest attributesRequest(const QString &boxPath)
{
    return fileManageRequest(QJsonObject{{QStringLiteral("cmd"), QStringLiteral("attributes")},
                                         {QStringLiteral("path"), boxPath}});
}

bool clientIsOnline()
{
    QMutexLocker lock(&g_config.mutex);
    return g_config.isOnline;
}

// Lines go to the message handler as they are: the text stream that qDebug() sets up for every
// line costs more than the line. The default category's switches still apply.
void logDebug(const QString &line)
{
    if (QLoggingCategory::defaultCategory()->isDebugEnabled())
        qt_message_output(QtDebugMsg, QMessageLogContext(), line);
}

void logInfo(const QString &line)
{
    if (QLoggingCategory::defaultCategory()->isInfoEnabled())
        qt_message_output(QtInfoMsg, QMessageLogContext(), line);
}

QString errorCodeText(int code)
{
    return ErrorCodeText(code);
}

void handleBoxError(const QByteArray &reply, int *code, QString *message)
{
    g_errorHandle.handle(reply, code, message);
}

bool isPictureFile(const QString &name)
{
    return IsPictureFile(name);
}

QString randomDigits(int count)
{
    return RandomDigits(count);
}

void trackEvent(const QString &category, const QString &action, int first, int second,
                const std::map<std::wstring, std::wstring> &properties)
{
    TrackEvent(category, action, first, second, properties);
}

QString baseFolder()
{
    return ClientFolders::ensureBase() ? ClientFolders::basePath() : QString();
}

int scaledWaitMs(int milliseconds)
{
    return TessaroSettings::get().waitMs(milliseconds);
}

int lowSpeedSeconds()
{
    // The stall limit tells a dead peer from a slow one. Shortened for tests, it must still
    // outlast the silences a busy machine puts into a healthy transfer (a starved thread, a
    // write held up by the disk): at one second a working transfer was taken for a dead one.
    // Six seconds is what the milder test setting (a tenth) has always given.
    constexpr int kShortestStallSeconds = 6;
    return qMax(kShortestStallSeconds, TessaroSettings::get().waitMs(60000) / 1000);
}

} // namespace tessaro::transfers
