/*
 * Polls the box for its file tasks from a thread of its own and emits each list, or an error, as a
 * signal. run() alternates waitForTurn(), which holds the cycle and the pause gate, with
 * pollOnce(), which does one request. Other threads steer it through m_paused and m_stopping, both
 * guarded by m_mutex, with m_wake ending a sleep early. An error does not end the loop; the next
 * cycle asks again.
 */
#include "getSpaceTaskThread.h"
#include "StrictJson.h"

#include "ApiLog.h"
#include "ErrorHandle.h"
#include "GlobalConfig.h"
#include "JsonFields.h"
#include "ListRecords.h"
#include "MetaTypes.h"
#include "NetWorkBase.h"
#include "TessaroSettings.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

constexpr int kCycleMs = 3000;
constexpr int kListTimeout = 10;

int intField(const QJsonObject &o, const char *key)
{
    return JsonFields::integer(o.value(QLatin1String(key)));
}

// Only a JSON number counts; a number sent as text, or a missing field, gives 0. A double holds
// sizes beyond a 32-bit int, for example 5368709120, exactly.
double doubleField(const QJsonObject &o, const char *key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isDouble() ? v.toDouble() : 0.0;
}

QString textField(const QJsonObject &o, const char *key)
{
    return JsonFields::text(o.value(QLatin1String(key)));
}

QuorixPC::SpaceTaskInfo taskFromJson(const QJsonObject &o)
{
    QuorixPC::SpaceTaskInfo t;
    t.id = intField(o, "id");
    t.uid = intField(o, "uid");
    t.gid = intField(o, "gid");
    t.username = textField(o, "username");
    t.pid = textField(o, "pid");
    t.client = textField(o, "client");
    t.type = textField(o, "type");
    for (const QJsonValue &p : o.value(QLatin1String("paths")).toArray())
        t.paths.append(p.toVariant().toString());
    t.from_area = intField(o, "from_area");
    t.to_area = intField(o, "to_area");
    t.to_dir = textField(o, "to_dir");
    t.overwrite = intField(o, "overwrite");
    t.size = doubleField(o, "size");
    t.len = doubleField(o, "len");
    t.total = intField(o, "total");
    t.count = intField(o, "count");
    t.state = intField(o, "state");
    t.speed = doubleField(o, "speed");
    t.create_at = doubleField(o, "create_at");
    t.start_at = doubleField(o, "start_at");
    t.end_at = doubleField(o, "end_at");
    return t;
}

} // namespace

getSpaceTaskThread::getSpaceTaskThread(QStringList types, int area)
    : m_types(std::move(types)), m_area(area)
{
    // The task list travels inside a QVariant, so its types are registered before any signal can
    // be emitted.
    QuorixPC::registerMetaTypes();
}

getSpaceTaskThread::~getSpaceTaskThread()
{
    ApiLog::line("delete getTransfTaskThread");
    // Needed besides requestInterruption(), which does not wake a thread sleeping on m_wake: a
    // paused poller would keep wait() blocked forever.
    stop();
    requestInterruption();
    quit();
    wait();
}

void getSpaceTaskThread::resume()
{
    QMutexLocker lock(&m_mutex);
    if (!m_paused)
        return;
    m_paused = false;
    m_wake.wakeAll();
}

void getSpaceTaskThread::pause()
{
    QMutexLocker lock(&m_mutex);
    // No wake-up is needed: the poller sees the flag at its next gate. A request already under way
    // still reports its result.
    m_paused = true;
}

void getSpaceTaskThread::stop()
{
    QMutexLocker lock(&m_mutex);
    // Never reset, so a stopped poller cannot be resumed.
    m_stopping = true;
    m_wake.wakeAll();
}

bool getSpaceTaskThread::isPaused() const
{
    QMutexLocker lock(&m_mutex);
    return m_paused;
}

bool getSpaceTaskThread::waitForTurn()
{
    // Waiting on m_wake releases the mutex, so resume(), pause() and stop() can get in meanwhile.
    // Both loops test their condition again after each wake-up, since a wake-up may be spurious or
    // meant for the other loop. With the 3000 ms cycle, a resume() after 1 second lets the first
    // request go at 3 seconds; one after 10 seconds lets it go at once.
    QMutexLocker lock(&m_mutex);
    // The cycle's pause; resume() does not cut it short, only stop() does.
    QDeadlineTimer cycle(TessaroSettings::get().waitMs(kCycleMs));
    while (!m_stopping && !cycle.hasExpired())
        m_wake.wait(&m_mutex, cycle);
    // The gate: while paused the poller sleeps here, and the next request leaves at resume().
    while (!m_stopping && m_paused)
        m_wake.wait(&m_mutex);
    return !m_stopping;
}

void getSpaceTaskThread::run()
{
    while (waitForTurn() && !isInterruptionRequested())
        pollOnce();
}

void getSpaceTaskThread::pollOnce()
{
    // Read anew in each cycle, so a changed address or token applies from the next request.
    const QuorixPC::SessionInfo &session = g_config.sessionInfo;
    const QByteArray url =
        QStringLiteral("http://%1:%2/nexum/v1/file/task").arg(session.ip, session.port).toUtf8();
    const QJsonObject params{{QStringLiteral("area"), m_area},
                             {QStringLiteral("types"), QJsonArray::fromStringList(m_types)}};
    const QJsonObject envelope{{QStringLiteral("method"), QStringLiteral("list")},
                               {QStringLiteral("session"), session.token},
                               {QStringLiteral("params"), params}};
    const QByteArray body = QJsonDocument(envelope).toJson(QJsonDocument::Indented);

    int curlCode = 0;
    int httpStatus = -1;
    const QByteArray reply = NetWorkBase::postJson(url, body, &curlCode, &httpStatus, kListTimeout);
    if (curlCode != 0) {
        ApiLog::line(QByteArray("error msg for getSpaceTaskThread:") + NetWorkBase::describe(curlCode));
        emit myerror(curlCode, tr("网络连接失败"));
        return;
    }
    if (reply.isEmpty()) {
        ApiLog::line(QByteArray("invalid response:") + reply);
        emit myerror(0, QStringLiteral("invalid response"));
        return;
    }
    const QJsonDocument document = StrictJson::parse(reply);
    const QJsonObject root = document.object();
    // A missing "result", or one that is not a boolean, counts as a refusal.
    if (document.isNull()
        || !root.value(QStringLiteral("result")).toBool(false)) {
        int code = 0;
        QString message;
        g_errorHandle.handle(reply, &code, &message);
        // A failed reply without a usable code reads like an empty one.
        if (code == 0)
            message = QStringLiteral("invalid response");
        ApiLog::line(QStringLiteral("error msg:") + message);
        emit myerror(code, message);
        return;
    }
    QuorixPC::SpaceTaskInfoList tasks;
    // Missing data gives an empty list, which is still emitted, so the receiver learns that no
    // tasks are left.
    for (const QJsonValue &element : root.value(QStringLiteral("data")).toArray())
        tasks.append(taskFromJson(element.toObject()));
    emit updatasig(QVariant::fromValue(tasks));
}
