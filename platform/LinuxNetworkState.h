#pragma once

#include "NetworkStateSource.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>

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
    // The interfaces with a default route, each with its gateways and its addresses (IPv4, and
    // IPv6 of global scope that are not temporary: those change on their own every few hours).
    QString networkPath() override;

    // The interfaces carrying a default route, from the text of /proc/net/route and
    // /proc/net/ipv6_route.
    static QSet<QString> defaultRouteInterfaces(const QByteArray &ipv4Routes, const QByteArray &ipv6Routes);
    // "interface via gateway" for each default route in that text, sorted.
    static QStringList defaultRoutes(const QByteArray &ipv4Routes, const QByteArray &ipv6Routes);

private:
    void onNetlinkReadable();

    int m_socket = -1;
    QSocketNotifier *m_notifier = nullptr;
};
