/*
 * Turns a replaceable source's change notices into two signals: the online state on every check,
 * and a path change only when the online path differs from the last one.
 */
#include "NetworkMonitor.h"

#include "LinuxNetworkState.h"

#include <QCoreApplication>

NetworkMonitor *NetworkMonitor::instance()
{
    static NetworkMonitor monitor;
    return &monitor;
}

NetworkMonitor::NetworkMonitor()
{
    setStateSource(new LinuxNetworkState);
    // The source holds a socket notifier, which must go before the application object does.
    qAddPostRoutine(&NetworkMonitor::releaseSource);
}

NetworkMonitor::~NetworkMonitor()
{
    delete m_source;
}

void NetworkMonitor::releaseSource()
{
    NetworkMonitor *monitor = instance();
    delete monitor->m_source;
    // The destructor deletes m_source again later, which does nothing on null.
    monitor->m_source = nullptr;
}

void NetworkMonitor::setStateSource(NetworkStateSource *source)
{
    delete m_source;
    m_source = source;
    // With no path remembered, the new source's first one is not reported as a change.
    m_lastOnlinePath.clear();
    if (m_source)
        connect(m_source, &NetworkStateSource::connectivityChanged, this, &NetworkMonitor::checkNetworkStatus);
}

void NetworkMonitor::checkNetworkStatus()
{
    const bool online = m_source && m_source->isConnectedToInternet();
    emit OnNetworkStatusChangeSignal(online);
    if (!online)
        return;
    const QString path = m_source->networkPath();
    if (path == m_lastOnlinePath)
        return;
    // Path A, offline, then A again emits no path change; A, offline, then B does.
    const bool first = m_lastOnlinePath.isEmpty();
    m_lastOnlinePath = path;
    if (!first)
        emit OnNetworkPathChangeSignal();
}
