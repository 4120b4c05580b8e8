/*
 * Keeps a tunnel open from a worker thread and reopens it on order. Callers and the library's
 * callbacks leave an order in g_m2mControl through postOrder(), which wakes run() by the torun
 * signal. run() holds a local port, opens the tunnel, maps the port and then loops between
 * waitForOrder() and the order found. g_m2mMutex guards the control value and the pending, opening
 * and ending flags, and is not held during library calls. connectstate reports 0 for a mapped
 * tunnel and -1 for a failure.
 */
#include "M2mThread.h"

#include "ClientFolders.h"
#include "TessaroSettings.h"

#include <p2p/P2PApi.h>

#include <QDebug>
#include <QEventLoop>
#include <QMutexLocker>
#include <QTimer>

#include <cstdio>

M2mThread *g_m2mThread = nullptr;
QMutex g_m2mMutex;
int g_m2mControl = M2mIdle;
M2mPortInfo g_m2mPortInfo;

namespace {

constexpr int kLibraryTimeoutMs = 10000;
constexpr int kOrderWaitMs = 10000;

// Set with every order and cleared when run() reads the control value, under g_m2mMutex: an order
// given while run() is busy in the library must not wait out a whole idle period afterwards.
bool s_orderPending = false;

// The order is stored before the wake-up, so run() finds it when it wakes, and the signal goes out
// after the lock is released. Without a thread object the order is only recorded.
void postOrder(int order)
{
    {
        QMutexLocker lock(&g_m2mMutex);
        g_m2mControl = order;
        s_orderPending = true;
    }
    if (g_m2mThread)
        emit g_m2mThread->torun();
}

std::string local8Bit(const QString &text)
{
    return text.toLocal8Bit().toStdString();
}

QString text(const std::string &bytes)
{
    return QString::fromLocal8Bit(bytes.data(), int(bytes.size()));
}

} // namespace

M2mThread::M2mThread()
{
    const TessaroSettings &settings = TessaroSettings::get();
    P2POptions options;
    options.caFile = local8Bit(settings.caBundle);
    options.serverPort = settings.tunnelServerPort;
    options.configFolder = local8Bit(ClientFolders::basePath());
    options.waitDivisor = settings.waitDivisor;
    P2PSetOptions(options);
    g_m2mThread = this;
}

M2mThread::~M2mThread()
{
    if (g_m2mThread == this)
        g_m2mThread = nullptr;
    myexist();
    wait();
}

// run() and each reopening read sid and domain without a lock, so set them only while the thread
// is not running.
void M2mThread::setServer(QString sid_, QString domain_)
{
    sid = std::move(sid_);
    domain = std::move(domain_);
}

// M2mStop stays in g_m2mControl after run() has returned, so isRunning() is needed to tell an
// ending thread from an ended one. m_ending covers the other exit, a failed first opening.
bool M2mThread::isEnding() const
{
    QMutexLocker lock(&g_m2mMutex);
    return isRunning() && (m_ending || g_m2mControl == M2mStop);
}

void M2mThread::ReConnect()
{
    postOrder(M2mReopen);
}

void M2mThread::myexist()
{
    postOrder(M2mStop);
}

bool M2mThread::stopAndWait(int timeoutMs)
{
    myexist();
    return wait(QDeadlineTimer(timeoutMs));
}

// True only during the first opening of a run; later ones are announced by reopening() and leave
// m_opening false.
bool M2mThread::isOpening() const
{
    QMutexLocker lock(&g_m2mMutex);
    return isRunning() && m_opening;
}

void M2mThread::stopConnection()
{
    StopConnClient(g_m2mPortInfo.key);
}

void M2mThread::onClientDisconnect(const TunnelInfo &)
{
    qDebug() << "client disconnect to host";
    postOrder(M2mReopen);
}

void M2mThread::onClientMessage(const std::string &message)
{
    qDebug().noquote() << "m2m ReceiveMessage: " + text(message);
    // A substring test on the whole message: a double quote, 1 or 2, and a comma must follow each
    // other directly, so "1,x" orders a reopening and "12,x" does not.
    if (message.find("\"1,") != std::string::npos || message.find("\"2,") != std::string::npos)
        postOrder(M2mReopen);
}

bool M2mThread::holdLocalPort()
{
    const quint16 preferred = quint16(TessaroSettings::get().tunnelLocalPort);
    quint16 held = 0;
    if (OpenClientListener(preferred, &held).code != 0) {
        qDebug().noquote() << QStringLiteral("local port %1 is taken by another program: listening on a port the system chooses")
                                  .arg(preferred);
        if (OpenClientListener(0, &held).code != 0) {
            qDebug() << "no local port to listen on";
            return false;
        }
    }
    setLocalPort(held);
    return true;
}

void M2mThread::releaseLocalPort()
{
    const quint16 held = localPort();
    if (held == 0)
        return;
    setLocalPort(0);
    CloseClientListener(held);
}

int M2mThread::mapPort(const TunnelInfo &info)
{
    const TessaroSettings &settings = TessaroSettings::get();
    g_m2mPortInfo.localPort = localPort();
    // The peer address needs at least two parts around a colon: host:80 gives two and passes, a
    // text without a colon gives one and fails.
    if (text(info.m_strPeerAddress).split(QLatin1Char(':')).size() < 2)
        return -1;
    g_m2mPortInfo.remotePort = quint16(settings.boxWebPort);
    const P2PResultValue result = AddClientPortMapping(info.m_strP2PServerID, g_m2mPortInfo.localPort,
                                                       g_m2mPortInfo.remotePort);
    if (result.code != 0) {
        qDebug().noquote() << "Add port mapping error. reason:" << text(GetResultText(result));
        return -1;
    }
    return 0;
}

M2mThread::Opening M2mThread::open(bool firstAttempt)
{
    const P2PResultValue result = StartConnClient(local8Bit(sid), local8Bit(domain), kLibraryTimeoutMs,
                                                  &M2mThread::onClientDisconnect,
                                                  &M2mThread::onClientMessage, 0);
    if (result.code != 0) {
        if (firstAttempt) {
            qDebug().noquote() << "Host error, reason :" << text(GetResultText(result));
        } else {
            std::printf("Host error, reason : %s\n", GetResultText(result).c_str());
            std::fflush(stdout);
        }
        return Opening::Refused;
    }
    if (firstAttempt)
        qDebug().noquote() << "result.m_strP2PServerID: " + text(result.m_strP2PServerID);
    // Stored before the mapping is tried, so that a later stopConnection() can close a tunnel that
    // opened but was not mapped.
    g_m2mPortInfo.key = result.m_strP2PServerID;
    const TunnelInfo info = GetClientTunnelInfomation(result.m_strP2PServerID);
    if (firstAttempt) {
        qDebug() << "m_nP2PType" << info.m_nP2PType;
        qDebug().noquote() << "m_strP2PClientID" << text(info.m_strP2PClientID);
        qDebug().noquote() << "m_strP2PServerID" << text(info.m_strP2PServerID);
        qDebug().noquote() << "m_strPeerAddress" << text(info.m_strPeerAddress);
    }
    if (mapPort(info) != 0)
        return Opening::NotMapped;
    if (firstAttempt)
        qDebug() << "Add port mapping success";
    return Opening::Mapped;
}

void M2mThread::waitForOrder()
{
    QEventLoop loop;
    // Connected before the flag is read: an order given earlier shows in s_orderPending, and one
    // given later quits this loop even if exec() has not begun. The other way round, an order
    // could fall between the two steps and wait out the timer.
    connect(this, &M2mThread::torun, &loop, &QEventLoop::quit);
    {
        QMutexLocker lock(&g_m2mMutex);
        if (s_orderPending)
            return;
    }
    QTimer::singleShot(TessaroSettings::get().waitMs(kOrderWaitMs), &loop, &QEventLoop::quit);
    loop.exec();
}

void M2mThread::run()
{
    {
        // Drops what an earlier run left, above all the M2mStop that ended it, which would stop
        // this run at its first wake-up.
        QMutexLocker lock(&g_m2mMutex);
        g_m2mControl = M2mIdle;
        s_orderPending = false;
        m_ending = false;
        m_opening = true;
    }
    state = 1;
    qDebug().noquote() << "m2m version: " + text(GetConnClientVersion());
    qDebug().noquote() << "sid" << sid;
    qDebug().noquote() << "domain" << domain;

    state = holdLocalPort() && open(true) == Opening::Mapped ? 0 : -1;
    {
        QMutexLocker lock(&g_m2mMutex);
        m_opening = false;
    }
    // m_ending is set before connectstate goes out, so a receiver that asks isEnding() learns that
    // this thread is finishing although it still runs.
    if (state != 0) {
        releaseLocalPort();
        QMutexLocker lock(&g_m2mMutex);
        m_ending = true;
    }
    emit connectstate(state);
    if (state != 0)
        return;

    for (;;) {
        waitForOrder();
        // Flag and order are taken under one lock, so no order slips in between. A wake-up by the
        // timer alone finds M2mIdle, or the M2mReopen of a failed attempt, which is thereby
        // retried.
        QMutexLocker lock(&g_m2mMutex);
        s_orderPending = false;
        const int order = g_m2mControl;
        if (order == M2mStop) {
            lock.unlock();
            stopConnection();
            releaseLocalPort();
            return;
        }
        if (order != M2mReopen)
            continue;

        qDebug() << "M2M to reconnecting";
        // Unlocked for the library calls, since postOrder() would otherwise block its callers
        // until they return.
        lock.unlock();
        emit reopening();
        stopConnection();
        const Opening opening = open(false);
        state = opening == Opening::Mapped ? 0 : -1;
        if (opening == Opening::Refused) {
            // The order stays: the next wake-up tries again, unless a stop order replaces it.
            emit connectstate(state);
            continue;
        }
        lock.relock();
        // A stop given while open() ran has to be caught here, because the assignment below would
        // overwrite it and the thread would run on.
        if (g_m2mControl == M2mStop) {
            lock.unlock();
            stopConnection();
            releaseLocalPort();
            return;
        }
        // A tunnel without its mapping is of no use: open it again at the next wake-up.
        g_m2mControl = state == 0 ? M2mIdle : M2mReopen;
        lock.unlock();
        emit connectstate(state);
    }
}
