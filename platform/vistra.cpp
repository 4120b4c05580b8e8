/*
 * Keeps an in-memory log of analytics calls, held with two flags in one mutex-guarded State shared
 * by the whole process. Calls that set up, switch, track or ask for the device id go through
 * record(), which stores their name and arguments as text. Reading the log, clearing it and asking
 * isTracking() add no entry. A function that records must do so before it takes the lock itself,
 * because the mutex is not recursive.
 */
#include "vistra.h"

#include <QCryptographicHash>
#include <QMutex>
#include <QMutexLocker>
#include <QSysInfo>

namespace vistra {

namespace {

// The most recent calls kept: a client that runs for days makes calls without end, and the
// record must not grow with them.
constexpr int kKeptCalls = 4096;

struct State {
    QMutex mutex;
    QList<RecordedCall> calls;
    bool initialized = false;
    bool tracking = true;
};

State &state()
{
    static State s;
    return s;
}

void record(const QString &name, const QStringList &arguments = {})
{
    State &s = state();
    QMutexLocker locker(&s.mutex);
    // At the limit one entry leaves before one enters: with 4096 kept, the next call still leaves
    // 4096.
    if (s.calls.size() >= kKeptCalls)
        s.calls.removeFirst();
    s.calls.append(RecordedCall{name, arguments});
}

}  // namespace

int initialize(quintptr windowHandle, const QString &appKey, const QString &version, int versionNumber,
               const QString &dataFolder, const QString &channel, const QString &extra, int a, int b, int c)
{
    record(QStringLiteral("initialize"),
           {QString::number(windowHandle), appKey, version, QString::number(versionNumber), dataFolder, channel,
            extra, QString::number(a), QString::number(b), QString::number(c)});
    State &s = state();
    QMutexLocker locker(&s.mutex);
    s.initialized = true;
    return 0;
}

QString getDeviceID()
{
    record(QStringLiteral("getDeviceID"));
    // A stable, non-reversible id of this machine.
    const QByteArray machine = QSysInfo::machineUniqueId();
    // The digest becomes 32 hex digits, so Latin-1 holds it without loss.
    return QString::fromLatin1(QCryptographicHash::hash("tessaro-analytics:" + machine, QCryptographicHash::Md5).toHex());
}

bool isTrackerInitialized()
{
    record(QStringLiteral("isTrackerInitialized"));
    State &s = state();
    QMutexLocker locker(&s.mutex);
    return s.initialized;
}

void enableTrack()
{
    record(QStringLiteral("enableTrack"));
    State &s = state();
    QMutexLocker locker(&s.mutex);
    s.tracking = true;
}

void disableTrack()
{
    record(QStringLiteral("disableTrack"));
    State &s = state();
    QMutexLocker locker(&s.mutex);
    s.tracking = false;
}

void trackAppStart() { record(QStringLiteral("trackAppStart")); }
void trackAppStop() { record(QStringLiteral("trackAppStop")); }
void finish(int code) { record(QStringLiteral("finish"), {QString::number(code)}); }

// The tracking check gives the lock back before record() takes it; holding it across that call
// would deadlock. With pairCount zero or less, pairs is not read.
void trackEvent2(const QString &name1, const QString &name2, int a, int b, int pairCount, const KeyValue *pairs)
{
    // Without the user's consent no event is taken, whoever calls.
    {
        State &s = state();
        QMutexLocker locker(&s.mutex);
        if (!s.tracking)
            return;
    }
    QStringList arguments{name1, name2, QString::number(a), QString::number(b), QString::number(pairCount)};
    for (int i = 0; i < pairCount; ++i)
        arguments << pairs[i].key << pairs[i].value;
    record(QStringLiteral("trackEvent2"), arguments);
}

// Hands back a copy taken under the lock, so later calls do not alter the caller's list.
QList<RecordedCall> recordedCalls()
{
    State &s = state();
    QMutexLocker locker(&s.mutex);
    return s.calls;
}

void clearRecordedCalls()
{
    State &s = state();
    QMutexLocker locker(&s.mutex);
    s.calls.clear();
}

// Needs both flags, whereas trackEvent2() looks at tracking alone.
bool isTracking()
{
    State &s = state();
    QMutexLocker locker(&s.mutex);
    return s.initialized && s.tracking;
}

}  // namespace vistra
