// The transfer and backup stores on files that take no write (each bound read-only onto itself,
// so SQLite opens it read-only beside a folder it may still use): opening them tells the user
// once, through the same road as every other store notice, and an upload still runs to its end
// against the box double. Needs root for the mounts.
#include "QueueFixture.h"

#include "BakDB.h"
#include "ReadOnlyFile.h"
#include "StoreNotices.h"
#include "TaskId.h"

#include <QSignalSpy>

#include <unistd.h>

using namespace queue_test;
using namespace transfers_test;

class ReadOnlyStoresTest : public QObject, public ControllerFixture
{
    Q_OBJECT

private slots:
    void initTestCase() { startBox(); }
    void cleanup();
    void writableStoresSayNothing();
    void readOnlyStoresAreToldOnceAndTransfersRun();

private:
    QString local(const QString &name) const { return m_dir.filePath(name); }
    bool openAll(const QString &key);
    void closeAll();
};

bool ReadOnlyStoresTest::openAll(const QString &key)
{
    return openStores(m_dir.path(), key)
           && BakDB::instance()->initTable(key, "708394", m_dir.path() + "/bakbase.db", "baktransfer" + key);
}

void ReadOnlyStoresTest::closeAll()
{
    TransfDB::instance()->closeDb();
    UpDirErrorDB::instance()->closeDb();
    BakDB::instance()->closeDb();
}

void ReadOnlyStoresTest::cleanup()
{
    if (m_controller)
        closeController();
    closeAll();
    StoreNotices::instance()->reset();
}

void ReadOnlyStoresTest::writableStoresSayNothing()
{
    QSignalSpy notices(StoreNotices::instance(), &StoreNotices::notice);
    QVERIFY(openAll(QStringLiteral("w1SN")));
    QCOMPARE(notices.size(), 0);
    // The check leaves nothing behind in the file.
    QVERIFY(TransfDB::instance()->execute(QStringLiteral("CREATE TABLE \"tessaro_write_check\"(x)")));
    QVERIFY(TransfDB::instance()->execute(QStringLiteral("DROP TABLE \"tessaro_write_check\"")));
}

void ReadOnlyStoresTest::readOnlyStoresAreToldOnceAndTransfersRun()
{
    if (::geteuid() != 0)
        QSKIP("needs root to bind the store files read-only");
    const QString key = QStringLiteral("r1SN");
    // The stores as an earlier session left them: made, with their tables, then closed.
    QVERIFY(openAll(key));
    closeAll();
    const QStringList files = {m_dir.path() + "/base.db", m_dir.path() + "/upbase.db", m_dir.path() + "/bakbase.db"};
    std::vector<std::unique_ptr<ReadOnlyFile>> readOnly;
    for (const QString &file : files) {
        readOnly.push_back(std::make_unique<ReadOnlyFile>(file));
        QVERIFY2(readOnly.back()->ready(), qPrintable(file));
    }

    QSignalSpy notices(StoreNotices::instance(), &StoreNotices::notice);
    QVERIFY(openAll(key));
    QCOMPARE(notices.size(), 1);
    const QString text = notices.first().at(1).toString();
    QVERIFY2(text.contains(files.first()), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("没有写入权限")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("记录将不会被保存")), qPrintable(text));
    // A second sign-in in the same run does not tell it again.
    closeAll();
    QVERIFY(openAll(key));
    QCOMPARE(notices.size(), 1);

    // An upload runs to its end; nothing of it is recorded.
    newController();
    const QByteArray bytes = randomBytes(kChunk + 4321, 87);
    const QString file = local(QStringLiteral("kept.bin"));
    QVERIFY(writeFile(file, bytes));
    const QString remote = QStringLiteral("share/ro/kept.bin");
    const QString id = transferTaskId(file, remote);
    QVERIFY(m_controller->addUploadTask(task(0, file, remote, 0, bytes.size()), true));
    QTRY_VERIFY_WITH_TIMEOUT(m_log->has("itemfinished " + id + " 0"), 30000);
    QVERIFY(m_log->has("uploaddone " + remote));
    QVERIFY(m_box.boxFile(remote) == bytes);
    QVERIFY(!TransfDB::instance()->contains(id));
    QCOMPARE(notices.size(), 1);
    closeController();
    closeAll();
}

QTEST_GUILESS_MAIN(ReadOnlyStoresTest)
#include "tst_ReadOnlyStores.moc"
