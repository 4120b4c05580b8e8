#include "TunnelWatch.h"

#include "TunnelControl.h"

#include <QDebug>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>

namespace {

// Any answer of the box's web service says that the tunnel leads to it; the root path asks for
// nothing that costs the box work and needs no session.
const char kQuestion[] = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
const QByteArray kAnswerStart = QByteArrayLiteral("HTTP/");

} // namespace

TunnelWatch::TunnelWatch(QObject *parent)
    : QObject(parent), m_start(new QTimer(this)), m_deadline(new QTimer(this))
{
    m_start->setSingleShot(true);
    m_start->setInterval(0);
    connect(m_start, &QTimer::timeout, this, &TunnelWatch::startCheck);
    m_deadline->setSingleShot(true);
    connect(m_deadline, &QTimer::timeout, this, &TunnelWatch::onNoAnswer);
}

TunnelWatch::~TunnelWatch()
{
    stopCheck();
}

void TunnelWatch::watch(TunnelControl *tunnel)
{
    if (m_tunnel == tunnel)
        return;
    disconnect(m_reopeningSeen);
    disconnect(m_stateSeen);
    stopCheck();
    m_tunnel = tunnel;
    m_reopening = false;
    if (tunnel) {
        // Reported from the tunnel's own thread; they arrive here queued.
        m_reopeningSeen = connect(tunnel, &TunnelControl::reopening, this, &TunnelWatch::onReopening);
        m_stateSeen = connect(tunnel, &TunnelControl::connectstate, this, &TunnelWatch::onConnectState);
    }
    // A session starts on a tunnel that has just been opened.
    setReached(true);
}

bool TunnelWatch::isChecking() const
{
    return m_probe != nullptr || m_start->isActive();
}

void TunnelWatch::onNetworkStatus(bool online)
{
    const bool cameBack = online && !m_online;
    m_online = online;
    if (!online) {
        stopCheck();
        // Nothing reaches the box now; the tunnel itself is left as it is.
        if (m_tunnel)
            setReached(false);
        return;
    }
    if (cameBack)
        scheduleCheck(kSameNetworkAnswerMs);
}

void TunnelWatch::onNetworkPath()
{
    if (m_online)
        scheduleCheck(kAnotherNetworkAnswerMs);
}

void TunnelWatch::scheduleCheck(int answerMs)
{
    if (!m_tunnel)
        return;
    if (m_probe) {
        // A check of the same tunnel is under way; it ends no later than a new one would.
        const int left = m_deadline->remainingTime();
        if (left >= 0 && left <= answerMs)
            return;
        stopCheck();
    }
    m_pendingAnswerMs = m_start->isActive() ? qMin(m_pendingAnswerMs, answerMs) : answerMs;
    m_start->start();
}

void TunnelWatch::startCheck()
{
    stopCheck();
    if (!m_tunnel || !m_online || m_reopening)
        return;
    const quint16 port = m_tunnel->localPort();
    if (port == 0) {
        // No tunnel runs that could be asked (the session's is being started anew).
        setReached(true);
        return;
    }
    qDebug("tunnel check: the network changed, asking the box through the tunnel");
    m_answer.clear();
    m_probe = new QTcpSocket(this);
    connect(m_probe, &QTcpSocket::connected, this, &TunnelWatch::onProbeConnected);
    connect(m_probe, &QTcpSocket::readyRead, this, &TunnelWatch::onProbeReadable);
    // A connection that ends or fails before the answer is a tunnel that does not lead to the box.
    connect(m_probe, &QTcpSocket::disconnected, this, &TunnelWatch::onNoAnswer);
    connect(m_probe, &QAbstractSocket::errorOccurred, this, [this] {
        if (m_answer.size() < kAnswerStart.size())
            onNoAnswer();
    });
    m_deadline->start(m_pendingAnswerMs);
    m_probe->connectToHost(QHostAddress(QHostAddress::LocalHost), port);
}

void TunnelWatch::stopCheck()
{
    m_start->stop();
    m_deadline->stop();
    if (!m_probe)
        return;
    QTcpSocket *probe = m_probe;
    m_probe = nullptr;
    probe->disconnect(this);
    probe->abort();
    probe->deleteLater();
}

void TunnelWatch::onProbeConnected()
{
    m_probe->write(kQuestion, qint64(sizeof kQuestion - 1));
}

void TunnelWatch::onProbeReadable()
{
    if (!m_probe)
        return;
    m_answer += m_probe->read(kAnswerStart.size() - m_answer.size());
    if (m_answer.size() < kAnswerStart.size())
        return;
    const bool answered = m_answer == kAnswerStart;
    stopCheck();
    if (!answered) {
        reopen();
        return;
    }
    qDebug("tunnel check: the box answered");
    if (!m_reopening)
        setReached(true);
}

void TunnelWatch::onNoAnswer()
{
    if (!m_probe)
        return;
    stopCheck();
    reopen();
}

void TunnelWatch::reopen()
{
    if (!m_tunnel || m_reopening)
        return;
    qDebug("tunnel check: no answer from the box through the tunnel, opening it again");
    setReached(false);
    m_tunnel->ReConnect();
}

void TunnelWatch::onReopening()
{
    m_reopening = true;
    stopCheck();
    setReached(false);
    emit tunnelReopening();
}

void TunnelWatch::onConnectState(int state)
{
    m_reopening = false;
    setReached(state == 0);
}

void TunnelWatch::setReached(bool reached)
{
    if (m_reached == reached)
        return;
    m_reached = reached;
    emit boxReachedChanged(reached);
}
