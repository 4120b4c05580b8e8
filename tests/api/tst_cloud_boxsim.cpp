// Cloud requests against the double's HTTPS cloud, verified against its CA.
#include "BoxDoubleProgram.h"
#include "GlobalConfig.h"
#include "InvitateThread.h"
#include "JoinDeviceThread.h"
#include "MetaTypes.h"
#include "ThreadRun.h"

#include <boxsim/BoxSim.h>

#include <QtTest>

namespace {

// Set in main from a local of main, so the tests may use it only while qExec runs there.
boxsim::BoxSim *g_sim = nullptr;
boxsim::SimSession g_alice;
boxsim::SimSession g_carol;

// Runs the thread to its end and gives back the arguments of the one signal it sent. When there is
// not exactly one signal, isError keeps the caller's value. Callers therefore start it at the
// opposite of what they expect, so an unset flag fails their check.
template <class Thread>
QVariantList outcome(Thread *thread, bool *isError)
{
    QSignalSpy ok(thread, &Thread::myfinished);
    QSignalSpy error(thread, &Thread::myerror);
    // The spies must exist before the thread runs, and they keep their own copies of the
    // arguments, so reading them after the thread is deleted is fine.
    if (!runUntilDeleted(thread) || ok.count() + error.count() != 1)
        return {QStringLiteral("no single signal")};
    *isError = error.count() == 1;
    return *isError ? error.first() : ok.first();
}

// Both users get the serial of the simulator's main box, although carol's own box is NVX-OTHER.
void signInAs(const boxsim::SimSession &session)
{
    g_config.sessionInfo.token = QString::fromStdString(session.accessToken);
    g_config.sessionInfo.uid = QString::fromStdString(session.uid);
    g_config.sessionInfo.device.sn = QString::fromStdString(g_sim->serial());
}

boxsim::RequestRecord lastCloudRequest()
{
    const auto all = g_sim->requests();
    // Walks from the newest record back, skipping requests to other servers; with no cloud request
    // at all the caller gets a default record.
    for (auto it = all.rbegin(); it != all.rend(); ++it)
        if (it->server == "cloud")
            return *it;
    return {};
}

} // namespace

class CloudBoxsimTest : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls this after each data row too, so a fault set for one row cannot reach the next.
    void cleanup() { g_sim->clearFaults(); }
    void inviteAndJoin();
    void typedCodeCannotAddFields();
    void joinFailures_data();
    void joinFailures();
};

void CloudBoxsimTest::inviteAndJoin()
{
    signInAs(g_alice);
    bool isError = true;
    const QVariantList invited = outcome(new InvitateThread, &isError);
    QVERIFY2(!isError, qPrintable(invited.value(1).toString()));
    const QString code = invited.value(0).toString();
    QVERIFY(!code.isEmpty());
    // Plain tokens and serials go out byte for byte.
    QCOMPARE(QString::fromStdString(lastCloudRequest().body),
             "token=" + QString::fromStdString(g_alice.accessToken) + "&sn=" + QString::fromStdString(g_sim->serial()));

    // Alice made the code; the session must change before the thread is created so that carol is
    // the one who joins.
    signInAs(g_carol);
    const QVariantList joined = outcome(new JoinDeviceThread(code), &isError);
    QVERIFY2(!isError, qPrintable(joined.value(1).toString()));
    QCOMPARE(joined, QVariantList{"NVX-PRO"});

    // isError is false after the join above, so the check below proves that this second use of the
    // code set it.
    const QVariantList again = outcome(new JoinDeviceThread(code), &isError);
    QVERIFY(isError);
    QCOMPARE(again, (QVariantList{-41011, QStringLiteral("邀请码已被使用")}));
}

// A typed "code" that carries "&code=..." stays one value: the cloud sees the whole text as the
// code, finds no such code, and the real code it smuggled stays unused.
void CloudBoxsimTest::typedCodeCannotAddFields()
{
    signInAs(g_alice);
    bool isError = true;
    const QString real = outcome(new InvitateThread, &isError).value(0).toString();
    QVERIFY(!isError);

    signInAs(g_carol);
    // With a real code of ABC the typed text is "x&code=ABC", which would be two fields if it were
    // sent unescaped.
    const QString typed = "x&code=" + real;
    const QVariantList refused = outcome(new JoinDeviceThread(typed), &isError);
    QVERIFY(isError);
    QCOMPARE(refused, (QVariantList{-40002, QStringLiteral("设备不存在，请确认邀请码是否正确")}));
    const boxsim::RequestRecord record = lastCloudRequest();
    // The parsed parameter shows what the cloud understood; the body check below shows how it was
    // sent, with & as %26 and = as %3D.
    QCOMPARE(QString::fromStdString(record.params.at("code")), typed);
    QVERIFY(QString::fromStdString(record.body).endsWith("&code=x%26code%3D" + real));

    // Joining with the real code still succeeds, which shows that the refused attempt did not use
    // it up.
    const QVariantList joined = outcome(new JoinDeviceThread(real), &isError);
    QVERIFY2(!isError, qPrintable(joined.value(1).toString()));
}

void CloudBoxsimTest::joinFailures_data()
{
    // The enum goes through the table as an int and is cast back in joinFailures, so it needs no
    // metatype of its own. The two rows share a text and differ in the code, 0 against -1.
    QTest::addColumn<int>("body");
    QTest::addColumn<QVariantList>("expected");
    QTest::newRow("empty reply") << int(boxsim::Fault::Body::Empty)
                                 << QVariantList{0, QStringLiteral("邀请码加入设备失败")};
    QTest::newRow("not JSON") << int(boxsim::Fault::Body::NotJson)
                              << QVariantList{-1, QStringLiteral("邀请码加入设备失败")};
}

void CloudBoxsimTest::joinFailures()
{
    QFETCH(int, body);
    QFETCH(QVariantList, expected);
    boxsim::Fault fault;
    fault.body = boxsim::Fault::Body(body);
    g_sim->setFault("/corehub/api/v1/user/invite/code/join", fault);
    signInAs(g_carol);
    bool isError = false;
    QCOMPARE(outcome(new JoinDeviceThread("abc"), &isError), expected);
    QVERIFY(isError);
}

int main(int argc, char **argv)
{
    BoxDoubleProgram program(argc, argv);
    boxsim::BoxSim &sim = program.sim();
    g_sim = &sim;
    sim.addUser("alice");
    // The second box is added before carol, whose account names it.
    sim.addBox("NVX-OTHER", "other box");
    sim.addUser("carol", "secret", "carol", false, "NVX-OTHER");
    g_alice = sim.signIn("alice");
    g_carol = sim.signIn("carol", {}, "NVX-OTHER");
    program.pointCloudAtDouble();
    CloudBoxsimTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_cloud_boxsim.moc"
