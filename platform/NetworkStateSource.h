#pragma once

#include <QObject>

// Where the network monitor learns whether this computer reaches the internet. The Linux
// implementation watches the kernel's routing table; tests give their own.
class NetworkStateSource : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~NetworkStateSource() override = default;

    // True when at least one connection reaches the internet.
    virtual bool isConnectedToInternet() = 0;
    // Which way this computer reaches the internet: a text that changes when a connection's
    // address or default route goes or comes (another network), and stays the same while the
    // same network comes back. Empty when the source cannot tell.
    virtual QString networkPath() { return QString(); }

signals:
    // Something about the connections changed; ask isConnectedToInternet() again.
    void connectivityChanged();
};
