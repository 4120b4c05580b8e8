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
    monitor->m_source = nullptr;
}

void NetworkMonitor::setStateSource(NetworkStateSource *source)
{
    delete m_source;
    m_source = source;
    if (m_source)
        connect(m_source, &NetworkStateSource::connectivityChanged, this, &NetworkMonitor::checkNetworkStatus);
}

void NetworkMonitor::checkNetworkStatus()
{
    emit OnNetworkStatusChangeSignal(m_source && m_source->isConnectedToInternet());
}
