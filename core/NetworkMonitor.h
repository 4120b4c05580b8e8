#pragma once

#include <QObject>
#include <QString>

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
    // Online on another network than the one last seen online: an address or a default route
    // went or came. Emitted after the state above.
    void OnNetworkPathChangeSignal();

private:
    NetworkMonitor();
    ~NetworkMonitor() override;
    static void releaseSource();

    NetworkStateSource *m_source = nullptr;
    // The way to the internet when it was last online; kept while offline, so that the same
    // network coming back is told apart from another one.
    QString m_lastOnlinePath;
};
