#include "DebugLog.h"

#include "ClientFolders.h"
#include "DebugLogFile.h"
#include "LogClock.h"
#include "LogRedactor.h"

#include <QMutex>
#include <QMutexLocker>

#include <cstdio>
#include <cstdlib>

namespace {

// Everything the handler shares between threads, behind its one lock.
struct HandlerState {
    QMutex mutex;
    QString folder;
    DebugLogFile file;
    LogClock clock;
};

HandlerState &handlerState()
{
    static HandlerState state;
    return state;
}

// Set while this thread is inside the handler: anything the handler itself logs goes to stderr
// instead of dead-locking on the handler's mutex.
thread_local bool t_inHandler = false;

const char *prefixOf(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg: return "Debug: ";
    case QtInfoMsg: return "";
    case QtWarningMsg: return "Warning: ";
    case QtCriticalMsg: return "Critical: ";
    case QtFatalMsg: return "Fatal: ";
    }
    return nullptr;
}

constexpr int kStampLength = 23;

// The record without its time: room for the time, " ", the text, "\r\n" and the line end.
QByteArray recordWithoutTime(QtMsgType type, const QString &message)
{
    const char *prefix = prefixOf(type);
    const QByteArray text = prefix ? RedactSecrets(message).toUtf8() : QByteArray();
    QByteArray record;
    record.reserve(kStampLength + 16 + text.size());
    record.resize(kStampLength);
    record.append(' ');
    if (prefix)
        record.append(prefix);
    record.append(text);
    record.append("\r\n\n", 3);
    return record;
}

}  // namespace

void DebugLog::install(bool on)
{
    HandlerState &state = handlerState();
    if (on) {
        bool useBase = false;
        {
            QMutexLocker locker(&state.mutex);
            useBase = state.folder.isEmpty();
        }
        // The log goes nowhere near a base folder that was refused (a symlink, someone else's).
        if (useBase && !ClientFolders::ensureBase())
            return;
        {
            QMutexLocker locker(&state.mutex);
            if (state.folder.isEmpty())
                state.folder = ClientFolders::debugPath();
        }
        qInstallMessageHandler(&DebugLog::messageHandler);
    } else {
        qInstallMessageHandler(nullptr);
        QMutexLocker locker(&state.mutex);
        state.file.close();
    }
}

void DebugLog::setFolder(const QString &folder)
{
    HandlerState &state = handlerState();
    QMutexLocker locker(&state.mutex);
    state.folder = folder;
    state.file.close();
}

QString DebugLog::folder()
{
    HandlerState &state = handlerState();
    QMutexLocker locker(&state.mutex);
    return state.folder.isEmpty() ? ClientFolders::debugPath() : state.folder;
}

void DebugLog::messageHandler(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (t_inHandler) {
        std::fprintf(stderr, "%s\n", qUtf8Printable(RedactSecrets(message)));
        return;
    }
    t_inHandler = true;
    // Masking and encoding need no lock; the time is taken under it, so the records' times
    // follow their order in the file.
    QByteArray record = recordWithoutTime(type, message);
    {
        HandlerState &state = handlerState();
        QMutexLocker locker(&state.mutex);
        state.clock.recordStamp(record.data());
        state.file.setFolder(state.folder.isEmpty() ? ClientFolders::debugPath() : state.folder);
        state.file.append(record, state.clock);
    }
    t_inHandler = false;
    if (type == QtFatalMsg)
        std::abort();
}
