/*
 * Drives the backup record threads against a BoxSim started afresh for each test, or against a
 * RawHttpPeer where the exact bytes of the reply matter. A thread takes the box's address and
 * token from g_config, reports through one signal and is then deleted; run() carries it through
 * that life and hands back the signal's arguments. The tests then compare both ends: what the
 * thread emitted and, through lastParams(), what reached the box. As g_config is global, init()
 * has to rewrite it before each test.
 */
#include "GlobalConfig.h"
#include "ListRecords.h"
#include "RawHttpPeer.h"
#include "boxsim/BoxSim.h"
#include "getBackupMsgListThread.h"
#include "getBackupMsgThread.h"
#include "newBackupMsgThread.h"
#include "updateBackupMsgThread.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>

#include <curl/curl.h>

#include <memory>

using QuorixPC::BackupMsgInfo;
using QuorixPC::BackupMsgInfoList;

namespace {

// Differs from the id that signIn() gives the session, so this client has no record until a test
// creates one.
const char kUuid[] = "D00D0000-1111-2222-3333-444455556666";

// Runs a record thread as its creators do; returns the arguments of the one signal it sent and
// whether that was the error signal.
template <class Thread, class Result>
QVariantList run(Thread *thread, Result result, bool *failed)
{
    // The spies have to be attached before start(), as the thread may emit as soon as it runs.
    QSignalSpy ok(thread, result);
    QSignalSpy error(thread, &Thread::myerror);
    // Waiting for destroyed rather than finished does two jobs: wait() runs the event loop that
    // deleteLater needs, and once the object is gone no further signal can come, so the counts
    // below are final.
    QSignalSpy destroyed(thread, &QObject::destroyed);
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
    // No signal, two of a kind or one of each all fail here. *failed then keeps the value it came
    // with, so a test starts it at the outcome it does not expect.
    if (!destroyed.wait(15000) || ok.count() + error.count() != 1)
        return {QStringLiteral("no single signal")};
    *failed = error.count() == 1;
    return *failed ? error.first() : (ok.isEmpty() ? QVariantList() : ok.first());
}

} // namespace

class BackupRecordsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { curl_global_init(CURL_GLOBAL_ALL); }
    void cleanupTestCase() { curl_global_cleanup(); }
    void init();
    void cleanup() { m_sim.reset(); }

    void createReadRenameAndList();
    void newWithoutDisplayName();
    void updateWithEmptyNames();
    void missingRecordIsRefused();
    void sparseInfoReply();
    void emptyReply();

private:
    QJsonObject lastParams() const;

    std::unique_ptr<boxsim::BoxSim> m_sim;
    boxsim::SimSession m_session;
};

void BackupRecordsTest::init()
{
    m_sim = std::make_unique<boxsim::BoxSim>();
    QVERIFY(m_sim->start());
    m_sim->addUser("alice", "pw");
    m_session = m_sim->signIn("alice");
    // Tests that use a RawHttpPeer replace the port alone; the next init() points it back at a
    // box.
    g_config.sessionInfo.ip = QStringLiteral("127.0.0.1");
    g_config.sessionInfo.port = QString::number(m_sim->port());
    g_config.sessionInfo.token = QString::fromStdString(m_session.accessToken);
    m_sim->clearRequests();
}

// Reads the newest logged request. An empty log, a body that is not JSON and a body without params
// all end in an empty object, so the comparison fails instead of the test crashing.
QJsonObject BackupRecordsTest::lastParams() const
{
    const auto requests = m_sim->requests();
    if (requests.empty())
        return {};
    return QJsonDocument::fromJson(QByteArray::fromStdString(requests.back().body))
        .object()
        .value(QStringLiteral("params"))
        .toObject();
}

void BackupRecordsTest::createReadRenameAndList()
{
    bool failed = true;
    run(new newBackupMsgThread(kUuid, QStringLiteral("windows"), QStringLiteral("书房电脑")),
        &newBackupMsgThread::myfinished, &failed);
    QVERIFY(!failed);
    QCOMPARE(m_sim->requests().back().route, std::string("/nexum/v1/backup:new"));
    // Whole objects are compared, so an extra key fails just as a missing one does.
    QCOMPARE(lastParams(), QJsonObject({{"uuid", kUuid}, {"client_name", "windows"},
                                        {"display_name", "书房电脑"}}));

    QVariantList args = run(new getBackupMsgThread(kUuid), &getBackupMsgThread::mybackupmsg, &failed);
    QVERIFY(!failed);
    BackupMsgInfo info = args.first().value<BackupMsgInfo>();
    QCOMPARE(info.uuid, QString::fromLatin1(kUuid));
    QCOMPARE(info.client_name, QStringLiteral("windows"));
    QCOMPARE(info.display_name, QStringLiteral("书房电脑"));
    QVERIFY(!info.uid.isEmpty());
    // Rules out the 0.0 that a record gets when the reply has no creation time, as
    // sparseInfoReply() shows.
    QVERIFY(info.create_at > 1e9);
    QCOMPARE(lastParams(), QJsonObject({{"uuid", kUuid}}));

    run(new updateBackupMsgThread(kUuid, QStringLiteral("windows"), QStringLiteral("客厅")),
        &updateBackupMsgThread::myfinished, &failed);
    QVERIFY(!failed);
    args = run(new getBackupMsgThread(kUuid), &getBackupMsgThread::mybackupmsg, &failed);
    QCOMPARE(args.first().value<BackupMsgInfo>().display_name, QStringLiteral("客厅"));

    args = run(new getBackupMsgListThread, &getBackupMsgListThread::mybackupmsglist, &failed);
    QVERIFY(!failed);
    const BackupMsgInfoList records = args.first().value<BackupMsgInfoList>();
    QStringList uuids;
    for (const BackupMsgInfo &r : records)
        uuids << r.uuid;
    QVERIFY(uuids.contains(QString::fromLatin1(kUuid)));
    // The test did not create this record: signing in is expected to leave one for the session's
    // own client.
    QVERIFY(uuids.contains(QString::fromStdString(m_session.uuid)));
}

void BackupRecordsTest::newWithoutDisplayName()
{
    bool failed = true;
    run(new newBackupMsgThread(kUuid, QStringLiteral("windows"), QString()),
        &newBackupMsgThread::myfinished, &failed);
    QVERIFY(!failed);
    // An empty display name is left out of the request altogether, not sent as an empty string.
    QCOMPARE(lastParams(), QJsonObject({{"uuid", kUuid}, {"client_name", "windows"}}));
    // A second "new" for the same client is refused by the box.
    const QVariantList args = run(new newBackupMsgThread(kUuid, QStringLiteral("windows"), QString()),
                                  &newBackupMsgThread::myfinished, &failed);
    QVERIFY(failed);
    QVERIFY(args.at(0).toInt() != 0);
}

void BackupRecordsTest::updateWithEmptyNames()
{
    bool failed = true;
    // Uses the session's own record, which exists after signIn(), so nothing has to be created
    // first. Both names are empty and only the uuid may be sent.
    run(new updateBackupMsgThread(QString::fromStdString(m_session.uuid), QString(), QString()),
        &updateBackupMsgThread::myfinished, &failed);
    QVERIFY(!failed);
    QCOMPARE(lastParams(), QJsonObject({{"uuid", QString::fromStdString(m_session.uuid)}}));
}

void BackupRecordsTest::missingRecordIsRefused()
{
    bool failed = false;
    const QVariantList args =
        run(new getBackupMsgThread(QStringLiteral("NOSUCH00-0000-0000-0000-000000000000")),
            &getBackupMsgThread::mybackupmsg, &failed);
    QVERIFY(failed);
    QCOMPARE(args.at(0).toInt(), -40004);
    QVERIFY(!args.at(1).toString().isEmpty());
}

void BackupRecordsTest::sparseInfoReply()
{
    RawHttpPeer peer;
    // Only two fields are present; the checks below pin the defaults of the others.
    peer.setReply(200, R"({"result":true,"data":{"uuid":"U-1","udelete":1}})");
    g_config.sessionInfo.port = QString::number(peer.port());
    bool failed = true;
    const QVariantList args =
        run(new getBackupMsgThread(QStringLiteral("U-1")), &getBackupMsgThread::mybackupmsg, &failed);
    QVERIFY(!failed);
    const BackupMsgInfo info = args.first().value<BackupMsgInfo>();
    QCOMPARE(info.uuid, QStringLiteral("U-1"));
    QCOMPARE(info.udelete, 1);
    QVERIFY(info.uid.isEmpty() && info.client_name.isEmpty() && info.display_name.isEmpty()
            && info.name.isEmpty());
    // QCOMPARE on doubles allows a relative error, which shrinks to nothing against 0.0, so only
    // an exact zero passes.
    QCOMPARE(info.create_at, 0.0);
    QCOMPARE(info.update_at, 0.0);
    // The space after the path rules out anything longer, such as a suffix.
    QVERIFY(peer.requests().first().startsWith("POST /nexum/v1/backup HTTP/1.1"));
}

void BackupRecordsTest::emptyReply()
{
    RawHttpPeer peer;
    peer.setReply(200, QByteArray());
    g_config.sessionInfo.port = QString::number(peer.port());
    bool failed = false;
    const QVariantList args =
        run(new getBackupMsgThread(QStringLiteral("U-1")), &getBackupMsgThread::mybackupmsg, &failed);
    QVERIFY(failed);
    // The code is 0 although this is a failure, so a receiver has to tell failure by the signal
    // and not by the code.
    QCOMPARE(args.at(0).toInt(), 0);
    QCOMPARE(args.at(1).toString(), QStringLiteral("无效的返回信息"));
}

QTEST_GUILESS_MAIN(BackupRecordsTest)
#include "BackupRecordsTest.moc"
