#include "EngineEnvironment.h"

#include "ClientFolders.h"
#include "CommonUtils.h"
#include "ErrorCodeTable.h"
#include "GlobalConfig.h"
#include "TessaroSettings.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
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
    const QJsonValue value =
        QJsonDocument::fromJson(reply).object().value(QStringLiteral("error")).toObject().value(
            QStringLiteral("code"));
    if (value.isString())
        *code = value.toString().toInt();
    else if (value.isDouble())
        *code = value.toInt();
    *message = ErrorCodeText(*code);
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
    Q_UNUSED(category);
    Q_UNUSED(action);
    Q_UNUSED(first);
    Q_UNUSED(second);
    Q_UNUSED(properties);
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
