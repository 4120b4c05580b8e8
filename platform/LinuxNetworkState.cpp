/*
 * Tells whether the machine has a usable default route and signals when that may have changed. A
 * netlink socket only serves as a wake-up: its messages are drained unread and
 * connectivityChanged() is emitted. The answers are worked out afresh on each call from the route
 * tables under /proc, the interface flags and the interface addresses. They therefore work even
 * when the socket could not be opened.
 */
#include "LinuxNetworkState.h"

#include <QFile>
#include <QSocketNotifier>

#include <arpa/inet.h>
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A file that cannot be opened gives empty text, which the parsers below turn into no routes.
QByteArray readProcFile(const char *path)
{
    QFile f(QString::fromLatin1(path));
    // /proc files report size 0: read until the end.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool interfaceIsUp(const QString &name)
{
    const QByteArray native = name.toLatin1();
    // IFNAMSIZ counts the terminating zero, so a name must be shorter. The zeroed request then
    // supplies that zero after the copy.
    if (native.isEmpty() || native.size() >= IFNAMSIZ)
        return false;
    // Asked through a socket, so the answer is about this process's network namespace.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    ifreq request {};
    std::memcpy(request.ifr_name, native.constData(), size_t(native.size()));
    const bool known = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    ::close(fd);
    if (!known)
        return false;
    const int flags = request.ifr_flags;
    // IFF_UP means switched on, IFF_RUNNING that the link is operational. Loopback is never a way
    // out.
    return (flags & IFF_UP) && (flags & IFF_RUNNING) && !(flags & IFF_LOOPBACK);
}

}  // namespace

LinuxNetworkState::LinuxNetworkState(QObject *parent) : NetworkStateSource(parent)
{
    // Non-blocking is required, because onNetlinkReadable() reads until nothing is left and would
    // otherwise hang on its last recv().
    m_socket = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (m_socket < 0) {
        qWarning("network monitor: no netlink socket; connectivity changes will not be seen");
        return;
    }
    sockaddr_nl address {};
    address.nl_family = AF_NETLINK;
    address.nl_groups =
        RTMGRP_LINK | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
    if (::bind(m_socket, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        qWarning("network monitor: cannot bind the netlink socket");
        ::close(m_socket);
        // Marks the socket as closed so that the destructor does not close the number a second
        // time.
        m_socket = -1;
        return;
    }
    m_notifier = new QSocketNotifier(m_socket, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &LinuxNetworkState::onNetlinkReadable);
}

LinuxNetworkState::~LinuxNetworkState()
{
    // The notifier must go before its descriptor is closed. Left to the QObject parent, it would
    // be deleted only after this body and would watch a closed number meanwhile.
    delete m_notifier;
    if (m_socket >= 0)
        ::close(m_socket);
}

void LinuxNetworkState::onNetlinkReadable()
{
    // The content does not matter: any link, address or route change means "ask again".
    char buffer[8192];
    bool any = false;
    // Empties the queue in one go, so a burst of messages waiting together gives one signal
    // instead of one each.
    while (::recv(m_socket, buffer, sizeof buffer, 0) > 0)
        any = true;
    if (any)
        emit connectivityChanged();
}

// A local judgement: one running interface with an IPv4 or IPv6 default route is enough, and no
// host is contacted.
bool LinuxNetworkState::isConnectedToInternet()
{
    const QSet<QString> interfaces =
        defaultRouteInterfaces(readProcFile("/proc/net/route"), readProcFile("/proc/net/ipv6_route"));
    for (const QString &name : interfaces) {
        if (interfaceIsUp(name))
            return true;
    }
    return false;
}

QString LinuxNetworkState::networkPath()
{
    const QByteArray routes4 = readProcFile("/proc/net/route");
    const QByteArray routes6 = readProcFile("/proc/net/ipv6_route");
    QSet<QString> interfaces;
    for (const QString &name : defaultRouteInterfaces(routes4, routes6))
        if (interfaceIsUp(name))
            interfaces.insert(name);
    if (interfaces.isEmpty())
        return QString();
    QStringList parts;
    // The text before the first space is the interface name, so routes of interfaces that are down
    // are left out.
    for (const QString &route : defaultRoutes(routes4, routes6))
        if (interfaces.contains(route.section(QLatin1Char(' '), 0, 0)))
            parts << route;
    ifaddrs *list = nullptr;
    if (::getifaddrs(&list) == 0) {
        for (const ifaddrs *entry = list; entry; entry = entry->ifa_next) {
            // getifaddrs() may list an interface without an address, so the pointer is tested
            // before the family is read.
            if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || !entry->ifa_name)
                continue;
            const QString name = QString::fromLatin1(entry->ifa_name);
            if (!interfaces.contains(name))
                continue;
            char text[INET_ADDRSTRLEN] = {};
            const auto *in = reinterpret_cast<const sockaddr_in *>(entry->ifa_addr);
            if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text))
                parts << name + QLatin1Char(' ') + QString::fromLatin1(text);
        }
        ::freeifaddrs(list);
    }
    // address ifindex prefix scope flags name: global scope (0), not temporary (flag 0x01).
    const QList<QByteArray> lines6 = readProcFile("/proc/net/if_inet6").split('\n');
    for (const QByteArray &line : lines6) {
        const QList<QByteArray> f = line.simplified().split(' ');
        // Also skips the empty piece after the last line break.
        if (f.size() < 6)
            continue;
        bool scopeOk = false, flagsOk = false;
        const uint scope = f[3].toUInt(&scopeOk, 16);
        const uint flags = f[4].toUInt(&flagsOk, 16);
        const QString name = QString::fromLatin1(f[5]);
        // Link-local addresses have another scope and drop out. Temporary addresses are replaced
        // from time to time, which would change the text although the network is the same.
        if (scopeOk && flagsOk && scope == 0 && !(flags & 0x01) && interfaces.contains(name))
            parts << name + QLatin1Char(' ') + QString::fromLatin1(f[0]);
    }
    // The order of the sources carries no meaning, so sorting keeps a mere reordering from looking
    // like a change.
    parts.sort();
    return parts.join(QLatin1Char('\n'));
}

namespace {

// Both fields stay as the kernel prints them; the gateway is hex text and is not decoded.
struct DefaultRoute {
    QByteArray interface;
    QByteArray gateway;
};

// The default routes in the text of /proc/net/route and /proc/net/ipv6_route.
QList<DefaultRoute> parseDefaultRoutes(const QByteArray &ipv4Routes, const QByteArray &ipv6Routes)
{
    QList<DefaultRoute> routes;
    // Iface Destination Gateway Flags RefCnt Use Metric Mask ...; a default route has
    // destination and mask 0 and the "up" flag (1).
    const QList<QByteArray> lines4 = ipv4Routes.split('\n');
    // Starts at 1 because the IPv4 table opens with a heading line; the IPv6 table has none and is
    // read from its first line.
    for (int i = 1; i < lines4.size(); ++i) {
        const QList<QByteArray> f = lines4[i].simplified().split(' ');
        if (f.size() < 8)
            continue;
        bool ok = false;
        const uint flags = f[3].toUInt(&ok, 16);
        if (ok && f[1] == "00000000" && f[7] == "00000000" && (flags & 0x1))
            routes << DefaultRoute{f[0], f[2]};
    }
    // dest(32 hex) dest_len src src_len next_hop metric refcnt use flags iface; a default route
    // has destination ::/0, is up (RTF_UP) and is not a reject route (RTF_REJECT 0x200).
    const QList<QByteArray> lines6 = ipv6Routes.split('\n');
    for (const QByteArray &line : lines6) {
        const QList<QByteArray> f = line.simplified().split(' ');
        if (f.size() < 10)
            continue;
        bool ok = false;
        const uint flags = f[8].toUInt(&ok, 16);
        // The length must be "00" too, as a longer prefix of zeros covers only part of the address
        // space.
        if (ok && f[0] == QByteArray(32, '0') && f[1] == "00" && (flags & 0x1) && !(flags & 0x200))
            routes << DefaultRoute{f[9], f[4]};
    }
    return routes;
}

} // namespace

// Sorted, so the order of lines in the tables does not affect the result. Routes that differ only
// in metric give equal entries, and both stay.
QStringList LinuxNetworkState::defaultRoutes(const QByteArray &ipv4Routes, const QByteArray &ipv6Routes)
{
    QStringList out;
    for (const DefaultRoute &route : parseDefaultRoutes(ipv4Routes, ipv6Routes))
        out << QString::fromLatin1(route.interface + " via " + route.gateway);
    out.sort();
    return out;
}

// An interface with both an IPv4 and an IPv6 default route appears once.
QSet<QString> LinuxNetworkState::defaultRouteInterfaces(const QByteArray &ipv4Routes, const QByteArray &ipv6Routes)
{
    QSet<QString> out;
    for (const DefaultRoute &route : parseDefaultRoutes(ipv4Routes, ipv6Routes))
        out.insert(QString::fromLatin1(route.interface));
    return out;
}
