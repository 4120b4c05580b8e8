#pragma once

#include "NetworkStateSource.h"

#include <QByteArray>
#include <QSet>
#include <QString>

class QSocketNotifier;

// Internet reachability on Linux: a default route (IPv4 or IPv6) through an interface that is up
// and is not the loopback. Link and route changes arrive from a netlink socket; a local-only
// network (no default route) does not count.
class LinuxNetworkState : public NetworkStateSource
{
    Q_OBJECT
public:
    explicit LinuxNetworkState(QObject *parent = nullptr);
    ~LinuxNetworkState() override;

    bool isConnectedToInternet() override;

    // The interfaces carrying a default route, from the text of /proc/net/route and
    // /proc/net/ipv6_route.
    static QSet<QString> defaultRouteInterfaces(const QByteArray &ipv4Routes, const QByteArray &ipv6Routes);

private:
    void onNetlinkReadable();

    int m_socket = -1;
    QSocketNotifier *m_notifier = nullptr;
};
