// Box name, members, user information, removing users, and a user's clients and safeboxes,
// against the double's HTTPS cloud and its box: the fields sent and how each reply maps.
#include "BoxDoubleProgram.h"
#include "DelUserThread.h"
#include "GetUserListFromServer.h"
#include "GlobalConfig.h"
#include "HostInfoThread.h"
#include "ListRecords.h"
#include "MetaTypes.h"
#include "NetWorkBase.h"
#include "ReqDeviceUserSafebox.h"
#include "ServerGetUserInfo.h"
#include "ThreadRun.h"
#include "delDeviceUser.h"
#include "delUserDevices.h"
#include "getUserDevices.h"

#include <boxsim/BoxSim.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <curl/curl.h>

namespace {

// Points at the simulator reached through the BoxDoubleProgram local in main(), which sets it
// before QTest starts. The helpers and the _data() functions use it without a null check, so
// nothing may call them earlier than that.
boxsim::BoxSim *g_sim = nullptr;
boxsim::SimUser g_alice;  // administers the box
// Like alice, made once in main() and shared by the cases below; the third argument given there,
// "Bob", is the nickname memberListFromTheCloud() looks for.
boxsim::SimUser g_bob;

const std::string kMembers = "/corehub/api/v1/user/device/members";
const std::string kDeviceName = "/corehub/api/v1/device";
const std::string kUserInfo = "/corehub/api/v1/user/info";
const std::string kCloudRemove = "/corehub/api/v1/user/remove";
const std::string kBoxDelete = "/nexum/user:delete";
const std::string kBoxDeleteClients = "/nexum/v1/user:delete";
const std::string kSafeboxes = "/corehub/api/v2/device/user/safebox";
const std::string kClients = "/corehub/api/v2/device/user/clients";

// Counts only what arrived since the last clearRequests(), so a test that needs an exact number
// has to clear the record first.
int countRoute(const std::string &route)
{
    int n = 0;
    for (const auto &r : g_sim->requests())
        n += r.route == route ? 1 : 0;
    return n;
}

// Gives a default-made record when the route was not asked for. The callers go straight to
// params.at(), so they rely on the request having really been sent.
boxsim::RequestRecord lastRoute(const std::string &route)
{
    // auto makes this a copy, so rbegin() and rend() belong to one and the same list. Walking it
    // backwards finds the newest request first.
    const auto all = g_sim->requests();
    for (auto it = all.rbegin(); it != all.rend(); ++it)
        if (it->route == route)
            return *it;
    return {};
}

// The fields sent to the box sit in the JSON body under "params", while those sent to the cloud
// are read from RequestRecord::params. A body that is not JSON gives an empty object, so the
// comparison that follows fails instead of crashing.
QJsonObject envelopeParams(const boxsim::RequestRecord &r)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(r.body)).object().value(QStringLiteral("params")).toObject();
}

// "" none, "empty", "notjson", "drop", "code:N", or a JSON reply body.
boxsim::Fault parseFault(const QString &text)
{
    // Keywords must match in full; any other text, a misspelt keyword included, becomes the
    // literal reply body. "code:-40003" loses its first five characters and gives errorCode
    // -40003. An empty text would also end in the last branch, which is why applyFault() holds it
    // back.
    boxsim::Fault f;
    if (text == QLatin1String("empty"))
        f.body = boxsim::Fault::Body::Empty;
    else if (text == QLatin1String("notjson"))
        f.body = boxsim::Fault::Body::NotJson;
    else if (text == QLatin1String("drop"))
        f.dropAfterBytes = 0;
    else if (text.startsWith(QLatin1String("code:")))
        f.errorCode = text.mid(5).toInt();
    else
        f.replyBody = text.toStdString();
    return f;
}

// An empty text leaves the route as it is, so it does not undo a fault set earlier on that route;
// init() does that between cases.
void applyFault(const std::string &route, const QString &text)
{
    if (!text.isEmpty())
        g_sim->setFault(route, parseFault(text));
}

// Signs in at the simulator and writes the result into the global g_config. The same uuid goes to
// the simulator and into the session, so both sides agree on which client is speaking.
void signInAs(const std::string &account, const QString &uuid = QStringLiteral("client-uuid-3"))
{
    const boxsim::SimSession s = g_sim->signIn(account, uuid.toStdString());
    QuorixPC::SessionInfo &session = g_config.sessionInfo;
    // Starting from a blank session keeps values of the previous case out, such as the
    // "some-other-box" serial that boxName() writes.
    session = QuorixPC::SessionInfo();
    session.ip = QStringLiteral("127.0.0.1");
    session.port = QString::number(g_sim->port());
    session.token = QString::fromStdString(s.accessToken);
    session.uid = QString::fromStdString(s.uid);
    session.uuid = uuid;
    // The serial is stored twice, here and in currentUser.device.sn below. The two are equal after
    // signing in; boxName() changes this one to show which of them a request uses.
    session.device.sn = QString::fromStdString(g_sim->serial());
    g_config.currentUser = QuorixPC::UserConfig();
    g_config.currentUser.uid = session.uid;
    g_config.currentUser.device.sn = session.device.sn;
}

// The arguments of the one signal a thread ended with, after its name; "none" when it ended
// without a signal.
template <class Thread, class Ok, class Error>
QVariantList outcome(Thread *thread, Ok ok, Error error)
{
    // Both spies are connected before the thread is run, so a signal sent right at its start is
    // still recorded.
    QSignalSpy okSpy(thread, ok);
    QSignalSpy errorSpy(thread, error);
    // Callers hand over a thread made with new and do not delete it. Once this returns true the
    // object is gone, so from here on only the spies may be read.
    if (!runUntilDeleted(thread))
        return {QStringLiteral("still running")};
    // Zero signals and more than one are reported as texts of their own, so a thread that ends
    // silently or reports twice fails the caller's comparison instead of passing as a normal
    // result.
    if (okSpy.count() + errorSpy.count() == 0)
        return {QStringLiteral("none")};
    if (okSpy.count() + errorSpy.count() != 1)
        return {QStringLiteral("more than one signal")};
    // first() is itself a list of arguments, so + appends them one by one: an error signal with
    // -40003 and a text becomes {"error", -40003, text}. A success signal without arguments
    // becomes just {"ok"}.
    if (errorSpy.count())
        return QVariantList{QStringLiteral("error")} + errorSpy.first();
    return QVariantList{QStringLiteral("ok")} + okSpy.first();
}

// The text is taken from NetWorkBase rather than typed here, so the expected value follows a
// change of wording there.
QString partialFileText()
{
    return QString::fromUtf8(NetWorkBase::describe(CURLE_PARTIAL_FILE));
}

} // namespace

// QTest runs these slots in the order they are declared and calls init() before each data row,
// while a _data() function runs once, ahead of its rows. The simulator's users and safeboxes
// outlive a case, so the order of the slots matters.
class MembersBoxsimTest : public QObject
{
    Q_OBJECT

private slots:
    void init();

    // Has to stay ahead of the cases that call addUser(): it expects exactly two members, and
    // leavers, carol and dave come later.
    void memberListFromTheCloud();
    void memberMapping_data();
    void memberMapping();
    void memberListFailures_data();
    void memberListFailures();

    void boxName_data();
    void boxName();

    void userInfo();

    void removeUser_data();
    void removeUser();
    void removeUserSendsTheBoxItsForms();

    void safeboxList_data();
    void safeboxList();
    void userDevices();
    void cloudUnbindOfAMember();
    void deleteClientData();
};

// Runs before each row. Faults, recorded requests and the session start afresh, but users,
// safeboxes and backup clients made by earlier cases remain.
void MembersBoxsimTest::init()
{
    g_sim->clearFaults();
    g_sim->clearRequests();
    // Needed each time, since removeUser() leaves the session signed in as the member it made.
    signInAs("alice");
}

void MembersBoxsimTest::memberListFromTheCloud()
{
    const QVariantList r = outcome(new GetUserListFromServer, &GetUserListFromServer::myfinished,
                                   &GetUserListFromServer::myerror);
    QCOMPARE(r.value(0).toString(), QStringLiteral("ok"));
    const QuorixPC::ServerUserList list = r.value(1).value<QuorixPC::ServerUserList>();
    // Only alice and bob exist at this point, and they are expected in the order main() added
    // them.
    QCOMPARE(list.size(), 2);
    QCOMPARE(list.at(0).uid, QString::fromStdString(g_alice.uid));
    QCOMPARE(list.at(0).userName, QStringLiteral("alice"));
    QVERIFY(list.at(0).admin);
    QCOMPARE(list.at(1).uid, QString::fromStdString(g_bob.uid));
    QCOMPARE(list.at(1).nickname, QStringLiteral("Bob"));
    QVERIFY(!list.at(1).admin);
    // The joining time is set when the program runs, so only its presence can be checked.
    QVERIFY(list.at(1).create_at > 0);
    const boxsim::RequestRecord req = lastRoute(kMembers);
    QCOMPARE(QString::fromStdString(req.params.at("sn")), QString::fromStdString(g_sim->serial()));
}

void MembersBoxsimTest::memberMapping_data()
{
    QTest::addColumn<QString>("element");
    QTest::addColumn<QString>("expected");  // uid|userName|admin|is_delete|create_at|update_at|auth
    // The name is taken from oauth.plat_username inside user; the text row further down gives a
    // plain username instead and expects an empty name. A time of 12.9 comes out as 12.
    QTest::newRow("admin 1, is_delete 0")
        << R"({"admin":1,"is_delete":0,"create_at":12.9,"user":{"uid":"7","oauth":{"plat_username":"u7"},"update_at":5,"auth":2}})"
        << "7|u7|1|0|12|5|2";
    // Fractions are cut towards zero, so -12.9 gives -12, where rounding down would give -13. The
    // missing update_at and auth come out as 0.
    QTest::newRow("admin false, is_delete true, negative time")
        << R"({"admin":false,"is_delete":true,"create_at":-12.9,"user":{"uid":"8","oauth":{"plat_username":"u8"}}})"
        << "8|u8|0|1|-12|0|0";
    // A text is no number: "1" is not an administrator.
    QTest::newRow("admin as text")
        << R"({"admin":"1","is_delete":"1","user":{"uid":"9","username":"n9"}})" << "9||0|0|0|0|0";
    // The role, the removal mark and the joining time belong to the membership, not the user.
    QTest::newRow("levels")
        << R"({"user":{"uid":"10","admin":true,"is_delete":1,"create_at":44}})" << "10||0|0|0|0|0";
}

void MembersBoxsimTest::memberMapping()
{
    QFETCH(QString, element);
    QFETCH(QString, expected);
    // Each row supplies one member object, which is put into a successful reply in place of %1.
    applyFault(kMembers, QStringLiteral(R"({"result":true,"data":[%1]})").arg(element));
    const QVariantList r = outcome(new GetUserListFromServer, &GetUserListFromServer::myfinished,
                                   &GetUserListFromServer::myerror);
    QCOMPARE(r.value(0).toString(), QStringLiteral("ok"));
    const QuorixPC::ServerUserList list = r.value(1).value<QuorixPC::ServerUserList>();
    QCOMPARE(list.size(), 1);
    const QuorixPC::ServerUserInfo &m = list.first();
    // The flags are cast to int so that they print as 1 or 0. The first row's member, for
    // instance, is joined to "7|u7|1|0|12|5|2", which lets one comparison cover seven fields and
    // show them together when it fails.
    QCOMPARE(QStringLiteral("%1|%2|%3|%4|%5|%6|%7")
                 .arg(m.uid, m.userName)
                 .arg(int(m.admin))
                 .arg(int(m.is_delete))
                 .arg(m.create_at)
                 .arg(m.update_at)
                 .arg(m.auth),
             expected);
}

void MembersBoxsimTest::memberListFailures_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QVariantList>("expected");
    QTest::newRow("refused") << "code:-40003" << QVariantList{QStringLiteral("error"), -40003, QStringLiteral("无权限")};
    // The empty text with code 0 marks a row whose message is left open: memberListFailures() then
    // checks the code alone.
    QTest::newRow("result false without error") << R"({"result":false})"
                                                << QVariantList{QStringLiteral("error"), 0, QString()};
    // Nothing came back to take a code from, so the code is 0 and the text says what is wrong.
    // Having a text, this row is compared in full.
    QTest::newRow("empty") << "empty" << QVariantList{QStringLiteral("error"), 0, QStringLiteral("invalid response")};
    // When the transfer itself breaks, the curl result takes the place of the server's code.
    QTest::newRow("cut") << "drop" << QVariantList{QStringLiteral("error"), int(CURLE_PARTIAL_FILE), partialFileText()};
    // A successful reply without data counts as an empty list, not as an error.
    QTest::newRow("data missing") << R"({"result":true})"
                                  << QVariantList{QStringLiteral("ok"), QVariant::fromValue(QuorixPC::ServerUserList())};
}

void MembersBoxsimTest::memberListFailures()
{
    QFETCH(QString, fault);
    QFETCH(QVariantList, expected);
    applyFault(kMembers, fault);
    const QVariantList r = outcome(new GetUserListFromServer, &GetUserListFromServer::myfinished,
                                   &GetUserListFromServer::myerror);
    // The kind of outcome is compared first, so an error where a list was expected, or the
    // reverse, stops here before the values are read.
    QCOMPARE(r.value(0), expected.value(0));
    if (expected.value(0).toString() == QLatin1String("ok")) {
        // The expected list in the row is not compared; being empty is the whole requirement.
        QVERIFY(r.value(1).value<QuorixPC::ServerUserList>().isEmpty());
        return;
    }
    // The table's text, whatever it is; empty when the error had no code we know.
    if (expected.value(2).toString().isEmpty() && expected.value(1).toInt() == 0) {
        QCOMPARE(r.value(1).toInt(), 0);
        return;
    }
    QCOMPARE(r, expected);
}

void MembersBoxsimTest::boxName_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QVariantList>("expected");
    // Usable here because main() has set g_sim before QTest asks for the rows.
    const QString sn = QString::fromStdString(g_sim->serial());
    // No fault is set, so this is the name the double itself gives its box.
    QTest::newRow("from the cloud") << QString() << QVariantList{QStringLiteral("ok"), QStringLiteral("NVX-PRO")};
    // One arg() call replaces both %1 marks, giving two entries with the right serial. The entry
    // before them shows that the serial decides, not the position.
    QTest::newRow("first match wins")
        << QStringLiteral(R"({"result":true,"data":[{"sn":"other","name":"x"},{"sn":"%1","name":"first"},{"sn":"%1","name":"second"}]})")
               .arg(sn)
        << QVariantList{QStringLiteral("ok"), QStringLiteral("first")};
    // A usable list without this box has its own text, apart from the one for a reply that cannot
    // be used, though both carry -1.
    QTest::newRow("no match") << R"({"result":true,"data":[{"sn":"other","name":"x"}]})"
                              << QVariantList{QStringLiteral("error"), -1, QStringLiteral("无此设备信息")};
    // A reply the receiver cannot use still ends its wait.
    QTest::newRow("data not an array") << R"({"result":true,"data":{"sn":"x"}})"
                                       << QVariantList{QStringLiteral("error"), -1, QStringLiteral("获取设备信息失败")};
    // An empty reply and one that is not JSON share their text but differ in code: 0 here, -1 in
    // the next row.
    QTest::newRow("empty") << "empty" << QVariantList{QStringLiteral("error"), 0, QStringLiteral("获取设备信息失败")};
    QTest::newRow("not JSON") << "notjson" << QVariantList{QStringLiteral("error"), -1, QStringLiteral("获取设备信息失败")};
    QTest::newRow("refused") << "code:-40003" << QVariantList{QStringLiteral("error"), -40003, QStringLiteral("无权限")};
    // The curl code is kept, but the text is a general one about the connection, unlike the member
    // list, which passes on the text from NetWorkBase.
    QTest::newRow("cut") << "drop" << QVariantList{QStringLiteral("error"), int(CURLE_PARTIAL_FILE), QStringLiteral("网络连接失败")};
}

void MembersBoxsimTest::boxName()
{
    QFETCH(QString, fault);
    QFETCH(QVariantList, expected);
    applyFault(kDeviceName, fault);
    // The name is that of the box saved for the user, not of the session's box.
    g_config.sessionInfo.device.sn = QStringLiteral("some-other-box");
    QCOMPARE(outcome(new HostInfoThread(QString()), &HostInfoThread::myQueryFinished, &HostInfoThread::myQueryError),
             expected);
    // The fault rows choose the reply, so the reply alone cannot prove which box was asked about.
    // The recorded serial does: it is the real one, not "some-other-box".
    QCOMPARE(QString::fromStdString(lastRoute(kDeviceName).params.at("sn")), QString::fromStdString(g_sim->serial()));
}

void MembersBoxsimTest::userInfo()
{
    // An empty uid asks about whoever is signed in, which init() has made alice.
    QCOMPARE(outcome(new ServerGetUserInfo(QString()), &ServerGetUserInfo::myfinished, &ServerGetUserInfo::myerror),
             (QVariantList{QStringLiteral("ok"), QStringLiteral("alice")}));
    // Without a uid the request names none.
    QCOMPARE(lastRoute(kUserInfo).params.count("uid"), size_t(0));

    QCOMPARE(outcome(new ServerGetUserInfo(QString::fromStdString(g_bob.uid)), &ServerGetUserInfo::myfinished,
                     &ServerGetUserInfo::myerror),
             (QVariantList{QStringLiteral("ok"), QStringLiteral("bob")}));
    // With a uid given, the answer is about bob although alice's session asks.
    QCOMPARE(lastRoute(kUserInfo).params.at("uid"), g_bob.uid);

    applyFault(kUserInfo, QStringLiteral("empty"));
    QCOMPARE(outcome(new ServerGetUserInfo(QString()), &ServerGetUserInfo::myfinished, &ServerGetUserInfo::myerror),
             (QVariantList{QStringLiteral("error"), 0, QStringLiteral("invalid response")}));
}

void MembersBoxsimTest::removeUser_data()
{
    QTest::addColumn<QString>("boxFault");
    QTest::addColumn<QString>("cloudFault");
    QTest::addColumn<QVariantList>("expected");
    // Tells whether the second step may happen. It is false in the rows where the box step fails.
    QTest::addColumn<bool>("cloudContacted");
    // Success carries no arguments, so the expected list holds only the kind.
    QTest::newRow("both steps") << QString() << QString() << QVariantList{QStringLiteral("ok")} << true;
    // No confirmation from the box: the cloud binding stays.
    QTest::newRow("box answers nothing") << "empty" << QString()
                                         << QVariantList{QStringLiteral("error"), 0, QStringLiteral("网络连接失败")}
                                         << false;
    QTest::newRow("box cut") << "drop" << QString()
                             << QVariantList{QStringLiteral("error"), int(CURLE_PARTIAL_FILE), QStringLiteral("网络连接失败")}
                             << false;
    // The box's own code and the text for it are passed on when the box answers with a refusal.
    QTest::newRow("box refused") << "code:-40003" << QString()
                                 << QVariantList{QStringLiteral("error"), -40003, QStringLiteral("无权限")} << false;
    // The box has removed the member; the failure names the cloud step, with the cloud's code.
    QTest::newRow("cloud refused") << QString() << "code:-40003"
                                   << QVariantList{QStringLiteral("error"), -40003, QStringLiteral("服务器删除用户失败")}
                                   << true;
    QTest::newRow("cloud empty") << QString() << "empty"
                                 << QVariantList{QStringLiteral("error"), 0, QStringLiteral("服务器删除用户失败")} << true;
    QTest::newRow("cloud cut") << QString() << "drop"
                               << QVariantList{QStringLiteral("error"), int(CURLE_PARTIAL_FILE),
                                               QStringLiteral("服务器删除用户失败")}
                               << true;
}

void MembersBoxsimTest::removeUser()
{
    QFETCH(QString, boxFault);
    QFETCH(QString, cloudFault);
    QFETCH(QVariantList, expected);
    QFETCH(bool, cloudContacted);
    // A member of their own, made for this case, leaves the box.
    static int n = 0;
    // The static counter outlives the single call per row, so the rows use leaver1, leaver2 and so
    // on. A shared account would not do, since the first row really removes its member.
    const std::string account = "leaver" + std::to_string(++n);
    const boxsim::SimUser leaver = g_sim->addUser(account);
    // The member signs in for themselves, with the same client uuid that is handed to
    // DelUserThread below.
    signInAs(account, QStringLiteral("leaver-client"));
    // Cleared after the setup, so that the count at the end covers only what the thread sends.
    g_sim->clearRequests();
    applyFault(kBoxDelete, boxFault);
    applyFault(kCloudRemove, cloudFault);
    QCOMPARE(outcome(new DelUserThread(QString::fromStdString(leaver.uid), 1, QStringLiteral("leaver-client")),
                     &DelUserThread::myfinished, &DelUserThread::myerror),
             expected);
    // Exactly one request, so a repeated call to the cloud would fail as well. Zero shows that the
    // box is asked first and that its failure ends the removal.
    QCOMPARE(countRoute(kCloudRemove), cloudContacted ? 1 : 0);
}

void MembersBoxsimTest::removeUserSendsTheBoxItsForms()
{
    const boxsim::SimUser carol = g_sim->addUser("carol");
    signInAs("alice");
    g_sim->clearRequests();
    // Without cleaning, the client named goes nowhere: the box gets an empty del_uuid.
    QCOMPARE(outcome(new DelUserThread(QString::fromStdString(carol.uid), 0, QStringLiteral("carol-client")),
                     &DelUserThread::myfinished, &DelUserThread::myerror),
             QVariantList{QStringLiteral("ok")});
    // The box request is read from its JSON envelope, the cloud request further down from its
    // plain parameters.
    const QJsonObject params = envelopeParams(lastRoute(kBoxDelete));
    // The field is called username, yet it carries the uid, not the account name "carol".
    QCOMPARE(params.value(QStringLiteral("username")).toString(), QString::fromStdString(carol.uid));
    // Compared as a JSON value, because toString() would turn a missing field into an empty text
    // too and hide the difference.
    QCOMPARE(params.value(QStringLiteral("del_uuid")), QJsonValue(QString()));
    // The number 0 given to the thread goes out as text; a JSON number 0 would not match.
    QCOMPARE(params.value(QStringLiteral("clean")), QJsonValue(QStringLiteral("0")));
    const boxsim::RequestRecord cloud = lastRoute(kCloudRemove);
    QCOMPARE(cloud.params.at("del_uid"), carol.uid);
    // The same 0 reaches the cloud under another name, is_shift.
    QCOMPARE(cloud.params.at("is_shift"), std::string("0"));
    QCOMPARE(cloud.params.at("sn"), g_sim->serial());
}

void MembersBoxsimTest::safeboxList_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("ok");
    QTest::newRow("from the cloud") << QString() << true;
    QTest::newRow("refused") << "code:-40003" << false;
    QTest::newRow("not JSON") << "notjson" << false;
    QTest::newRow("empty") << "empty" << false;
    QTest::newRow("cut") << "drop" << false;
}

void MembersBoxsimTest::safeboxList()
{
    QFETCH(QString, fault);
    QFETCH(bool, ok);
    // Runs for each row and outside the simulator's reset, so the safebox is made again under the
    // same uuid. Only the first row counts the entries.
    g_sim->createSafebox(g_alice.uid, "alice-pc");
    applyFault(kSafeboxes, fault);
    const QVariantList r =
        outcome(new ReqDeviceUserSafebox, &ReqDeviceUserSafebox::myfinished, &ReqDeviceUserSafebox::myerror);
    if (!ok) {
        // This error signal carries a text and no code, so a refusal, a broken transfer and an
        // unusable reply look alike to the receiver.
        QCOMPARE(r, (QVariantList{QStringLiteral("error"), QStringLiteral("获取保险箱列表失败")}));
        return;
    }
    QCOMPARE(r.value(0).toString(), QStringLiteral("ok"));
    const QuorixPC::ClientSafeboxList list = r.value(1).value<QuorixPC::ClientSafeboxList>();
    QCOMPARE(list.size(), 1);
    QCOMPARE(list.first().uuid, QStringLiteral("alice-pc"));
    // The owner's account name comes with the safebox, though only the uid was given when it was
    // made.
    QCOMPARE(list.first().ouname, QStringLiteral("alice"));

    // Times lose their fraction here; a missing data gives an empty list.
    applyFault(kSafeboxes, R"({"result":true,"data":[{"uuid":"x","create_at":12.9,"update_at":-3.5}]})");
    // 12.9 becomes 12 and -3.5 becomes -3: cut towards zero, as in the member list.
    const QuorixPC::ClientSafeboxList cut =
        outcome(new ReqDeviceUserSafebox, &ReqDeviceUserSafebox::myfinished, &ReqDeviceUserSafebox::myerror)
            .value(1)
            .value<QuorixPC::ClientSafeboxList>();
    QCOMPARE(cut.size(), 1);
    QCOMPARE(cut.first().create_at, qint64(12));
    QCOMPARE(cut.first().update_at, qint64(-3));
    applyFault(kSafeboxes, R"({"result":true})");
    const QVariantList none =
        outcome(new ReqDeviceUserSafebox, &ReqDeviceUserSafebox::myfinished, &ReqDeviceUserSafebox::myerror);
    // The missing data is reported as success, so a receiver cannot tell it from a user without
    // safeboxes.
    QCOMPARE(none.value(0).toString(), QStringLiteral("ok"));
    QVERIFY(none.value(1).value<QuorixPC::ClientSafeboxList>().isEmpty());
}

void MembersBoxsimTest::userDevices()
{
    const QVariantList r = outcome(new getUserDevices(QString::fromStdString(g_bob.uid)), &getUserDevices::myfinished,
                                   &getUserDevices::myerror);
    QCOMPARE(r.value(0).toString(), QStringLiteral("ok"));
    const boxsim::RequestRecord request = lastRoute(kClients);
    QCOMPARE(request.params.at("uid"), g_bob.uid);
    // The constructor takes only the uid; the serial of the box is added by the thread.
    QCOMPARE(request.params.at("sn"), g_sim->serial());

    // Times keep their fraction here.
    applyFault(kClients, R"({"result":true,"data":[{"uuid":"x","create_at":12.5}]})");
    const QuorixPC::UserDeviceInfoList kept =
        outcome(new getUserDevices(QStringLiteral("1")), &getUserDevices::myfinished, &getUserDevices::myerror)
            .value(1)
            .value<QuorixPC::UserDeviceInfoList>();
    QCOMPARE(kept.size(), 1);
    // 12.5 has an exact binary form, so comparing it as a floating-point value is reliable.
    QCOMPARE(kept.first().create_at, 12.5);

    // The refusal's code does not reach the receiver: the expected signal holds only the text.
    applyFault(kClients, QStringLiteral("code:-40003"));
    QCOMPARE(outcome(new getUserDevices(QStringLiteral("1")), &getUserDevices::myfinished, &getUserDevices::myerror),
             (QVariantList{QStringLiteral("error"), QStringLiteral("获取用户设备列表失败")}));
}

void MembersBoxsimTest::cloudUnbindOfAMember()
{
    // A fresh user, so that removing them does not disturb alice or bob, whom other cases need.
    const boxsim::SimUser dave = g_sim->addUser("dave");
    QCOMPARE(outcome(new delDeviceUser(QString::fromStdString(dave.uid), QStringLiteral("1")),
                     &delDeviceUser::myfinished, &delDeviceUser::myerror),
             QVariantList{QStringLiteral("ok")});
    // The second constructor argument goes out unchanged as is_shift.
    QCOMPARE(lastRoute(kCloudRemove).params.at("is_shift"), std::string("1"));

    // The first call has already unbound dave, but the reply is now fixed by the fault, so the
    // same uid can serve again. Unlike the safebox and client lists, this error keeps the cloud's
    // code.
    applyFault(kCloudRemove, QStringLiteral("code:-40003"));
    QCOMPARE(outcome(new delDeviceUser(QString::fromStdString(dave.uid), QStringLiteral("0")),
                     &delDeviceUser::myfinished, &delDeviceUser::myerror),
             (QVariantList{QStringLiteral("error"), -40003, QStringLiteral("服务器删除用户失败")}));
}

void MembersBoxsimTest::deleteClientData()
{
    g_sim->addBackupClient(g_bob.uid, "bob-old-pc");
    const QString folder = QString::fromStdString(g_sim->boxRoot()) + QStringLiteral("/backup/bob-old-pc");
    // Checked beforehand, so that the later absence of the folder proves a deletion and not a
    // wrong path.
    QVERIFY(QDir(folder).exists());
    QCOMPARE(outcome(new delUserDevices(QString::fromStdString(g_bob.uid), {QStringLiteral("bob-old-pc")},
                                        QStringLiteral("del_uuid")),
                     &delUserDevices::myfinished, &delUserDevices::myerror),
             QVariantList{QStringLiteral("ok")});
    // Looks at the disk itself, so a reply of success without the deletion would not be enough.
    QVERIFY(!QDir(folder).exists());

    // An empty list goes out as an empty array.
    QCOMPARE(outcome(new delUserDevices(QString::fromStdString(g_bob.uid), {}, QStringLiteral("del_uuid")),
                     &delUserDevices::myfinished, &delUserDevices::myerror),
             QVariantList{QStringLiteral("ok")});
    // Must be an array even with nothing in it: a missing field or an empty text would not match.
    // DelUserThread differs here, sending del_uuid as a text.
    QCOMPARE(envelopeParams(lastRoute(kBoxDeleteClients)).value(QStringLiteral("del_uuid")), QJsonValue(QJsonArray()));

    applyFault(kBoxDeleteClients, QStringLiteral("empty"));
    QCOMPARE(outcome(new delUserDevices(QString::fromStdString(g_bob.uid), {}, QStringLiteral("del_uuid")),
                     &delUserDevices::myfinished, &delUserDevices::myerror),
             (QVariantList{QStringLiteral("error"), 0, QStringLiteral("invalid response")}));
}

// Prepares the shared world once: the simulator, its two lasting users and the cloud address. The
// cases then change it in turn.
int main(int argc, char **argv)
{
    // Declared first, so it is destroyed last and g_sim stays valid while the test object exists.
    BoxDoubleProgram program(argc, argv);
    boxsim::BoxSim &sim = program.sim();
    g_sim = &sim;
    // alice is added before bob, the order in which the member list is expected to show them.
    g_alice = sim.addUser("alice");
    g_bob = sim.addUser("bob", "secret", "Bob");
    // Needed before the cases run, because signInAs() sets only the ip and port of the session.
    program.pointCloudAtDouble();
    MembersBoxsimTest test;
    // The number of failed cases becomes the exit status, so 0 means success.
    return QTest::qExec(&test, argc, argv);
}
#include "tst_members_boxsim.moc"
