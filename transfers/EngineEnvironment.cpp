#include "EngineEnvironment.h"

#include "ClientFolders.h"
#include "CommonUtils.h"
#include "ErrorCodeTable.h"
#include "ErrorHandle.h"
#include "GlobalConfig.h"
#include "TessaroSettings.h"
#include "TrackEvent.h"

#include <QDebug>
#include <QMutexLocker>

namespace tessaro::transfers {

SessionValues currentSession()
{
    QMutexLocker lock(&g_config.mutex);
    return SessionValues{g_config.sessionInfo.ip, g_config.sessionInfo.port,
                         g_config.sessionInfo.token};
}

bool clientIsOnline()
{
    QMutexLocker lock(&g_config.mutex);
    return g_config.isOnline;
}

void logDebug(const QString &line)
{
    qDebug().noquote() << line;
}

void logInfo(const QString &line)
{
    qInfo().noquote() << line;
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
    return qMax(1, TessaroSettings::get().waitMs(60000) / 1000);
}

} // namespace tessaro::transfers
