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

signals:
    // Something about the connections changed; ask isConnectedToInternet() again.
    void connectivityChanged();
};
