#pragma once

#include <QObject>

class NetworkStateSource;

// Tells the main window whenever connectivity changes: true when at least one connection reaches
// the internet. One per process, built on first use.
class NetworkMonitor : public QObject
{
    Q_OBJECT
public:
    static NetworkMonitor *instance();

    // Emits the current state once; the main window calls it at start.
    void checkNetworkStatus();
    // Replaces the source of the state (the monitor owns it from now on).
    void setStateSource(NetworkStateSource *source);

signals:
    void OnNetworkStatusChangeSignal(bool online);

private:
    NetworkMonitor();
    ~NetworkMonitor() override;
    static void releaseSource();

    NetworkStateSource *m_source = nullptr;
};
