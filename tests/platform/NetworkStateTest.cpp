/*
 * Feeds route tables as plain text to the two static parsers and compares the interfaces and
 * routes they find. The texts follow the kernel's /proc/net/route and /proc/net/ipv6_route, so the
 * cases need neither root nor a real network.
 */
#include "LinuxNetworkState.h"

#include <QtTest>


namespace {

// Puts the title line in front, as the kernel's IPv4 table has it; the columns are separated by
// tabs.
QByteArray ipv4Table(const QByteArray &rows)
{
    return "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n" + rows;
}

}  // namespace

class NetworkStateTest : public QObject
{
    Q_OBJECT
private slots:
    void defaultRoutes_data()
    {
        QTest::addColumn<QByteArray>("v4");
        QTest::addColumn<QByteArray>("v6");
        QTest::addColumn<QStringList>("interfaces");
        // Each default route with its gateway: another gateway is another network.
        QTest::addColumn<QStringList>("routes");
        QTest::newRow("none") << ipv4Table("") << QByteArray() << QStringList() << QStringList();
        // A default route has destination and mask 00000000 and here flags 0003, up and gateway.
        // The second row is the local network, with a real mask, and must not be listed. The
        // gateway stays in the table's own hex form.
        QTest::newRow("ipv4 default") << ipv4Table("eth0\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"
                                                   "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n")
                                      << QByteArray() << QStringList{"eth0"} << QStringList{"eth0 via 010200C0"};
        QTest::newRow("only local") << ipv4Table("eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n")
                                    << QByteArray() << QStringList() << QStringList();
        // Destination and mask are those of a default route, but flags 0002 lack the up bit 0001.
        QTest::newRow("route down") << ipv4Table("eth0\t00000000\t010200C0\t0002\t0\t0\t0\t00000000\t0\t0\t0\n")
                                    << QByteArray() << QStringList() << QStringList();
        // The lo row also has prefix length 00, but its flags 00200200 lack the up bit, so only
        // wlan0 counts.
        QTest::newRow("ipv6 default")
            << ipv4Table("")
            << QByteArray("00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
                          "fe800000000000000000000000000001 00000400 00000001 00000000 00000003     wlan0\n"
                          "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
                          "00000000000000000000000000000000 ffffffff 00000001 00000000 00200200       lo\n")
            << QStringList{"wlan0"} << QStringList{"wlan0 via fe800000000000000000000000000001"};
        // Lines with too few columns must be passed over, not read beyond their end.
        QTest::newRow("short lines") << QByteArray("Iface\nbroken line\n") << QByteArray("x y\n") << QStringList()
                                     << QStringList();
    }
    void defaultRoutes()
    {
        QFETCH(QByteArray, v4);
        QFETCH(QByteArray, v6);
        QFETCH(QStringList, interfaces);
        QFETCH(QStringList, routes);
        // The interfaces are sorted before the comparison; defaultRoutes() below is compared in
        // the order it returns.
        QStringList found = LinuxNetworkState::defaultRouteInterfaces(v4, v6).values();
        found.sort();
        QCOMPARE(found, interfaces);
        QCOMPARE(LinuxNetworkState::defaultRoutes(v4, v6), routes);
    }

};

QTEST_GUILESS_MAIN(NetworkStateTest)
#include "NetworkStateTest.moc"
