/*
 * Checks the value records that the client passes between its parts: equality, defaults, copying,
 * the texts derived from their fields, and delivery by signal from one thread to another. Most
 * tests fill a record in place and compare the result, with data rows for the text functions. The
 * last test joins Emitter, moved to a worker thread, to Receiver, which stays in the test's
 * thread. It relies on registerMetaTypes(), since string-based connections carry their argument
 * types by name.
 */
#include "FileRecords.h"
#include "GlobalConfig.h"
#include "ListRecords.h"
#include "MetaTypes.h"
#include "SessionRecords.h"

#include <QSignalSpy>
#include <QThread>
#include <QtTest>

using namespace QuorixPC;

// Emits the records from a worker thread, as the request threads do.
class Emitter : public QObject
{
    Q_OBJECT
signals:
    void files(QuorixPC::FileInfoList list);
    void device(QuorixPC::DevInfo dev);
    void clients(QuorixPC::UuidnameInfoList list);
    void variant(QVariant value);
    void state(TransferState s);
};

// Keeps the latest value of each signal. It is never moved to the worker, so queued slots run in
// the test's thread and the fields need no lock.
class Receiver : public QObject
{
    Q_OBJECT
public:
    FileInfoList files;
    DevInfo dev;
    UuidnameInfoList clients;
    QVariant value;
    TransferState state = Empty;
    // Written by onFiles() only, and null until a list has arrived.
    QThread *seenOn = nullptr;
public slots:
    void onFiles(QuorixPC::FileInfoList l) { files = l; seenOn = QThread::currentThread(); }
    void onDevice(QuorixPC::DevInfo d) { dev = d; }
    void onClients(QuorixPC::UuidnameInfoList l) { clients = l; }
    void onVariant(QVariant v) { value = v; }
    void onState(TransferState s) { state = s; }
};

class RecordsTest : public QObject
{
    Q_OBJECT
private slots:
    // Two configs are equal when user name and device sn match. Differences in session, refresh
    // token, backup size limit and extension list leave them equal, while "alice" and "Alice"
    // differ because case counts.
    void userConfigEquality()
    {
        UserConfig a;
        a.userName = QStringLiteral("alice");
        a.device.sn = QStringLiteral("SN1");
        UserConfig b = a;
        b.session = QStringLiteral("other");
        b.refreshToken = QStringLiteral("x");
        b.bakMaxSize = 9;
        b.fileExtList = QStringList{QStringLiteral("tmp")};
        QVERIFY(a == b);
        UserConfig c = a;
        c.device.sn = QStringLiteral("SN2");
        QVERIFY(a != c);
        UserConfig d = a;
        d.userName = QStringLiteral("Alice");
        QVERIFY(a != d);
    }

    void defaults()
    {
        const UserConfig u;
        QCOMPARE(u.joinPlan, true);
        QCOMPARE(u.overwriting, true);
        QCOMPARE(u.isContinue, false);
        QCOMPARE(u.bakMaxSize, 0);
        const GlobalConfig cfg;
        // A bare UserConfig starts with isContinue false, but the one inside GlobalConfig starts
        // with true.
        QCOMPARE(cfg.currentUser.isContinue, true);
        // The client list is never empty at the start: it holds one "all" entry.
        QCOMPARE(cfg.backupClients.size(), 1);
        QCOMPARE(cfg.backupClients.first().uuid, QStringLiteral("all"));
        QCOMPARE(cfg.backupClients.first().displayName, QStringLiteral("所有设备"));
        QCOMPARE(cfg.backupClients.first().flag, false);
        QCOMPARE(cfg.backupClients.first().client, QString());
        QCOMPARE(cfg.fileType, QStringLiteral("docall"));
        QCOMPARE(cfg.appUpdateHour, 24);
        QCOMPARE(cfg.isOnline, false);
    }

    void copiesAreDeep()
    {
        DevInfo dev;
        dev.sn = QStringLiteral("SN");
        dev.m2m.sid = QStringLiteral("sid-1");
        DevInfo copy = dev;
        dev.m2m.sid = QStringLiteral("changed");
        QCOMPARE(copy.m2m.sid, QStringLiteral("sid-1"));

        SessionInfo s;
        s.device.sn = QStringLiteral("old");
        s.device.m2m.domain = QStringLiteral("old-domain");
        SessionInfo other;
        other.device.sn = QStringLiteral("new");
        // Assignment must replace the nested m2m as well. The domain was left empty in the source,
        // so "old-domain" has to vanish rather than survive a partial copy.
        s = other;
        QCOMPARE(s.device.sn, QStringLiteral("new"));
        QCOMPARE(s.device.m2m.domain, QString());
    }

    // The suffix is the lower-cased text after the last dot, so "a.tar.GZ" gives "gz". A leading
    // dot counts like any other, and no dot or nothing after it gives an empty string.
    void suffix_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("suffix");
        QTest::newRow("upper") << "photo.JPG" << "jpg";
        QTest::newRow("dotfile") << ".profile" << "profile";
        QTest::newRow("none") << "README" << "";
        QTest::newRow("trailing dot") << "name." << "";
        QTest::newRow("two dots") << "a.tar.GZ" << "gz";
    }
    void suffix()
    {
        QFETCH(QString, name);
        QFETCH(QString, suffix);
        FileInfo f;
        f.name = name;
        QCOMPARE(f.suffix(), suffix);
    }

    // A parent keeps its closing slash, and a path with no parent gives an empty string. The root
    // is its own parent.
    void parentPath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("parent");
        QTest::newRow("file") << "backup/a/b.txt" << "backup/a/";
        QTest::newRow("folder") << "backup/a/" << "backup/";
        QTest::newRow("slash") << "/" << "/";
        QTest::newRow("no slash") << "name" << "";
        // Both closing slashes have to go before the cut. Dropping just one would leave "backup/"
        // and give that as the parent.
        QTest::newRow("two trailing") << "backup//" << "";
        QTest::newRow("one trailing") << "backup/" << "";
        QTest::newRow("root child") << "/a" << "/";
    }
    void parentPath()
    {
        QFETCH(QString, path);
        QFETCH(QString, parent);
        FileInfo f;
        f.path = path;
        QCOMPARE(f.parentPath(), parent);
    }

    // Hours appear only from one hour up and days only from one day up, the day without padding.
    // 90061 is 86400 + 3600 + 60 + 1, hence "1:01:01:01".
    void durationText_data()
    {
        QTest::addColumn<int>("duration");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << 0 << "00:00";
        QTest::newRow("75") << 75 << "01:15";
        QTest::newRow("3725") << 3725 << "01:02:05";
        QTest::newRow("90061") << 90061 << "1:01:01:01";
        QTest::newRow("a day") << 86400 << "1:00:00:00";
    }
    void durationText()
    {
        QFETCH(int, duration);
        QFETCH(QString, text);
        FileInfo f;
        f.duration = duration;
        QCOMPARE(f.durationText(), text);
    }

    // Asking for the text also changes the record: a duration of -1 is written back as 0, so the
    // field is checked after the call.
    void durationMinusOneResetsRecord()
    {
        FileInfo f;
        f.duration = -1;
        QCOMPARE(f.durationText(), QStringLiteral("00:00"));
        QCOMPARE(f.duration, 0);
    }

    void toDateTimeTruncates()
    {
        FileInfo f;
        // The fraction is dropped; rounding would give 1600000001.
        f.displayTime = 1600000000.9;
        QCOMPARE(f.toDateTime().toSecsSinceEpoch(), qint64(1600000000));
        QCOMPARE(f.toDateTime().timeSpec(), Qt::LocalTime);
    }

    void metaTypeNames()
    {
        registerMetaTypes();
        // Names must match the spelling used in the SIGNAL and SLOT strings, because the lookup is
        // by text and an unregistered name yields UnknownType.
        const char *names[] = {"QuorixPC::DevInfo", "QuorixPC::UuidnameInfoList", "QuorixPC::FileInfo",
                               "QuorixPC::FileInfoList", "QuorixPC::TransfFileInfo", "QuorixPC::TransfFileInfoList",
                               "QuorixPC::BakFileInfo", "QuorixPC::ClientSafeboxInfo", "QuorixPC::ClientSafeboxList",
                               "QuorixPC::ServerUserList", "QuorixPC::BackupMsgInfo", "QuorixPC::BackupMsgInfoList",
                               "QuorixPC::SpaceTaskInfoList", "QuorixPC::UserDeviceInfoList", "TransferState",
                               "QVariant"};
        for (const char *name : names)
            QVERIFY2(QMetaType::type(name) != QMetaType::UnknownType, name);
        // The name and the C++ type must lead to one id, or a value packed under one would not be
        // recognised under the other.
        QCOMPARE(QMetaType::type("QuorixPC::FileInfoList"), qMetaTypeId<FileInfoList>());
    }

    void queuedAcrossThreads()
    {
        // Must come before the signals are emitted: Qt cannot queue an argument whose type it does
        // not know.
        registerMetaTypes();
        QThread worker;
        Emitter emitter;
        emitter.moveToThread(&worker);
        Receiver receiver;
        // String-based connections, as the windows use them.
        QVERIFY(connect(&emitter, SIGNAL(files(QuorixPC::FileInfoList)), &receiver, SLOT(onFiles(QuorixPC::FileInfoList))));
        QVERIFY(connect(&emitter, SIGNAL(device(QuorixPC::DevInfo)), &receiver, SLOT(onDevice(QuorixPC::DevInfo))));
        QVERIFY(connect(&emitter, SIGNAL(clients(QuorixPC::UuidnameInfoList)), &receiver,
                        SLOT(onClients(QuorixPC::UuidnameInfoList))));
        QVERIFY(connect(&emitter, SIGNAL(variant(QVariant)), &receiver, SLOT(onVariant(QVariant))));
        QVERIFY(connect(&emitter, SIGNAL(state(TransferState)), &receiver, SLOT(onState(TransferState))));
        worker.start();

        FileInfoList list;
        for (int i = 0; i < 3; ++i) {
            FileInfo f;
            f.id = i;
            f.name = QStringLiteral("文件%1.txt").arg(i);
            f.size = 1024.0 * i;
            // Only the last entry is a folder and only the middle one is selected, so a mix-up of
            // entries or flags would show.
            f.dir = i == 2;
            f.selected = i == 1;
            list.append(f);
        }
        DevInfo dev;
        dev.sn = QStringLiteral("SN9");
        dev.m2m.sid = QStringLiteral("sid9");
        UuidnameInfoList clients{UuidnameInfo(QStringLiteral("all"), QStringLiteral("所有设备"), false)};
        BakFileInfo bak;
        bak.fileName = QStringLiteral("a.txt");
        bak.size = 77;

        // The emitter lives in the worker, so this call is queued and the lambda runs there. It
        // captures the records by reference, so they must stay alive and unchanged until the
        // worker has finished.
        QMetaObject::invokeMethod(&emitter, [&] {
            emit emitter.files(list);
            emit emitter.device(dev);
            emit emitter.clients(clients);
            emit emitter.variant(QVariant::fromValue(bak));
            // Emitted last on purpose. Events posted from one thread to one receiver keep their
            // order, so once the state arrives the four earlier values have arrived too.
            emit emitter.state(SomeRunning);
        });
        QTRY_COMPARE(receiver.state, SomeRunning);
        // The thread has to be stopped before the locals go out of scope, as destroying a running
        // QThread aborts the program.
        worker.quit();
        worker.wait();

        // Shows that the slot ran in the test's thread although the signal came from the worker.
        QCOMPARE(receiver.seenOn, QThread::currentThread());
        QCOMPARE(receiver.files.size(), 3);
        QCOMPARE(receiver.files.at(0).name, QStringLiteral("文件0.txt"));
        QCOMPARE(receiver.files.at(1).selected, true);
        QCOMPARE(receiver.files.at(2).dir, true);
        QCOMPARE(receiver.files.at(2).size, 2048.0);
        QCOMPARE(receiver.dev.m2m.sid, QStringLiteral("sid9"));
        QCOMPARE(receiver.clients.size(), 1);
        QCOMPARE(receiver.value.value<BakFileInfo>().size, qint64(77));
    }
};

// No widgets are used here, so a core application is enough; it still provides the event loop that
// queued delivery needs.
QTEST_GUILESS_MAIN(RecordsTest)
#include "RecordsTest.moc"
