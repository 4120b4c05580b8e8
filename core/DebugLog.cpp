#include "DebugLog.h"

#include "ClientFolders.h"
#include "LogRedactor.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>

#include <cstdio>
#include <cstdlib>

namespace {

QMutex &handlerMutex()
{
    static QMutex mutex;
    return mutex;
}

QString &folderSetting()
{
    static QString folder;
    return folder;
}

// Set while this thread is inside the handler: anything the handler itself logs goes to stderr
// instead of dead-locking on the handler's mutex.
thread_local bool t_inHandler = false;

bool isRotatedLog(const QString &name)
{
    static const QRegularExpression pattern(
        QStringLiteral("^log\\d{4}-\\d{2}-\\d{2} \\d{2}-\\d{2}-\\d{2}\\.log$"));
    return pattern.match(name).hasMatch();
}

void pruneRotatedLogs(const QDir &dir)
{
    QStringList rotated;
    const QStringList entries = dir.entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &name : entries) {
        if (isRotatedLog(name))
            rotated.append(name);
    }
    // The names sort by age, oldest first.
    while (rotated.size() > DebugLog::kMaxRotatedLogs)
        QFile::remove(dir.filePath(rotated.takeFirst()));
}

QString recordText(QtMsgType type, const QString &message)
{
    switch (type) {
    case QtDebugMsg: return QStringLiteral("Debug: %1").arg(message);
    case QtInfoMsg: return message;
    case QtWarningMsg: return QStringLiteral("Warning: %1").arg(message);
    case QtCriticalMsg: return QStringLiteral("Critical: %1").arg(message);
    case QtFatalMsg: return QStringLiteral("Fatal: %1").arg(message);
    }
    return QString();
}

}  // namespace

void DebugLog::install(bool on)
{
    if (on) {
        bool useBase = false;
        {
            QMutexLocker locker(&handlerMutex());
            useBase = folderSetting().isEmpty();
        }
        // The log goes nowhere near a base folder that was refused (a symlink, someone else's).
        if (useBase && !ClientFolders::ensureBase())
            return;
        {
            QMutexLocker locker(&handlerMutex());
            if (folderSetting().isEmpty())
                folderSetting() = ClientFolders::debugPath();
        }
        qInstallMessageHandler(&DebugLog::messageHandler);
    } else {
        qInstallMessageHandler(nullptr);
    }
}

void DebugLog::setFolder(const QString &folder)
{
    QMutexLocker locker(&handlerMutex());
    folderSetting() = folder;
}

QString DebugLog::folder()
{
    QMutexLocker locker(&handlerMutex());
    return folderSetting().isEmpty() ? ClientFolders::debugPath() : folderSetting();
}

void DebugLog::messageHandler(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (t_inHandler) {
        std::fprintf(stderr, "%s\n", qUtf8Printable(RedactSecrets(message)));
        return;
    }
    t_inHandler = true;
    {
        QMutexLocker locker(&handlerMutex());
        const QString text = recordText(type, RedactSecrets(message));
        const QByteArray record =
            (QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")) + QLatin1Char(' ')
             + text + QStringLiteral("\r\n\n"))
                .toUtf8();

        const QString folder = folderSetting().isEmpty() ? ClientFolders::debugPath() : folderSetting();
        QDir dir(folder);
        if (dir.exists() || QDir().mkpath(folder)) {
            const QString current = dir.filePath(QStringLiteral("debug.log"));
            QFile file(current);
            if (file.open(QIODevice::WriteOnly | QIODevice::Append)) {
                if (file.size() >= kRolloverBytes) {
                    file.close();
                    const QString rotated = dir.filePath(
                        QStringLiteral("log") + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh-mm-ss"))
                        + QStringLiteral(".log"));
                    // A rotated log of the same second already exists: keep appending, retry later.
                    if (QFile::rename(current, rotated))
                        pruneRotatedLogs(dir);
                    file.open(QIODevice::WriteOnly | QIODevice::Append);
                }
                if (file.isOpen()) {
                    file.write(record);
                    file.close();
                }
            }
        }
    }
    t_inHandler = false;
    if (type == QtFatalMsg)
        std::abort();
}
