// The user-management dialog against the box and cloud double, driven through its rows and
// buttons: who sees what, the client page, which clients each button sends, and every message.
#include "AccountTestKit.h"
#include "AvatarDownloadQueue.h"
#include "DeviceItem.h"
#include "ListRecords.h"
#include "MetaTypes.h"
#include "MyRelaySingleton.h"
#include "UserItem.h"
#include "UserManageDialog.h"
#include "vistra.h"

#include <QBuffer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QListWidget>
#include <QScrollBar>
#include <QtTest>

#include <curl/curl.h>

#include <algorithm>

using namespace accountkit;

namespace {

// Points at the double living in main(), set before the first test runs. All tests share it, and
// users added by one test stay for the next.
boxsim::BoxSim *g_sim = nullptr;
boxsim::SimUser g_alice;  // administers the box; this client is "alice-pc"
boxsim::SimUser g_bob;
boxsim::SimUser g_dave;   // a second administrator, joined after bob

// The tests count requests on these routes to tell how far an action got: the box's deletion
// first, then the cloud's removal, and the fetch that fills a client page.
const std::string kBoxDelete = "/nexum/v1/user:delete";
const std::string kCloudRemove = "/corehub/api/v1/user/remove";
const std::string kClients = "/corehub/api/v2/device/user/clients";
// The session's client id and the uuid makeMember() gives to "own" are the same string. That is
// what makes a row count as the current client.
const QString kOwnClient = QStringLiteral("alice-pc");

void signInAlice()
{
    useSession(*g_sim, g_alice.account, kOwnClient, true);
}

// The list of rows holds null for members whose row is not made yet, so a null result means either
// "not listed" or "not made". Callers that use the result unchecked wait for the rows first.
UserItem *rowOf(UserManageDialog &dialog, const std::string &uid)
{
    for (UserItem *row : dialog.userRows())
        if (row && row->info().uid == QString::fromStdString(uid))
            return row;
    return nullptr;
}

// Asks for at least n, not exactly n, because members made by earlier tests are still in the box.
// The count alone would not do: items can be listed before their rows exist, so it also waits for
// all rows. The wait runs the event loop, which the remaining rows need.
bool waitForMembers(UserManageDialog &dialog, int n)
{
    return QTest::qWaitFor([&] { return dialog.memberList()->count() >= n && dialog.allRowsMade(); }, 20000);
}

// Opens a member's client page by clicking the row, as an administrator does.
bool openMember(UserManageDialog &dialog, const std::string &uid, int clients)
{
    UserItem *row = rowOf(dialog, uid);
    if (!row)
        return false;
    QTest::mouseClick(row, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    // The number of clients has to match exactly. A page with one too many or too few ends in a
    // timeout and false, the same as a page that does not open.
    return QTest::qWaitFor([&] { return dialog.clientList()->isVisible() && dialog.clientList()->count() == clients; },
                           20000);
}

QLabel *titleOf(UserManageDialog &dialog)
{
    return dialog.findChild<QLabel *>(QStringLiteral("title"));
}

QPushButton *button(QWidget &w, const char *name)
{
    return w.findChild<QPushButton *>(QString::fromLatin1(name));
}

// The message box breaks long lines itself.
QString normalised(QString text)
{
    // Both kinds of break are dropped, so "a\nb" and "a<br/>b" compare equal. Expected texts have
    // to go through this too, since some contain a line break of their own.
    return text.remove(QLatin1Char('\n')).remove(QStringLiteral("<br/>"));
}

QStringList normalised(const QStringList &texts)
{
    QStringList out;
    for (const QString &t : texts)
        out << normalised(t);
    return out;
}

// A body that is not JSON, or one without the field, gives an empty list and no error. The command
// has to be checked as well to tell an empty selection from a wrong request.
QStringList sentUuids(const boxsim::RequestRecord &r)
{
    QStringList out;
    const QJsonObject params =
        QJsonDocument::fromJson(QByteArray::fromStdString(r.body)).object().value(QStringLiteral("params")).toObject();
    for (const QJsonValue &v : params.value(QStringLiteral("del_uuid")).toArray())
        out << v.toString();
    return out;
}

QString sentCommand(const boxsim::RequestRecord &r)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(r.body))
        .object()
        .value(QStringLiteral("params"))
        .toObject()
        .value(QStringLiteral("cmd"))
        .toString();
}

// A member of its own for one case, with the named clients ("own" is this client).
boxsim::SimUser makeMember(const QStringList &clients, QString *prefix)
{
    // Keeps counting across tests and data rows, because members are not removed between them. The
    // account, and with it the prefix of the client uuids, stays unique within the run.
    static int n = 0;
    const std::string account = "m" + std::to_string(++n);
    const boxsim::SimUser member = g_sim->addUser(account);
    *prefix = QString::fromStdString(account) + QLatin1Char('-');
    for (const QString &c : clients) {
        // With the account "m3", the names a, own, b become m3-a, alice-pc and m3-b. The prefix
        // goes back to the caller, which needs it to turn uuids into short names again.
        const std::string uuid = c == QLatin1String("own") ? kOwnClient.toStdString() : prefix->toStdString() + c.toStdString();
        g_sim->addClientDevice(member.uid, uuid, c.toStdString());
        if (c != QLatin1String("own"))
            g_sim->addBackupClient(member.uid, uuid, "windows", c.toStdString());
    }
    return member;
}

} // namespace

class UserManageTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void administratorsFirstWithOwnRow();
    void memberSeesTheListOnly();
    void clientPageTexts();
    void collection_data();
    void collection();
    void closedConfirmationSendsNothing();
    void clientListFailure();
    void refusalsOfTheBoxAndTheCloud();
    void inviteButtonOpensTheInvitation();
    void avatarsAtMostFourAtATime();
    void avatarOfAGoneRowIsNotFetched();
    void avatarBytesHandedToARowAreCheckedAsDownloads();
    void workersStayForTheNextList();
    void rowsTakeANewScale();
    void manyMembersShowInViewFirst_data();
    void manyMembersShowInViewFirst();
    void screenshots();
};

// Qt Test calls this before each test and each data row. It puts back faults, recorded requests,
// scale and session, but not the box's members, so tests must not count on an exact number of
// them.
void UserManageTest::init()
{
    g_sim->clearFaults();
    g_sim->clearRequests();
    g_config.dpiScale = 1.0;
    signInAlice();
}

// Runs even when a failed check has left the test early, so a scale of 2 does not outlive its
// test.
void UserManageTest::cleanup()
{
    g_config.dpiScale = 1.0;
}

void UserManageTest::administratorsFirstWithOwnRow()
{
    UserManageDialog dialog(nullptr);
    dialog.show();
    QVERIFY(waitForMembers(dialog, 3));
    QList<UserItem *> rows = dialog.userRows();
    QStringList order;
    // Members left by other tests are skipped, so only the relative order of the three fixed users
    // counts. The rows can be used without a null check because all of them were waited for.
    for (UserItem *row : rows)
        if (row->info().uid == QString::fromStdString(g_alice.uid) || row->info().uid == QString::fromStdString(g_bob.uid) ||
            row->info().uid == QString::fromStdString(g_dave.uid))
            order << row->info().userName;
    // The cloud lists bob before dave; administrators come first all the same.
    QCOMPARE(order, (QStringList{QStringLiteral("alice"), QStringLiteral("dave"), QStringLiteral("bob")}));
    UserItem *alice = rowOf(dialog, g_alice.uid);
    QCOMPARE(alice->currentText(), QStringLiteral("当前使用"));
    QCOMPARE(rowOf(dialog, g_bob.uid)->currentText(), QString());
    QCOMPARE(alice->roleText(), QStringLiteral("管理员"));
    QCOMPARE(rowOf(dialog, g_bob.uid)->roleText(), QStringLiteral("用户"));
    QCOMPARE(rowOf(dialog, g_bob.uid)->shownName(), QStringLiteral("bob"));
    // Only non-administrators can be opened.
    QVERIFY(!button(*alice, "open")->isVisible());
    QVERIFY(!button(*rowOf(dialog, g_dave.uid), "open")->isVisible());
    QVERIFY(button(*rowOf(dialog, g_bob.uid), "open")->isVisible());
    QVERIFY(button(dialog, "invite")->isVisible());
    QCOMPARE(button(dialog, "invite")->text(), QStringLiteral("邀请其他用户"));
    // Clicking an administrator's row asks for nothing.
    QTest::mouseClick(rowOf(dialog, g_dave.uid), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    // A request would arrive only after some turns of the event loop. Without this pause the count
    // of zero would hold even if the click had sent one.
    QTest::qWait(200);
    QCOMPARE(countRoute(*g_sim, kClients), 0);
}

void UserManageTest::memberSeesTheListOnly()
{
    // Replaces the administrator's session from init(). It has to come before the dialog is built,
    // which then shows a plain member's view.
    useSession(*g_sim, g_bob.account, QStringLiteral("bob-pc"), false);
    UserManageDialog dialog(nullptr);
    dialog.show();
    QVERIFY(waitForMembers(dialog, 3));
    QVERIFY(!button(dialog, "invite")->isVisible());
    // Clicks every row, bob's own and the administrators' included, so no kind of row opens a
    // client page for a member.
    for (UserItem *row : dialog.userRows()) {
        QVERIFY(!button(*row, "open")->isVisible());
        QTest::mouseClick(row, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    }
    QTest::qWait(300);
    QCOMPARE(countRoute(*g_sim, kClients), 0);
    QVERIFY(dialog.memberList()->isVisible());
    QVERIFY(!dialog.clientList()->isVisible());
    QCOMPARE(rowOf(dialog, g_bob.uid)->currentText(), QStringLiteral("当前使用"));
}

void UserManageTest::clientPageTexts()
{
    UserManageDialog dialog(nullptr);
    dialog.show();
    QVERIFY(waitForMembers(dialog, 3));
    // The two clients are bob-pc and bob-phone, registered in main(). Tests that add or delete
    // clients use members of their own, so this number stays right whatever the order.
    QVERIFY(openMember(dialog, g_bob.uid, 2));
    QCOMPARE(titleOf(dialog)->text(), QStringLiteral("bob"));
    QVERIFY(button(dialog, "deregister")->isVisible());
    QCOMPARE(button(dialog, "deregister")->text(), QStringLiteral("注销该用户"));
    QCOMPARE(button(dialog, "delete")->text(), QStringLiteral("仅删除客户端"));
    QVERIFY(!button(dialog, "invite")->isVisible());
    QVERIFY(!dialog.memberList()->isVisible());
    QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("hint"))->text(),
             QStringLiteral("选择需要删除数据的客户端,需要保留数据则不勾选"));
    QVERIFY(dialog.findChild<QLabel *>(QStringLiteral("hint"))->isVisible());
    QStringList names;
    for (DeviceItem *row : dialog.deviceRows())
        names << row->info().display_name;
    QCOMPARE(names.size(), 2);
    // A press anywhere on a row toggles its box; a second press clears it.
    DeviceItem *first = dialog.deviceRows().first();
    QTest::mousePress(first, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    QVERIFY(first->isChecked());
    QTest::mousePress(first, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    QVERIFY(!first->isChecked());

    // A deregistered member: the name is marked, there is no deregister button, only data.
    dialog.onRightClicked(QString::fromStdString(g_bob.uid), QStringLiteral("bob"), true);
    // The same uid and name were on show a moment ago, so only the changed title tells that the
    // second page has arrived. The button checks below would otherwise look at the old page.
    QVERIFY(QTest::qWaitFor([&] { return titleOf(dialog)->text() == QStringLiteral("bob(已注销)"); }, 20000));
    QVERIFY(!button(dialog, "deregister")->isVisible());
    QCOMPARE(button(dialog, "delete")->text(), QStringLiteral("删除数据"));
}

// Each row is one way through the client page: the button, the boxes checked, the messages that
// follow and what reaches the box and the cloud. Clients are given by short names that
// makeMember() expands, with "own" for the client in use.
void UserManageTest::collection_data()
{
    QTest::addColumn<QString>("buttonName");
    QTest::addColumn<QStringList>("clients");   // the member's clients, in the cloud's order
    QTest::addColumn<QStringList>("checked");
    QTest::addColumn<QStringList>("texts");     // the messages, in order ("%1": the member)
    QTest::addColumn<QString>("command");       // what the box got; empty: nothing was sent
    QTest::addColumn<QStringList>("uuids");
    QTest::addColumn<QString>("isShift");       // what the cloud got; empty: not asked
    QTest::addColumn<bool>("closes");

    const QStringList ab{QStringLiteral("a"), QStringLiteral("b")};
    const QStringList aOwnB{QStringLiteral("a"), QStringLiteral("own"), QStringLiteral("b")};
    const QString done = QStringLiteral("删除设备用户成功。");
    QTest::newRow("deregister, none checked")
        << "deregister" << ab << QStringList() << QStringList{QStringLiteral("确定注销用户“%1”？"), done}
        << "del_user" << QStringList() << "0" << true;
    // The cloud gets "1" only when the data of all the member's clients goes. Here a and b are the
    // whole list and both are sent; in the next row the client in use is left out, so the same a
    // and b go with "0".
    QTest::newRow("deregister, all checked")
        << "deregister" << ab << ab << QStringList{QStringLiteral("确定注销用户“%1”，并删除所选客户端的数据？"), done}
        << "del_user" << ab << "1" << true;
    QTest::newRow("deregister, this client among them")
        << "deregister" << aOwnB << aOwnB
        << QStringList{QStringLiteral("确定注销用户“%1”，并删除所选客户端的数据？已忽略当前客户端"), done} << "del_user"
        << ab << "0" << true;
    // The question still speaks of the selected clients' data although the only one checked is
    // left out. The box then gets an empty uuid list, as with nothing checked.
    QTest::newRow("deregister, only this client")
        << "deregister" << aOwnB << QStringList{QStringLiteral("own")}
        << QStringList{QStringLiteral("确定注销用户“%1”，并删除所选客户端的数据？已忽略当前客户端"), done} << "del_user"
        << QStringList() << "0" << true;
    // The one message is a refusal, not a question: no request follows and the dialog stays open.
    QTest::newRow("delete, none checked")
        << "delete" << ab << QStringList() << QStringList{QStringLiteral("请选择要删除的用户客户端。")} << QString()
        << QStringList() << QString() << false;
    QTest::newRow("delete, only this client")
        << "delete" << aOwnB << QStringList{QStringLiteral("own")} << QStringList{QStringLiteral("您无法删除当前客户端。")}
        << QString() << QStringList() << QString() << false;
    // Checking every client turns a deletion into a deregistration, so the box and the cloud get
    // the same as for the deregister button with all checked. Only the question differs.
    QTest::newRow("delete, all checked deregisters")
        << "delete" << ab << ab << QStringList{QStringLiteral("删除所有客户端后用户将被注销"), done} << "del_user" << ab
        << "1" << true;
    // One client of two: the member stays, so the command is del_uuid, the cloud is not asked and
    // the dialog remains open.
    QTest::newRow("delete, some checked")
        << "delete" << ab << QStringList{QStringLiteral("a")}
        << QStringList{QStringLiteral("仅删除客户端不会注销该用户!\n确定删除所选客户端的数据"), QStringLiteral("删除客户端数据成功。")}
        << "del_uuid" << QStringList{QStringLiteral("a")} << QString() << false;
    // Every box is checked, yet this is not a deregistration. Leaving out the client in use means
    // one of the three remains, so a and b go as a plain data deletion.
    QTest::newRow("delete, this client among them")
        << "delete" << aOwnB << aOwnB
        << QStringList{QStringLiteral("仅删除客户端不会注销该用户!\n确定删除所选客户端的数据？已忽略当前客户端"),
                       QStringLiteral("删除客户端数据成功。")}
        << "del_uuid" << ab << QString() << false;
}

// Drives one row of the table from the click to the requests. The messages are checked first, then
// whether the dialog is still open, then the box's request and last the cloud's, or the absence of
// either.
void UserManageTest::collection()
{
    QFETCH(QString, buttonName);
    QFETCH(QStringList, clients);
    QFETCH(QStringList, checked);
    QFETCH(QStringList, texts);
    QFETCH(QString, command);
    QFETCH(QStringList, uuids);
    QFETCH(QString, isShift);
    QFETCH(bool, closes);

    QString prefix;
    // The member has to exist before the dialog is built, or the list it fetches would lack the
    // row to be opened.
    const boxsim::SimUser member = makeMember(clients, &prefix);
    signInAlice();
    g_sim->clearRequests();
    // Set up before any click, since it has to deal with each message as it comes up.
    ModalWatcher watcher;
    UserManageDialog dialog(nullptr);
    dialog.show();
    // The three fixed users and the member just made.
    QVERIFY(waitForMembers(dialog, 4));
    QVERIFY(openMember(dialog, member.uid, clients.size()));
    for (DeviceItem *row : dialog.deviceRows()) {
        // Cuts the prefix off again: with "m3-", the uuid m3-a becomes a. The client in use has no
        // prefix and is handled first, as cutting three characters from alice-pc would leave
        // "ce-pc", which matches no name in the table.
        const QString name = row->uuid() == kOwnClient ? QStringLiteral("own") : row->uuid().mid(prefix.size());
        if (checked.contains(name))
            QTest::mousePress(row, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    }
    // Opening the page has already fetched the clients once, so a second fetch shows only as a
    // rise above this number.
    const int fetchesBefore = countRoute(*g_sim, kClients);
    QTest::mouseClick(button(dialog, buttonName.toLatin1().constData()), Qt::LeftButton);
    QVERIFY2(watcher.waitForMessages(texts.size()), qPrintable(watcher.texts().join(QLatin1Char('|'))));
    QStringList expected;
    // Only texts with a place marker go through arg(), because Qt logs a warning when there is
    // nothing to replace.
    for (const QString &t : texts)
        expected << (t.contains(QLatin1String("%1")) ? t.arg(QString::fromStdString(member.account)) : t);
    QCOMPARE(normalised(watcher.texts()), normalised(expected));
    if (closes)
        QVERIFY(QTest::qWaitFor([&] { return !dialog.isVisible(); }, 5000));
    else
        QVERIFY(dialog.isVisible());

    // A refused deletion must reach neither side. There is no request to look into, so the test
    // ends here.
    if (command.isEmpty()) {
        QCOMPARE(countRoute(*g_sim, kBoxDelete), 0);
        QCOMPARE(countRoute(*g_sim, kCloudRemove), 0);
        return;
    }
    const boxsim::RequestRecord box = lastRoute(*g_sim, kBoxDelete);
    QCOMPARE(sentCommand(box), command);
    QStringList expectedUuids;
    for (const QString &u : uuids)
        expectedUuids << prefix + u;
    // Compared as lists, so the order counts too: the box gets the uuids in the order of the
    // member's clients, with the client in use missing.
    QCOMPARE(sentUuids(box), expectedUuids);
    if (isShift.isEmpty()) {
        QCOMPARE(countRoute(*g_sim, kCloudRemove), 0);
        // A data-only deletion fetches the client page again.
        QVERIFY(QTest::qWaitFor([&] { return countRoute(*g_sim, kClients) > fetchesBefore; }, 5000));
    } else {
        const boxsim::RequestRecord cloud = lastRoute(*g_sim, kCloudRemove);
        QCOMPARE(QString::fromStdString(cloud.params.at("is_shift")), isShift);
        QCOMPARE(cloud.params.at("del_uid"), member.uid);
    }
}

void UserManageTest::closedConfirmationSendsNothing()
{
    QString prefix;
    const boxsim::SimUser member = makeMember({QStringLiteral("a"), QStringLiteral("b")}, &prefix);
    signInAlice();
    g_sim->clearRequests();
    ModalWatcher watcher;
    // Every question is closed instead of confirmed, for all three ways to a deletion:
    // deregistering, deleting one client and deleting all of them.
    watcher.closeMessages = true;
    UserManageDialog dialog(nullptr);
    dialog.show();
    QVERIFY(waitForMembers(dialog, 4));
    QVERIFY(openMember(dialog, member.uid, 2));
    QTest::mouseClick(button(dialog, "deregister"), Qt::LeftButton);
    QVERIFY(watcher.waitForMessages(1));
    QTest::mousePress(dialog.deviceRows().first(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    QTest::mouseClick(button(dialog, "delete"), Qt::LeftButton);
    QVERIFY(watcher.waitForMessages(2));
    // A press toggles, so pressing the row checked above once more would clear it. Only the rows
    // still unchecked are pressed, which leaves both checked.
    for (DeviceItem *row : dialog.deviceRows())
        if (!row->isChecked())
            QTest::mousePress(row, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    QTest::mouseClick(button(dialog, "delete"), Qt::LeftButton);
    QVERIFY(watcher.waitForMessages(3));
    // The text shows that the third click took the "all clients" path, so that path is covered as
    // well.
    QCOMPARE(watcher.messages.at(2).text, QStringLiteral("删除所有客户端后用户将被注销"));
    // Gives a request sent by mistake the time to arrive before the counts are read.
    QTest::qWait(200);
    QCOMPARE(countRoute(*g_sim, kBoxDelete), 0);
    QCOMPARE(countRoute(*g_sim, kCloudRemove), 0);
    QVERIFY(dialog.isVisible());
}

void UserManageTest::clientListFailure()
{
    ModalWatcher watcher;
    UserManageDialog dialog(nullptr);
    dialog.show();
    QVERIFY(waitForMembers(dialog, 3));
    boxsim::Fault fault;
    fault.errorCode = -40001;
    // Set only after the member list is in, and on the client route alone, so the failure hits the
    // click and not the opening of the dialog. The next init() clears it.
    g_sim->setFault(kClients, fault);
    QTest::mouseClick(rowOf(dialog, g_bob.uid), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    QVERIFY(watcher.waitForMessages(1));
    QCOMPARE(watcher.messages.first().text, QStringLiteral("获取用户设备列表失败。"));
    QCOMPARE(watcher.messages.first().title, QStringLiteral("提示"));
    // The page changes only once the clients are there; after a failure the user is still on the
    // member list.
    QVERIFY(dialog.memberList()->isVisible());
    QVERIFY(!dialog.clientList()->isVisible());
}

void UserManageTest::refusalsOfTheBoxAndTheCloud()
{
    QString prefix;
    const boxsim::SimUser member = makeMember({QStringLiteral("a")}, &prefix);
    signInAlice();
    ModalWatcher watcher;
    UserManageDialog dialog(nullptr);
    dialog.show();
    QVERIFY(waitForMembers(dialog, 4));
    QVERIFY(openMember(dialog, member.uid, 1));

    // The buttons are hidden from members, but the box decides: with a member's session the
    // same request is refused and nothing goes to the cloud.
    const QString adminToken = g_config.sessionInfo.token;
    // Only the token changes while the dialog stays open, so its buttons are still those drawn for
    // an administrator. The request goes out with bob's rights.
    g_config.sessionInfo.token = QString::fromStdString(g_sim->signIn(g_bob.account, "bob-pc").accessToken);
    g_sim->clearRequests();
    QTest::mouseClick(button(dialog, "deregister"), Qt::LeftButton);
    // One confirmation and one failure. The failure is the second message, index 1.
    QVERIFY(watcher.waitForMessages(2));
    QCOMPARE(watcher.messages.at(1).text, QStringLiteral("删除用户客户端失败。"));
    QCOMPARE(lastRoute(*g_sim, kBoxDelete).errorCode, -40003);
    // The box comes first and the cloud is asked only after it agrees, so a refusal here leaves
    // the cloud's member untouched.
    QCOMPARE(countRoute(*g_sim, kCloudRemove), 0);

    // The cloud refusing its step.
    g_config.sessionInfo.token = adminToken;
    boxsim::Fault refused;
    refused.errorCode = -40003;
    g_sim->setFault(kCloudRemove, refused);
    QTest::mouseClick(button(dialog, "deregister"), Qt::LeftButton);
    // The messages add up over both attempts: confirmation and failure from the first, then the
    // same pair again, so the cloud's failure is at index 3.
    QVERIFY(watcher.waitForMessages(4));
    QCOMPARE(watcher.messages.at(3).text, QStringLiteral("删除用户失败。"));
    QVERIFY(dialog.isVisible());
    // After a refusal the client page stays open, whereas a deregistration that succeeds closes
    // the dialog.
    QVERIFY(dialog.clientList()->isVisible());
}

void UserManageTest::inviteButtonOpensTheInvitation()
{
    // Calls recorded by earlier tests would otherwise satisfy the search for the invite event at
    // the end.
    vistra::clearRecordedCalls();
    vistra::enableTrack();
    ModalWatcher watcher;
    QString seenCode;
    QColor codeColor;
    // Runs while the invitation is open, inside the click below. The code and its colour are
    // copied out because the window is closed before the checks. It is closed even if no code
    // arrives, so the test then fails on an empty text and does not hang.
    watcher.onDialog = [&](QWidget *modal) {
        QLabel *code = modal->findChild<QLabel *>(QStringLiteral("code"));
        (void)QTest::qWaitFor([&] { return code && !code->text().isEmpty(); }, 20000);
        seenCode = code ? code->text() : QString();
        if (code)
            codeColor = code->palette().color(QPalette::WindowText);
        modal->close();
    };
    UserManageDialog dialog(nullptr);
    dialog.show();
    QVERIFY(waitForMembers(dialog, 3));
    QTest::mouseClick(button(dialog, "invite"), Qt::LeftButton);
    QCOMPARE(watcher.dialogs, QStringList{QStringLiteral("AppDownWidget")});
    QVERIFY2(QRegularExpression(QStringLiteral("^邀请码：\\d{6}$")).match(seenCode).hasMatch(), qPrintable(seenCode));
    // Opened from this dialog, the invitation's texts take the dialog's light colour.
    QCOMPARE(codeColor, QColor(QStringLiteral("#DFDCE1")));
    bool tracked = false;
    // The arguments are joined with commas, so the search finds "appaction" directly followed by
    // "invite", whatever else the call carries.
    for (const vistra::RecordedCall &call : vistra::recordedCalls())
        tracked |= call.name == QLatin1String("trackEvent2") && call.arguments.join(QLatin1Char(',')).contains(QLatin1String("appaction,invite"));
    QVERIFY(tracked);
}

void UserManageTest::avatarsAtMostFourAtATime()
{
    // The odd size serves as a mark: a row whose avatar measures 13 by 13 holds this picture,
    // decoded and not scaled.
    QImage picture(13, 13, QImage::Format_RGB32);
    picture.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    std::vector<std::string> uids;
    for (int i = 0; i < 10; ++i) {
        const boxsim::SimUser u = g_sim->addUser("pictured" + std::to_string(i));
        g_sim->setAvatar(u.uid, png.toStdString());
        uids.push_back(u.uid);
    }
    // A picture whose header announces 900 million pixels is not decoded: the row keeps its head.
    const boxsim::SimUser oversized = g_sim->addUser("oversized");
    // A binary PPM with three bytes a pixel: 30000 times 30000 would take 2.7 GB once decoded,
    // while only 64 bytes follow the header.
    g_sim->setAvatar(oversized.uid, "P6\n30000 30000\n255\n" + std::string(64, '\0'));
    UserManageDialog dialog(nullptr);
    dialog.show();
    // Three fixed users, ten with pictures and the oversized one.
    QVERIFY(waitForMembers(dialog, 14));
    AvatarDownloadQueue *queue = AvatarDownloadQueue::instance();
    // Both numbers must be zero: between two downloads none may be running while others still
    // wait.
    QVERIFY(QTest::qWaitFor([&] { return queue->running() == 0 && queue->waiting() == 0; }, 30000));
    // Compares the peak, since looking at the current number now and then could miss a short
    // moment above the limit.
    QVERIFY2(queue->mostRunning() <= AvatarDownloadQueue::kMaxRunning, qPrintable(QString::number(queue->mostRunning())));
    for (const std::string &uid : uids) {
        QCOMPARE(rowOf(dialog, uid)->avatar().size(), QSize(13, 13));
    }
    // A member without a picture keeps the default one.
    QVERIFY(rowOf(dialog, g_bob.uid)->avatar().isNull());
    QVERIFY(rowOf(dialog, oversized.uid)->avatar().isNull());
}

// A row that goes while its avatar waits takes the download out of the queue: closing a list of
// hundreds of members does not leave hundreds of downloads behind, nor calls into gone rows.
void UserManageTest::avatarOfAGoneRowIsNotFetched()
{
    AvatarDownloadQueue *queue = AvatarDownloadQueue::instance();
    // Downloads left over from earlier dialogs would otherwise add to the requests counted below.
    QVERIFY(QTest::qWaitFor([&] { return queue->running() == 0 && queue->waiting() == 0; }, 30000));
    g_sim->clearRequests();
    constexpr int kRows = 40;
    int called = 0;
    {
        // Destroyed at the end of the block, with no turn of the event loop in between. The
        // counter is declared outside, so a late callback would still have a valid place to write
        // and would show up in the check.
        QObject row;
        for (int i = 0; i < kRows; ++i)
            queue->fetch(QString::fromStdString(g_bob.uid), &row, [&](QImage) { ++called; });
    }
    // Holds right after the owner is gone, without running the event loop.
    QCOMPARE(queue->waiting(), 0);
    QVERIFY(QTest::qWaitFor([&] { return queue->running() == 0; }, 30000));
    // A result already on its way gets a chance to be delivered, so the zero below means it was
    // dropped and not just late.
    QTest::qWait(50);
    QCOMPARE(called, 0);
    const int fetched = countRoute(*g_sim, "/nexum/v1/user/avatar");
    // Downloads that a worker had already taken may still reach the box, so the check asks for
    // fewer than one request per row and not for none.
    QVERIFY2(fetched < kRows, qPrintable(QString::number(fetched)));
}

// Bytes handed to a row directly go through the same checks as the list's downloads: a whole,
// valid picture of more pixels than any avatar is not decoded, a real one is shown.
void UserManageTest::avatarBytesHandedToARowAreCheckedAsDownloads()
{
    const auto pngOf = [](int side) {
        QImage picture(side, side, QImage::Format_Grayscale8);
        picture.fill(0x80);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "PNG");
        return png;
    };
    QuorixPC::ServerUserInfo info;
    info.uid = QString::fromStdString(g_bob.uid);
    info.userName = QStringLiteral("bob");
    UserItem row(nullptr, info);
    // 4097 pixels a side makes 16,785,409 in all. The single grey tone compresses well, so the
    // bytes are few and the size shows only in the picture's dimensions.
    const QByteArray huge = pngOf(4097);
    // If encoding had failed, the row would stay without a picture for the wrong reason.
    QVERIFY(!huge.isEmpty());
    row.onGetUserAvaterOver(huge);
    QVERIFY(row.avatar().isNull());
    // Handed to the same row, which shows that a refused picture does not keep a later one out.
    row.onGetUserAvaterOver(pngOf(13));
    QCOMPARE(row.avatar().size(), QSize(13, 13));
}

// The workers wait for more once the list's pictures are in: the next list's downloads are taken
// by the same threads, still at most four at a time.
void UserManageTest::workersStayForTheNextList()
{
    AvatarDownloadQueue *queue = AvatarDownloadQueue::instance();
    // Lives until the end of the test, so unlike the gone row above every download is delivered.
    QObject owner;
    int arrived = 0;
    queue->fetch(QString::fromStdString(g_bob.uid), &owner, [&](QImage) { ++arrived; });
    QVERIFY(QTest::qWaitFor([&] { return arrived == 1 && queue->running() == 0; }, 30000));
    // Time for a worker that ends when idle to do so; the count taken next is of those that
    // stayed.
    QTest::qWait(100);
    const int alive = queue->workers();
    QVERIFY(alive >= 1);
    // Three times the limit, so most of the downloads have to wait in the queue until a worker is
    // free.
    for (int i = 0; i < 3 * AvatarDownloadQueue::kMaxRunning; ++i)
        queue->fetch(QString::fromStdString(g_bob.uid), &owner, [&](QImage) { ++arrived; });
    QVERIFY(queue->workers() <= AvatarDownloadQueue::kMaxRunning);
    QVERIFY(QTest::qWaitFor([&] { return arrived == 1 + 3 * AvatarDownloadQueue::kMaxRunning; }, 30000));
    QCOMPARE(queue->running(), 0);
    QCOMPARE(queue->waiting(), 0);
    QVERIFY2(queue->mostRunning() <= AvatarDownloadQueue::kMaxRunning, qPrintable(QString::number(queue->mostRunning())));
    // No worker has gone since the pause, though new ones may have joined up to the limit.
    QVERIFY(queue->workers() >= alive);
}

// A scale change reaches the rows' height, already listed, as well as their contents.
void UserManageTest::rowsTakeANewScale()
{
    UserManageDialog dialog(nullptr);
    dialog.show();
    QVERIFY(waitForMembers(dialog, 3));
    QListWidget *list = dialog.memberList();
    QCOMPARE(list->visualItemRect(list->item(0)).height(), 60);
    g_config.dpiScale = 2.0;
    // Changing the setting tells the open dialog nothing; the signal makes it measure again.
    emit MyRelaySingleton::instance()->OnDpiChangeSignal();
    // Retried, because the list may lay its items out only on a later turn of the event loop. Rows
    // are 60 high at scale 1, so 120 at scale 2.
    QTRY_COMPARE(list->visualItemRect(list->item(0)).height(), 120);
    QCOMPARE(dialog.userRows().first()->height(), 120);
}

// A box with hundreds of members: the rows in view are made with the list, the rest follow from
// the event loop in list order, and a scroll makes the rows it brings into view at once.
void UserManageTest::manyMembersShowInViewFirst_data()
{
    QTest::addColumn<double>("scale");
    QTest::newRow("scale 1") << 1.0;
    // Rows and dialog grow together, so about as many rows fit in view and the same limits hold.
    QTest::newRow("scale 2") << 2.0;
}

void UserManageTest::manyMembersShowInViewFirst()
{
    QFETCH(double, scale);
    g_config.dpiScale = scale;
    UserManageDialog dialog(nullptr);
    dialog.show();
    QVERIFY(waitForMembers(dialog, 3));
    // Real members are taken from the first list and reused, so the long list contains users the
    // box knows as well as made-up ones.
    QuorixPC::ServerUserList members;
    QuorixPC::ServerUserInfo bob;
    for (UserItem *row : dialog.userRows()) {
        // Bob is held back and appended last. As a non-administrator at the end of the input he
        // must be the last row, far out of view when the list opens.
        if (row->info().uid == QString::fromStdString(g_bob.uid))
            bob = row->info();
        else
            members << row->info();
    }
    QVERIFY(!bob.uid.isEmpty());
    for (int i = 0; i < 200; ++i) {
        QuorixPC::ServerUserInfo extra;
        extra.uid = QStringLiteral("extra-%1").arg(i);
        extra.userName = QStringLiteral("成员%1").arg(i);
        // Every seventh one an administrator: the list puts them first all the same.
        extra.admin = i % 7 == 0;
        members << extra;
    }
    members << bob;
    // Handed straight to the slot without going through the cloud. No event loop runs before the
    // rows are counted, so only those made together with the list exist.
    dialog.onUpDateUserListOver(QVariant::fromValue(members));
    QCOMPARE(dialog.memberList()->count(), members.size());
    QList<UserItem *> rows = dialog.userRows();
    const int made = int(std::count_if(rows.begin(), rows.end(), [](UserItem *r) { return r != nullptr; }));
    // The dialog is 284 high and a row 60, so fewer than five fit. The upper limit leaves room for
    // some extra rows but fails if all two hundred are made at once.
    QVERIFY2(made >= 4 && made < 40, qPrintable(QString::number(made)));
    for (int i = 0; i < made; ++i)
        QVERIFY(rows.at(i));

    // Scrolled to the end before the rest is made: the rows now in view are there at once.
    // (The list lays its items out on its next turn; a user can scroll only after that.)
    QListWidget *list = dialog.memberList();
    // Without this the scroll bar would not yet know the full length and its maximum would be
    // wrong.
    list->doItemsLayout();
    QScrollBar *bar = list->verticalScrollBar();
    // The middle first and then the end, again without running the event loop, so the rows can
    // only come from the scroll itself.
    for (int value : {bar->maximum() / 2, bar->maximum()}) {
        bar->setValue(value);
        rows = dialog.userRows();
        // Counted so that the loop cannot pass merely because no item was found in view.
        int inView = 0;
        for (int i = 0; i < list->count(); ++i) {
            if (list->visualItemRect(list->item(i)).intersects(list->viewport()->rect())) {
                ++inView;
                QVERIFY2(rows.at(i), qPrintable(QStringLiteral("row %1 at %2").arg(i).arg(value)));
            }
        }
        QVERIFY(inView >= 3);
    }
    QVERIFY(rows.last());
    QCOMPARE(rows.last()->info().uid, bob.uid);

    QVERIFY(QTest::qWaitFor([&] { return dialog.allRowsMade(); }, 20000));
    rows = dialog.userRows();
    QStringList order;
    bool pastAdministrators = false;
    for (UserItem *row : rows) {
        QVERIFY(row);
        QVERIFY(row->parentWidget() == dialog.memberList()->viewport());
        // Stays true from the first ordinary member on, so an administrator further down fails the
        // next check.
        pastAdministrators |= !row->info().admin;
        QVERIFY2(!(pastAdministrators && row->info().admin), qPrintable(row->info().userName));
        order << row->info().uid;
    }
    // removeDuplicates() returns how many entries it took out. Zero here, with the size checked
    // next, means each member has exactly one row.
    QCOMPARE(order.removeDuplicates(), 0);
    QCOMPARE(order.size(), members.size());
    // Each row sits on its own item.
    for (int i = 0; i < rows.size(); ++i)
        QCOMPARE(dialog.memberList()->itemWidget(dialog.memberList()->item(i)), rows.at(i));

    // The last row, made by the scroll, opens its member like any other.
    QTest::qWait(50);
    // The made-up members exist only in the list; bob is known to the box, so his page can be
    // fetched and has his two clients.
    QVERIFY(openMember(dialog, g_bob.uid, 2));
    QCOMPARE(titleOf(dialog)->text(), QStringLiteral("bob"));
}

void UserManageTest::screenshots()
{
    for (double scale : {1.0, 2.0}) {
        g_config.dpiScale = scale;
        UserManageDialog dialog(nullptr);
        dialog.show();
        QVERIFY(waitForMembers(dialog, 3));
        // 424 by 284 at scale 1 and 848 by 568 at scale 2.
        QCOMPARE(dialog.size(), QSize(int(424 * scale), int(284 * scale)));
        QTest::qWait(300);
        screenshot(&dialog, QStringLiteral("users_members_%1x.png").arg(scale));
        // The end of the list, with pictured members and the outline of the row under the pointer.
        QVERIFY(QTest::qWaitFor([&] { return AvatarDownloadQueue::instance()->running() == 0; }, 20000));
        dialog.memberList()->verticalScrollBar()->setValue(dialog.memberList()->verticalScrollBar()->maximum());
        UserItem *last = dialog.userRows().last();
        // Sent directly to the row, so the outline does not depend on where the real pointer is.
        QEvent enter(QEvent::Enter);
        QApplication::sendEvent(last, &enter);
        QTest::qWait(100);
        screenshot(&dialog, QStringLiteral("users_members_end_%1x.png").arg(scale));
        QEvent leave(QEvent::Leave);
        // Takes the outline back before the row list is used again.
        QApplication::sendEvent(last, &leave);
        QVERIFY(openMember(dialog, g_bob.uid, 2));
        QTest::mousePress(dialog.deviceRows().first(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
        screenshot(&dialog, QStringLiteral("users_clients_%1x.png").arg(scale));
    }
}

// Written by hand because the box double must be running before the first test and stop after the
// last. The order counts: curl's global setup comes before other threads start, and its cleanup
// after the double has stopped.
int main(int argc, char **argv)
{
    curl_global_init(CURL_GLOBAL_ALL);
    boxsim::BoxSim sim;
    if (!sim.start())
        qFatal("the box double did not start");
    g_sim = &sim;
    // Alice is an administrator without a flag, while dave gets the role from his last argument.
    // Bob is added before dave on purpose: the order test needs a list in which an ordinary member
    // precedes an administrator.
    g_alice = sim.addUser("alice");
    g_bob = sim.addUser("bob", "secret", "Bob");
    sim.addClientDevice(g_bob.uid, "bob-pc", "Bob 的电脑");
    sim.addClientDevice(g_bob.uid, "bob-phone", "Bob 的手机", "android");
    g_dave = sim.addUser("dave", "secret", "Dave", true);
    pointAtCloud(sim);
    QApplication app(argc, argv);
    // Needed before a dialog is built, as lists of members travel inside a QVariant.
    QuorixPC::registerMetaTypes();
    UserManageTest test;
    const int result = QTest::qExec(&test, argc, argv);
    sim.stop();
    curl_global_cleanup();
    return result;
}
#include "tst_user_manage.moc"
