/*
 * Checks how TessaroSettings::fromEnvironment turns a set of environment variables into a settings
 * record. Each test builds its own QProcessEnvironment and passes it in, so the cases are spelled
 * out here and not taken from the shell that runs them. With no variables the record holds its
 * defaults, a usable variable replaces its default, and an unusable number leaves the default in
 * place while the variable's name is listed in rejected.
 */
#include "TessaroSettings.h"

#include <QtTest>

class SettingsRecordTest : public QObject
{
    Q_OBJECT
private slots:
    void defaults()
    {
        const TessaroSettings s = TessaroSettings::fromEnvironment(QProcessEnvironment());
        QCOMPARE(s.tunnelLocalPort, 9989);
        QCOMPARE(s.boxWebPort, 80);
        QCOMPARE(s.tunnelServerPort, 443);
        QCOMPARE(s.natPort1, 10240);
        QCOMPARE(s.natPort2, 10241);
        QCOMPARE(s.natPort3, 10242);
        QCOMPARE(s.shuntPort, 10243);
        QCOMPARE(s.tokenKey, QByteArray("vornalup-skywerbaq"));
        QCOMPARE(s.storePassword, QStringLiteral("708394"));
        QCOMPARE(s.analyticsKey, QStringLiteral("PWRMTE318724"));
        QCOMPARE(s.oauthAppId, QStringLiteral("K7RW2MZQ9TPL4XVN"));
        QVERIFY(s.oauthSigningKey.isEmpty());
        QVERIFY(s.caBundle.isEmpty());
        // Only the scheme and the path are pinned here, so the default host can change without
        // touching this test.
        QVERIFY(s.cloudBaseUrl().startsWith(QLatin1String("https://")));
        QVERIFY(s.cloudBaseUrl().endsWith(QLatin1String("/corehub/api/")));
        QCOMPARE(s.waitDivisor, 1);
        QCOMPARE(s.waitMs(30000), 30000);
        QCOMPARE(s.backupFolderCheckSeconds, 10);
        QVERIFY(s.rejected.isEmpty());
    }

    void overrides()
    {
        QProcessEnvironment env;
        env.insert(QStringLiteral("TESSARO_CLOUD_HOST"), QStringLiteral("127.0.0.1:8443"));
        env.insert(QStringLiteral("TESSARO_TUNNEL_LOCAL_PORT"), QStringLiteral("19989"));
        env.insert(QStringLiteral("TESSARO_TEST_WAIT_DIVISOR"), QStringLiteral("100"));
        env.insert(QStringLiteral("TESSARO_CA_BUNDLE"), QStringLiteral("/tmp/ca.pem"));
        env.insert(QStringLiteral("TESSARO_BACKUP_FOLDER_CHECK_SECONDS"), QStringLiteral("2"));
        const TessaroSettings s = TessaroSettings::fromEnvironment(env);
        QCOMPARE(s.backupFolderCheckSeconds, 2);
        QCOMPARE(s.cloudBaseUrl(), QStringLiteral("https://127.0.0.1:8443/corehub/api/"));
        QCOMPARE(s.tunnelLocalPort, 19989);
        QCOMPARE(s.waitMs(30000), 300);
        // Integer division would give 10 / 100 = 0; the result is held at 1 ms so that a scaled
        // wait does not vanish.
        QCOMPARE(s.waitMs(10), 1);
        QCOMPARE(s.caBundle, QStringLiteral("/tmp/ca.pem"));
    }

    void unusableNumbersKeepDefaults_data()
    {
        QTest::addColumn<QString>("value");
        QTest::newRow("text") << "abc";
        QTest::newRow("zero") << "0";
        // Fits an int but lies above 65535, the highest port number, so parsing alone does not
        // catch it.
        QTest::newRow("too big") << "70000";
        QTest::newRow("empty") << "";
    }
    void unusableNumbersKeepDefaults()
    {
        QFETCH(QString, value);
        QProcessEnvironment env;
        env.insert(QStringLiteral("TESSARO_SHUNT_PORT"), value);
        const TessaroSettings s = TessaroSettings::fromEnvironment(env);
        QCOMPARE(s.shuntPort, 10243);
        // Comparing the whole list also proves that the name is entered once and that no unset
        // variable is reported.
        QCOMPARE(s.rejected, QStringList{QStringLiteral("TESSARO_SHUNT_PORT")});
    }
};

QTEST_GUILESS_MAIN(SettingsRecordTest)
#include "SettingsRecordTest.moc"
