// Bodies and reply readings of the attribute, new-folder, delete, rename, move, copy, share and
// backup-client requests, against a peer that answers exactly what a case needs.
#include "BakUserListThread.h"
#include "CreateDirThread.h"
#include "DelFileThread.h"
#include "FileAttributesThread.h"
#include "GetDirAttributes.h"
#include "GlobalConfig.h"
#include "MetaTypes.h"
#include "OperateFileThread.h"
#include "OperateShareListThread.h"
#include "RawHttpPeer.h"
#include "RenameThread.h"
#include "SessionRecords.h"
#include "ThreadRun.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <curl/curl.h>

#include <memory>

namespace {

// Skips the four bytes of the blank line that ends the headers; the request must contain it.
QByteArray rawBody(const QByteArray &request)
{
    return request.mid(request.indexOf("\r\n\r\n") + 4);
}

// Comparing parsed objects ignores key order and spacing. A body that is not a JSON object gives
// an empty object.
QJsonObject envelope(const QByteArray &request)
{
    return QJsonDocument::fromJson(rawBody(request)).object();
}

QJsonObject json(const char *text)
{
    return QJsonDocument::fromJson(text).object();
}

// The one signal a thread sent: its arguments, or the error's code and text.
template <class Thread, class Signal>
QVariantList runFor(Thread *thread, Signal result, bool *isError = nullptr)
{
    QSignalSpy ok(thread, result);
    std::unique_ptr<QSignalSpy> error;
    // For OperateFileThread this branch is not compiled: its failures arrive through the same
    // result signal as its successes, as a false second argument.
    if constexpr (!std::is_same_v<Thread, OperateFileThread>)
        error = std::make_unique<QSignalSpy>(thread, &Thread::myerror);
    if (!runUntilDeleted(thread))
        return {QStringLiteral("not deleted")};
    const int errors = error ? error->count() : 0;
    // A wrong number of signals comes back as a text with the count, which matches no expected
    // value and shows up in the failure message. isError is then left untouched.
    if (ok.count() + errors != 1)
        return {QStringLiteral("signals: %1").arg(ok.count() + errors)};
    if (isError)
        *isError = errors == 1;
    return errors ? error->first() : ok.first();
}

} // namespace

class FileOpsPeerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // Balances the curl_global_init in initTestCase, after the last test has finished with its
    // threads.
    void cleanupTestCase() { curl_global_cleanup(); }
    void init();

    void fileAttributes();
    void fileAttributesWithoutName();
    void dirAttributes();
    void newFolder();
    void deleteSendsBackslashes();
    void rename();
    void renameRefusals_data();
    void renameRefusals();
    void moveAndCopy_data();
    void moveAndCopy();
    void share_data();
    void share();
    void backupClients_data();
    void backupClients();

private:
    std::unique_ptr<RawHttpPeer> m_peer;
    // Gives the first request the peer recorded, or empty bytes if none came, so a thread that
    // sends nothing fails the comparison instead of crashing the test.
    QByteArray request() const { return m_peer->requests().value(0); }
};

void FileOpsPeerTest::initTestCase()
{
    // Done once, before any request thread exists, because libcurl's global setup is not
    // guaranteed to be thread-safe.
    curl_global_init(CURL_GLOBAL_ALL);
    // A signal spy can only record arguments whose types are registered, such as the client list
    // in backupClients.
    QuorixPC::registerMetaTypes();
}

void FileOpsPeerTest::init()
{
    // Runs before each data row. A new peer starts with no recorded requests, so request() refers
    // to the current row, and the port has to be written to the config again each time.
    m_peer = std::make_unique<RawHttpPeer>();
    g_config.sessionInfo.ip = QStringLiteral("127.0.0.1");
    g_config.sessionInfo.port = QString::number(m_peer->port());
    // This value must come back as "session" in the request envelopes.
    g_config.sessionInfo.token = QStringLiteral("tok");
}

void FileOpsPeerTest::fileAttributes()
{
    // The size comes as the text "4096.0" and must be read as the number 4096. In this raw literal
    // the double backslash is a JSON escape, so the path holds a single one.
    m_peer->setReply(200, R"({"result":true,"data":{"path":"share\\a.txt","name":"a.txt","size":"4096.0"}})");
    const QVariantList got = runFor(new FileAttributesThread("share/a.txt"), &FileAttributesThread::myfinished);
    QCOMPARE(got, (QVariantList{"share\\a.txt", "a.txt", 4096.0}));
    QVERIFY(request().startsWith("POST /nexum/v1/file HTTP/1.1\r\n"));
    // The path goes out with its forward slash here, unlike in the delete, rename, move and copy
    // requests.
    QCOMPARE(envelope(request()),
             json(R"({"method":"manage","session":"tok","params":{"cmd":"attributes","path":"share/a.txt"}})"));
}

void FileOpsPeerTest::fileAttributesWithoutName()
{
    // A missing path and name become empty strings and not an error, and the size is also accepted
    // as a plain number.
    m_peer->setReply(200, R"({"result":true,"data":{"size":7}})");
    const QVariantList got = runFor(new FileAttributesThread("share/a.txt"), &FileAttributesThread::myfinished);
    QCOMPARE(got, (QVariantList{QString(), QString(), 7.0}));
}

void FileOpsPeerTest::dirAttributes()
{
    // Mixes numbers and texts on purpose: size "1048576" is read as a double, dirs 3.0 and files
    // "12" as whole counts.
    m_peer->setReply(200, R"({"result":true,"data":{"size":"1048576","dirs":3.0,"files":"12"}})");
    const QVariantList got = runFor(new GetDirAttributes("share/d"), &GetDirAttributes::myfinished);
    QCOMPARE(got, (QVariantList{1048576.0, 3, 12}));
    QCOMPARE(envelope(request()).value("params").toObject(),
             json(R"({"cmd":"attributes","path":"share/d"})"));
}

void FileOpsPeerTest::newFolder()
{
    m_peer->setReply(200, R"({"result":true,"data":{"path":"share/new 1"}})");
    // The reply names "share/new 1" while "share/new" was asked for; the thread must report the
    // server's path. The 0 goes out as "overwrite".
    const QVariantList got = runFor(new CreateDirThread("share/new", 0), &CreateDirThread::myfinished);
    QCOMPARE(got, QVariantList{"share/new 1"});
    QCOMPARE(envelope(request()).value("params").toObject(),
             json(R"({"cmd":"mkdir","path":"share/new","overwrite":0})"));
}

void FileOpsPeerTest::deleteSendsBackslashes()
{
    // No reply is set, so the peer's default reply has to count as success. The success signal has
    // no arguments, hence the empty list.
    const QVariantList got = runFor(new DelFileThread({"backup/a/b.txt", "share/c"}), &DelFileThread::myfinished);
    QCOMPARE(got, QVariantList{});
    QCOMPARE(envelope(request()).value("params").toObject(),
             json(R"({"cmd":"delete","path":["backup\\a\\b.txt","share\\c"]})"));
    // Looks at the bytes sent: each backslash of the path must be escaped as two, which the parsed
    // comparison above cannot show directly.
    QVERIFY(rawBody(request()).contains(R"("backup\\a\\b.txt")"));
}

void FileOpsPeerTest::rename()
{
    // The path is sent in full with backslashes, while newname carries just the bare name.
    const QVariantList got = runFor(new RenameThread("backup/a/b.txt", "c.txt"), &RenameThread::myfinished);
    QCOMPARE(got, QVariantList{});
    QCOMPARE(envelope(request()).value("params").toObject(),
             json(R"({"cmd":"rename","path":"backup\\a\\b.txt","newname":"c.txt"})"));
}

void FileOpsPeerTest::renameRefusals_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    QTest::newRow("file in use") << -40000 << QStringLiteral("文件正在使用");
    QTest::newRow("already exists keeps the table's text") << -40005 << QStringLiteral("已存在");
}

void FileOpsPeerTest::renameRefusals()
{
    QFETCH(int, code);
    QFETCH(QString, text);
    // The row's code replaces %1, so the reply for the first row carries "code":-40000.
    m_peer->setReply(200, QStringLiteral(R"({"result":false,"error":{"code":%1}})").arg(code).toUtf8());
    // The text must match the debug line exactly, and the test fails if the thread does not print
    // it.
    QTest::ignoreMessage(QtDebugMsg, qPrintable("error msg:" + text));
    bool isError = false;
    const QVariantList got = runFor(new RenameThread("share/a", "b"), &RenameThread::myfinished, &isError);
    QVERIFY(isError);
    QCOMPARE(got, (QVariantList{code, text}));
}

void FileOpsPeerTest::moveAndCopy_data()
{
    QTest::addColumn<bool>("move");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QVariantList>("expected");
    QTest::newRow("move, id as text") << true << QByteArray(R"({"result":true,"data":{"id":"17"}})")
                                      << QVariantList{true, true, "17"};
    // A numeric id is not converted: the move still succeeds, but the id reported is empty.
    QTest::newRow("move, id as number") << true << QByteArray(R"({"result":true,"data":{"id":17}})")
                                        << QVariantList{true, true, QString()};
    // The id is reported for moves only; a copy gives an empty one even when the reply contains
    // it.
    QTest::newRow("copy") << false << QByteArray(R"({"result":true,"data":{"id":"17"}})")
                          << QVariantList{false, true, QString()};
    // An empty reply and one that is not JSON end alike, with false and the same text, while a
    // refusal carries the text of its code.
    QTest::newRow("empty reply") << true << QByteArray() << QVariantList{true, false, "无效的返回信息"};
    QTest::newRow("refusal") << false << QByteArray(R"({"result":false,"error":{"code":-40003}})")
                             << QVariantList{false, false, "无权限"};
    QTest::newRow("not JSON") << true << QByteArray("oops") << QVariantList{true, false, "无效的返回信息"};
}

void FileOpsPeerTest::moveAndCopy()
{
    QFETCH(bool, move);
    QFETCH(QByteArray, reply);
    QFETCH(QVariantList, expected);
    m_peer->setReply(200, reply);
    auto *thread = new OperateFileThread("safebox/photos/a.jpg", "docs/2020", move, 0);
    // The signal is picked by its argument types. The three values are the move flag, success, and
    // then either the id or the error text.
    const QVariantList got = runFor(thread, qOverload<bool, bool, QString>(&OperateFileThread::OnOperateFileResultSignal));
    QCOMPARE(got, expected);
    const QJsonObject params = envelope(request()).value("params").toObject();
    QCOMPARE(params.value("cmd").toString(), QString(move ? "move" : "copy"));
    // Source and target both change to backslashes, so "docs/2020" must arrive as docs\2020.
    QCOMPARE(params.value("path").toString(), QStringLiteral("safebox\\photos\\a.jpg"));
    QCOMPARE(params.value("todir").toString(), QStringLiteral("docs\\2020"));
    // The space after the colon is part of the check, so a body written as compact JSON would fail
    // here even with the same content.
    QVERIFY(rawBody(request()).contains(R"("todir": "docs\\2020")"));
}

void FileOpsPeerTest::share_data()
{
    QTest::addColumn<QString>("cmd");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QByteArray>("params");
    QTest::addColumn<QVariantList>("expected");
    // These are local paths and keep their forward slashes. With an empty name the "name" key is
    // left out altogether.
    QTest::newRow("two files, no name")
        << "add" << QString() << QByteArray(R"({"result":true})")
        << QByteArray(R"({"cmd":"add","path":["/home/u/a.txt","/home/u/b c.txt"]})") << QVariantList{true};
    QTest::newRow("add with a name")
        << "add" << "docs" << QByteArray(R"({"result":true})")
        << QByteArray(R"({"cmd":"add","path":["/home/u/a.txt","/home/u/b c.txt"],"name":"docs"})")
        << QVariantList{true};
    // A name is passed to the thread, but the expected parameters have none because the command is
    // not "add".
    QTest::newRow("name only for add")
        << "del" << "docs" << QByteArray(R"({"result":true})")
        << QByteArray(R"({"cmd":"del","path":["/home/u/a.txt","/home/u/b c.txt"]})") << QVariantList{true};
    // Sharing has its own text for -40005, where rename reports the shorter one for the same code.
    // The next row shows that another code keeps its usual text.
    QTest::newRow("already shared")
        << "add" << QString() << QByteArray(R"({"result":false,"error":{"code":-40005}})")
        << QByteArray(R"({"cmd":"add","path":["/home/u/a.txt","/home/u/b c.txt"]})")
        << QVariantList{-40005, "共享文件/文件夹已经存在。"};
    QTest::newRow("other refusal")
        << "add" << QString() << QByteArray(R"({"result":false,"error":{"code":-40004}})")
        << QByteArray(R"({"cmd":"add","path":["/home/u/a.txt","/home/u/b c.txt"]})")
        << QVariantList{-40004, "不存在"};
    // Without a reply there is no code to report, so it stays 0 and the text is the general one
    // for sharing.
    QTest::newRow("empty reply")
        << "add" << QString() << QByteArray()
        << QByteArray(R"({"cmd":"add","path":["/home/u/a.txt","/home/u/b c.txt"]})")
        << QVariantList{0, "操作分享文件失败"};
}

void FileOpsPeerTest::share()
{
    QFETCH(QString, cmd);
    QFETCH(QString, name);
    QFETCH(QByteArray, reply);
    QFETCH(QByteArray, params);
    QFETCH(QVariantList, expected);
    m_peer->setReply(200, reply);
    auto *thread = new OperateShareListThread(cmd, {"/home/u/a.txt", "/home/u/b c.txt"}, name);
    // No error flag is needed: success gives the single value true, an error gives a code and a
    // text, so the lists cannot be confused.
    QCOMPARE(runFor(thread, &OperateShareListThread::myfinished), expected);
    QVERIFY(request().startsWith("POST /nexum/v1/sys HTTP/1.1\r\n"));
    QCOMPARE(envelope(request()).value("method").toString(), QStringLiteral("share"));
    QCOMPARE(envelope(request()).value("params").toObject(), QJsonDocument::fromJson(params).object());
}

void FileOpsPeerTest::backupClients_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QStringList>("expected");
    // The entry for all devices comes first in each result, even when the server names no client.
    // Its parts are uuid, client and display name, and the client is empty.
    const QString all = QStringLiteral("all||所有设备");
    QTest::newRow("no clients") << QByteArray(R"({"result":true,"data":[]})") << QStringList{all};
    // Data of the wrong type is treated like an empty list and not as an error.
    QTest::newRow("data not an array") << QByteArray(R"({"result":true,"data":{"uuid":"u"}})") << QStringList{all};
    // Six entries go in and three come out after the "all" entry. u3 is dropped for its empty
    // display name, the fourth for its missing uuid and "junk" for not being an object. u4 stays
    // although it has no client, and a udelete of 1 adds " 已注销" to the name.
    QTest::newRow("clients in reply order")
        << QByteArray(R"({"result":true,"data":[
               {"uuid":"u1","client":"win","display_name":"书房","udelete":0},
               {"uuid":"u2","client":"ios","display_name":"手机","udelete":1},
               {"uuid":"u3","client":"win","display_name":""},
               {"client":"win","display_name":"无名"},
               {"uuid":"u4","display_name":"旧","udelete":1},
               "junk"]})")
        << QStringList{all, "u1|win|书房", "u2|ios|手机 已注销", "u4||旧 已注销"};
}

void FileOpsPeerTest::backupClients()
{
    QFETCH(QByteArray, reply);
    QFETCH(QStringList, expected);
    m_peer->setReply(200, reply);
    const QVariantList got = runFor(new BakUserListThread, &BakUserListThread::myfinished);
    QStringList clients;
    // If the thread reported an error instead, this conversion gives an empty list, which fails
    // the comparison below because each row expects at least the "all" entry.
    for (const QuorixPC::UuidnameInfo &info : got.value(0).value<QuorixPC::UuidnameInfoList>()) {
        QVERIFY(!info.flag);
        clients << info.uuid + '|' + info.client + '|' + info.displayName;
    }
    QCOMPARE(clients, expected);
    QVERIFY(request().startsWith("POST /nexum/v1/backup HTTP/1.1\r\n"));
    // The params object must be sent even though it is empty.
    QCOMPARE(envelope(request()), json(R"({"method":"list","session":"tok","params":{}})"));
}

QTEST_GUILESS_MAIN(FileOpsPeerTest)
#include "tst_fileops_peer.moc"
