// The cloud's ticket exchange against the cloud double: the signed address it verifies, the
// encoding of every value, and what the session takes from each kind of reply.
#include "GlobalConfig.h"
#include "HttpThread.h"
#include "OAuthExchange.h"

#include <boxsim/BoxSim.h>

#include <QSignalSpy>
#include <QtTest>

namespace {

boxsim::BoxSim *g_sim = nullptr;

QByteArray get(const QByteArray &url)
{
    auto reply = QSharedPointer<QByteArray>::create();
    HttpThread thread(url, QByteArray(), reply, 10, true);
    QSignalSpy done(&thread, &HttpThread::hfinished);
    thread.start();
    done.wait(15000);
    thread.wait();
    return *reply;
}

} // namespace

class OAuthTest : public QObject
{
    Q_OBJECT

private slots:
    void signature()
    {
        QCOMPARE(OAuthExchange::sign("123456", "APPID", "KEY"),
                 QString::fromLatin1(QCryptographicHash::hash("123456#veltrana@APPID.KEY",
                                                              QCryptographicHash::Sha256).toHex()));
    }

    void valuesAreEncoded()
    {
        OAuthExchange::Request r{"t+k/=", "uuid", "my host&x", "小 明", "000123"};
        const QByteArray url = OAuthExchange::url(r);
        QVERIFY(url.contains("&code=t%2Bk%2F%3D&"));
        QVERIFY(url.contains("&client_name=my%20host%26x&"));
        QVERIFY(url.endsWith("&plat_nick=%E5%B0%8F%20%E6%98%8E"));
        r.nickname.clear();
        QVERIFY(OAuthExchange::url(r).endsWith("&client_name=my%20host%26x"));
        QVERIFY(!OAuthExchange::url(r).contains("plat_nick"));
    }

    void exchangeFillsTheSession()
    {
        g_sim->addUser("carol", "pw", "卡萝");
        const QString ticket = QString::fromStdString(g_sim->issueTicket("carol"));
        OAuthExchange::Request r{ticket, "client-x", "pc", "卡萝", "654321"};
        QuorixPC::SessionInfo session;
        QString refusal;
        QCOMPARE(OAuthExchange::readReply(get(OAuthExchange::url(r)), session, &refusal),
                 OAuthExchange::Outcome::Success);
        QVERIFY(!session.token.isEmpty());
        QVERIFY(!session.refreshToken.isEmpty());
        QVERIFY(!session.uid.isEmpty());
        QCOMPARE(session.nickName, QStringLiteral("卡萝"));
        QVERIFY(!session.userName.isEmpty());

        // A ticket is good for one exchange.
        QuorixPC::SessionInfo again;
        QCOMPARE(OAuthExchange::readReply(get(OAuthExchange::url(r)), again, &refusal),
                 OAuthExchange::Outcome::Refused);
        QVERIFY(again.token.isEmpty());
    }

    void replies_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("outcome");
        QTest::newRow("array") << QByteArray("[1,2]") << int(OAuthExchange::Outcome::Unreadable);
        QTest::newRow("html") << QByteArray("<html>") << int(OAuthExchange::Outcome::Unreadable);
        QTest::newRow("empty") << QByteArray() << int(OAuthExchange::Outcome::Unreadable);
        QTest::newRow("refused") << QByteArray(R"({"result":false,"error":{"code":-40003}})")
                                 << int(OAuthExchange::Outcome::Refused);
        // A success must carry the three values it signs in with, each a token's printable ASCII.
        QTest::newRow("no refresh token")
            << QByteArray(R"({"result":true,"data":{"access_token":"a","user":{"uid":"u7"}}})")
            << int(OAuthExchange::Outcome::Unreadable);
        QTest::newRow("token with a line break")
            << QByteArray(R"({"result":true,"data":{"access_token":"a
X: 1","refresh_token":"r","user":{"uid":"u7"}}})")
            << int(OAuthExchange::Outcome::Unreadable);
        QTest::newRow("uid a number")
            << QByteArray(R"({"result":true,"data":{"access_token":"a","refresh_token":"r","user":{"uid":7}}})")
            << int(OAuthExchange::Outcome::Unreadable);
        QTest::newRow("no user name")
            << QByteArray(R"({"result":true,"data":{"access_token":"a","refresh_token":"r","user":{"uid":"u7"}}})")
            << int(OAuthExchange::Outcome::Success);
    }
    void replies()
    {
        QFETCH(QByteArray, reply);
        QFETCH(int, outcome);
        QuorixPC::SessionInfo session;
        session.token = QStringLiteral("old");
        QString refusal;
        QCOMPARE(int(OAuthExchange::readReply(reply, session, &refusal)), outcome);
        if (outcome == int(OAuthExchange::Outcome::Success)) {
            QCOMPARE(session.userName, QStringLiteral("u7"));
        } else {
            QCOMPARE(session.token, QStringLiteral("old"));
        }
    }
};

int main(int argc, char **argv)
{
    boxsim::BoxSim sim;
    if (!sim.start())
        qFatal("boxsim did not start");
    g_sim = &sim;
    qputenv("TESSARO_CLOUD_HOST", QByteArray("127.0.0.1:") + QByteArray::number(sim.cloudPort()));
    qputenv("TESSARO_CA_BUNDLE", QByteArray::fromStdString(sim.caCertFile()));
    qputenv("TESSARO_OAUTH_APPID", QByteArray::fromStdString(sim.appId()));
    qputenv("TESSARO_OAUTH_SIGNING_KEY", QByteArray::fromStdString(sim.signKey()));
    QCoreApplication app(argc, argv);
    OAuthTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_oauth.moc"
