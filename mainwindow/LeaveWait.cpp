#include "LeaveWait.h"

#include "QuitRequest.h"

#include <QThread>
#include <QTimer>
#include <QWebSocket>

LeaveWait::LeaveWait(int limitMs, QObject *parent) : QObject(parent), m_limitMs(limitMs)
{
}

void LeaveWait::addThread(QThread *thread, const QString &name)
{
    if (!thread)
        return;
    // Connected before the thread is asked: a thread that still runs afterwards has not begun to
    // finish (Qt counts a finishing thread as no longer running), so its finished() is still to
    // come and reaches the wait, queued to this thread.
    connect(thread, &QThread::finished, this, [this, name] { ended(name); });
    if (thread->isRunning() && !m_pending.contains(name))
        m_pending << name;
}

void LeaveWait::addSocket(QWebSocket *socket, const QString &name)
{
    if (!socket)
        return;
    // A socket still connecting when it is closed ends without ever being disconnected: its
    // state tells either way.
    connect(socket, &QWebSocket::stateChanged, this, [this, name](QAbstractSocket::SocketState state) {
        if (state == QAbstractSocket::UnconnectedState)
            ended(name);
    });
    if (socket->state() != QAbstractSocket::UnconnectedState && !m_pending.contains(name))
        m_pending << name;
}

QStringList LeaveWait::run()
{
    if (m_pending.isEmpty() || m_cut || !QuitRequest::endsWait(m_loop))
        return m_pending;
    QTimer limit;
    limit.setSingleShot(true);
    connect(&limit, &QTimer::timeout, &m_loop, &QEventLoop::quit);
    limit.start(m_limitMs);
    m_loop.exec();
    return m_pending;
}

void LeaveWait::cut()
{
    m_cut = true;
    m_loop.quit();
}

void LeaveWait::ended(const QString &name)
{
    m_pending.removeAll(name);
    if (m_pending.isEmpty())
        m_loop.quit();
}
