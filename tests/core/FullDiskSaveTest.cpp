// The client's folder on a small disk of its own that fills to its last byte: every file the
// client replaces through a temporary file keeps its previous bytes when the new ones do not fit,
// and what was saved before the disk filled (settings, transfer and backup rows) is all there
// after the room comes back and the client starts again. Needs root for the mount.
#include "BakDB.h"
#include "ClientFolders.h"
#include "GeneratedClientId.h"
#include "GlobalConfig.h"
#include "IconLoaderThread.h"
#include "OpenCVTool.h"
#include "SmallDisk.h"
#include "StartRequest.h"
#include "ThumbnailCache.h"
#include "ThumbnailThread.h"
#include "TransfDB.h"
#include "XdgAutostart.h"
#include "boxsim/BoxSim.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <curl/curl.h>
#include <unistd.h>

#include <memory>

using QuorixPC::UserConfig;

namespace {

constexpr qint64 kDiskBytes = 8 * 1024 * 1024;

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Every entry of a folder but the disk's own filler, so that a temporary file left behind shows.
QStringList entriesOf(const QString &folder)
{
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.removeAll(QStringLiteral(".filler"));
    return names;
}

UserConfig makeUser(const QString &name, const QString &sn)
{
    UserConfig u;
    u.userName = name;
    u.uid = name + QStringLiteral("-uid");
    u.device.sn = sn;
    u.device.sid = sn + QStringLiteral("-sid");
    u.device.domain = QStringLiteral("rdv.example");
    u.session = QStringLiteral("session-of-") + name;
    u.refreshToken = QStringLiteral("refresh-of-") + name;
    u.bakMaxSize = 7;
    u.fileExtList = QStringList{QStringLiteral("tmp"), QStringLiteral("iso")};
    return u;
}

QByteArray pngBytes(int width, int height, QRgb colour)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QStringList transferRow(int i)
{
    QStringList row;
    for (int column = 0; column < TransfDB::kColumns; ++column)
        row << QStringLiteral("v%1-%2").arg(column).arg(i);
    row[TransfDB::Id] = QStringLiteral("task-%1").arg(i);
    row[TransfDB::History] = i % 2 ? QStringLiteral("1") : QStringLiteral("0");
    return row;
}

QStringList backupRow(int i)
{
    return {QStringLiteral("file-%1").arg(i), "001", QStringLiteral("a%1.txt").arg(i), QStringLiteral("/src/a%1.txt").arg(i),
            QStringLiteral("backup/U/备份/src/a%1.txt").arg(i), "0", "10", "0", "1", "1", "1", "", "100",
            QString::number(1700000000 + i), "p1"};
}

// The settings a person has after some use: two accounts, the last user, options off their defaults.
void fillSettings(GlobalConfig &cfg)
{
    cfg.userList = {makeUser(QStringLiteral("alice"), QStringLiteral("SN1")), makeUser(QStringLiteral("bob"), QStringLiteral("SN2"))};
    cfg.currentUser = cfg.userList.at(0);
    cfg.lastUser = QStringLiteral("alice");
    cfg.lastSN = QStringLiteral("SN1");
    cfg.showMode = 1;
    cfg.isShowTray = false;
    cfg.isAutoRun = false;
    cfg.isPrintDebug = true;
    cfg.sortTypeOne = 2;
    cfg.sortTypeTwo = 1;
    cfg.isFirstUse = false;
    cfg.isFirstUseMini = false;
    cfg.appUpdateVersion = QStringLiteral("1.0.0.9");
    cfg.appUpdateHour = 5;
    cfg.showRedDotVersion = QStringLiteral("1.0.0.8");
}

enum class Writer { AutostartEntry, ClientId, PictureOutput, Thumbnail, ScaledThumbnail, RawPreview, RawThumbnail };

} // namespace

Q_DECLARE_METATYPE(Writer)

class FullDiskSaveTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void settingsAndStoresSurviveAFullDisk();
    void writerKeepsThePreviousFile_data();
    void writerKeepsThePreviousFile();

private:
    // Runs the writer of the row once; the path it replaces in *target.
    void runWriter(Writer writer, QString *target);
    static QuorixPC::FileInfo previewFile(const QString &name = QStringLiteral("p.png"));

    QTemporaryDir m_dir;
    std::unique_ptr<SmallDisk> m_disk;
    std::unique_ptr<boxsim::BoxSim> m_box;
    QString m_clientId;
};

void FullDiskSaveTest::initTestCase()
{
    if (::geteuid() != 0)
        QSKIP("the client's folder goes on a tmpfs of the test's own, and mounting one needs root");
    QVERIFY(m_dir.isValid());
    curl_global_init(CURL_GLOBAL_ALL);
    // The client's folder and its autostart folder both live on the small disk.
    qputenv("XDG_CACHE_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("cache"))));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("cache/TessaroApp/config"))));
}

void FullDiskSaveTest::cleanupTestCase()
{
    curl_global_cleanup();
}

void FullDiskSaveTest::init()
{
    m_disk = std::make_unique<SmallDisk>(m_dir.filePath(QStringLiteral("cache/TessaroApp")), kDiskBytes);
    QVERIFY2(m_disk->available(), "the tmpfs could not be mounted");
    QCOMPARE(ClientFolders::basePath(), m_dir.filePath(QStringLiteral("cache/TessaroApp")));
    QVERIFY(ClientFolders::ensureBase());
}

void FullDiskSaveTest::cleanup()
{
    TransfDB::instance()->closeDb();
    BakDB::instance()->closeDb();
    m_box.reset();
    // Unmounted whatever the test's outcome.
    m_disk.reset();
}

void FullDiskSaveTest::settingsAndStoresSurviveAFullDisk()
{
    const QString config = ClientFolders::configPath();
    {
        GlobalConfig cfg;
        cfg.initWithPath(config);
        fillSettings(cfg);
        QVERIFY(cfg.save());
        // A second save: the first one's file becomes the last good copy.
        QVERIFY(cfg.save());
    }
    QVERIFY(TransfDB::instance()->openForSession(QStringLiteral("u1"), QStringLiteral("SN1")));
    QVERIFY(BakDB::instance()->openForSession(QStringLiteral("u1"), QStringLiteral("SN1")));
    for (int i = 0; i < 100; ++i) {
        QVERIFY(TransfDB::instance()->insertRow(transferRow(i)));
        QVERIFY(BakDB::instance()->insertRecord(backupRow(i)));
    }
    TransfDB::instance()->flush();
    BakDB::instance()->flush();
    const QByteArray saved = readAll(config);
    QVERIFY(!saved.isEmpty());
    const QStringList before = entriesOf(ClientFolders::basePath());

    QVERIFY(m_disk->fill(0));
    QCOMPARE(m_disk->free(), qint64(0));
    {
        // Every road that saves: a token refresh, a sign-in of another account, a sign-out.
        GlobalConfig cfg;
        cfg.initWithPath(config);
        QCOMPARE(cfg.userList.size(), 2);
        cfg.currentUser.session = QStringLiteral("refreshed-session");
        QVERIFY(!cfg.save());
        QCOMPARE(readAll(config), saved);
        cfg.userList.append(makeUser(QStringLiteral("carol"), QStringLiteral("SN3")));
        cfg.lastUser = QStringLiteral("carol");
        QVERIFY(!cfg.save());
        cfg.clearSession();
        QCOMPARE(readAll(config), saved);
    }
    // The stores are written on too while nothing fits; whether SQLite finds room for some of
    // these in pages it holds does not matter, the rows before must stay.
    for (int i = 100; i < 400; ++i) {
        QStringList row = transferRow(i);
        row[TransfDB::StatusText] = QString(2000, QLatin1Char('x'));
        TransfDB::instance()->insertRow(row);
        BakDB::instance()->insertRecord(backupRow(i));
    }
    TransfDB::instance()->flush();
    BakDB::instance()->flush();
    TransfDB::instance()->closeDb();
    BakDB::instance()->closeDb();
    QCOMPARE(readAll(config), saved);
    // No temporary file is left in the client's folder by the failed saves.
    QCOMPARE(entriesOf(ClientFolders::basePath()), before);

    // The room comes back, and the client starts again.
    m_disk->clear();
    GlobalConfig restarted;
    restarted.initWithPath(config);
    GlobalConfig expected;
    fillSettings(expected);
    QCOMPARE(restarted.userList.size(), 2);
    for (int i = 0; i < 2; ++i) {
        const UserConfig &got = restarted.userList.at(i);
        const UserConfig &want = expected.userList.at(i);
        QCOMPARE(got.userName, want.userName);
        QCOMPARE(got.uid, want.uid);
        QCOMPARE(got.device.sn, want.device.sn);
        QCOMPARE(got.device.sid, want.device.sid);
        QCOMPARE(got.session, want.session);
        QCOMPARE(got.refreshToken, want.refreshToken);
        QCOMPARE(got.bakMaxSize, want.bakMaxSize);
        QCOMPARE(got.fileExtList, want.fileExtList);
    }
    QCOMPARE(restarted.lastUser, QStringLiteral("alice"));
    QCOMPARE(restarted.lastSN, QStringLiteral("SN1"));
    QCOMPARE(restarted.currentUser.userName, QStringLiteral("alice"));
    QCOMPARE(restarted.currentUser.session, expected.userList.at(0).session);
    QCOMPARE(restarted.showMode, expected.showMode);
    QCOMPARE(restarted.isShowTray, expected.isShowTray);
    QCOMPARE(restarted.isAutoRun, expected.isAutoRun);
    QCOMPARE(restarted.isPrintDebug, expected.isPrintDebug);
    QCOMPARE(restarted.sortTypeOne, expected.sortTypeOne);
    QCOMPARE(restarted.sortTypeTwo, expected.sortTypeTwo);
    QCOMPARE(restarted.isFirstUse, expected.isFirstUse);
    QCOMPARE(restarted.isFirstUseMini, expected.isFirstUseMini);
    QCOMPARE(restarted.appUpdateVersion, expected.appUpdateVersion);
    QCOMPARE(restarted.appUpdateHour, expected.appUpdateHour);
    QCOMPARE(restarted.showRedDotVersion, expected.showRedDotVersion);
    QVERIFY(!QFile::exists(config + QStringLiteral(".bad")));

    QVERIFY(TransfDB::instance()->openForSession(QStringLiteral("u1"), QStringLiteral("SN1")));
    QVERIFY(BakDB::instance()->openForSession(QStringLiteral("u1"), QStringLiteral("SN1")));
    for (int i = 0; i < 100; ++i) {
        QStringList row;
        TransfDB::instance()->selectRow(QStringLiteral("task-%1").arg(i), row);
        QCOMPARE(row, transferRow(i));
        QStringList record;
        BakDB::instance()->getRecord(record, QStringLiteral("file-%1").arg(i));
        QCOMPARE(record, backupRow(i));
    }
    // The store takes new rows again.
    QVERIFY(TransfDB::instance()->insertRow(transferRow(1000)));
    QVERIFY(BakDB::instance()->insertRecord(backupRow(1000)));
}

void FullDiskSaveTest::writerKeepsThePreviousFile_data()
{
    QTest::addColumn<Writer>("writer");
    QTest::addColumn<QByteArray>("previous");
    // Empty: the writer makes a file only where none is; a full disk must leave nothing behind.
    QTest::newRow("autostart entry") << Writer::AutostartEntry << QByteArray("[Desktop Entry]\nName=old\n");
    QTest::newRow("client id") << Writer::ClientId << QByteArray("not an id\n");
    QTest::newRow("picture tool output") << Writer::PictureOutput << pngBytes(8, 8, qRgb(1, 2, 3));
    QTest::newRow("thumbnail") << Writer::Thumbnail << pngBytes(8, 8, qRgb(4, 5, 6));
    QTest::newRow("scaled thumbnail") << Writer::ScaledThumbnail << pngBytes(8, 8, qRgb(7, 8, 9));
    QTest::newRow("raw preview of a box picture") << Writer::RawPreview << QByteArray();
    QTest::newRow("raw picture of a time-line thumbnail") << Writer::RawThumbnail << QByteArray();
}

QuorixPC::FileInfo FullDiskSaveTest::previewFile(const QString &name)
{
    QuorixPC::FileInfo f;
    f.path = QStringLiteral("share/") + name;
    f.name = name;
    f.size = 4096;
    f.displayTime = 1700000000;
    return f;
}

void FullDiskSaveTest::runWriter(Writer writer, QString *target)
{
    const QString source = m_dir.filePath(QStringLiteral("source.png"));
    if (!QFile::exists(source))
        QVERIFY(writeFile(source, pngBytes(300, 200, qRgb(200, 30, 90))));
    switch (writer) {
    case Writer::AutostartEntry:
        *target = XdgAutostart::entryPath(XdgAutostart::clientEntryName());
        XdgAutostart::write(XdgAutostart::clientEntryName(), QStringLiteral("Tessaro(客户端)"),
                            QStringLiteral("/opt/tessaro/TessaroApp"), {QStringLiteral("hide")},
                            QStringLiteral("/opt/tessaro"), QStringLiteral("new"));
        break;
    case Writer::ClientId:
        *target = m_disk->path(QStringLiteral("client.id"));
        m_clientId = GeneratedClientId::readOrCreate(*target);
        break;
    case Writer::PictureOutput:
        *target = m_disk->path(QStringLiteral("picture.png"));
        OpenCVTool::MakeThumbnailFile(source, *target, 120, 90);
        break;
    case Writer::Thumbnail:
        *target = m_disk->path(QStringLiteral("thumb.png"));
        MakeThumbnail(source, *target, 120, 90, false);
        break;
    case Writer::ScaledThumbnail:
        *target = m_disk->path(QStringLiteral("scaled.png"));
        MakeScaledThumbnail(source, *target, false, 120, 90);
        break;
    case Writer::RawPreview: {
        *target = GetTempThumbnailCachePath(previewFile());
        auto *loader = new IconLoaderThread({previewFile()}, 1);
        QSignalSpy destroyed(loader, &QObject::destroyed);
        startRequest(loader, this);
        QVERIFY(destroyed.wait(30000));
        break;
    }
    case Writer::RawThumbnail: {
        *target = GetTempThumbnailCachePath(previewFile());
        // The thread reports only what it made; a second picture whose raw file is there already
        // is always reported, and it comes after the first, so its report ends the run.
        const QuorixPC::FileInfo after = previewFile(QStringLiteral("s.png"));
        QStringList reported;
        ThumbnailThread thread;
        connect(&thread, &ThumbnailThread::OnIconUpdate, this,
                [&reported](const QVariant &files) {
                    for (const QuorixPC::FileInfo &f : files.value<QuorixPC::FileInfoList>())
                        reported << f.name;
                },
                Qt::QueuedConnection);
        thread.startThread();
        thread.addTasks({previewFile(), after}, 1);
        QTRY_VERIFY_WITH_TIMEOUT(reported.contains(after.name), 30000);
        thread.stop();
        QVERIFY(thread.wait(10000));
        break;
    }
    }
}

void FullDiskSaveTest::writerKeepsThePreviousFile()
{
    QFETCH(Writer, writer);
    QFETCH(QByteArray, previous);
    QVERIFY(QDir().mkpath(XdgAutostart::folder()));
    if (writer == Writer::RawPreview || writer == Writer::RawThumbnail) {
        m_box = std::make_unique<boxsim::BoxSim>();
        QVERIFY(m_box->start());
        m_box->addUser("alice", "pw");
        const boxsim::SimSession session = m_box->signIn("alice", "CAFE0000-1111-2222-3333-444455556666");
        m_box->putFile("share/p.png", pngBytes(300, 200, qRgb(10, 200, 30)).toStdString());
        m_box->putFile("share/s.png", pngBytes(30, 20, qRgb(10, 20, 230)).toStdString());
        g_config.sessionInfo.ip = QStringLiteral("127.0.0.1");
        g_config.sessionInfo.port = QString::number(m_box->port());
        g_config.sessionInfo.token = QString::fromStdString(session.accessToken);
    }
    QString target;
    runWriter(writer, &target);
    QVERIFY(!target.isEmpty());
    QFile::remove(target);
    QFile::remove(GetThumbnailCachePath(previewFile()));
    // Reported only when it has no thumbnail (see runWriter); removed while there is room, since
    // a removal on the full disk would give its room to the writer under test.
    QFile::remove(GetThumbnailCachePath(previewFile(QStringLiteral("s.png"))));
    if (!previous.isEmpty())
        QVERIFY(writeFile(target, previous));
    const QString folder = QFileInfo(target).absolutePath();
    const QStringList before = entriesOf(folder);

    QVERIFY(m_disk->fill(0));
    QCOMPARE(m_disk->free(), qint64(0));
    runWriter(writer, &target);
    if (previous.isEmpty())
        QVERIFY2(!QFile::exists(target), "a cut file took the name");
    else
        QCOMPARE(readAll(target), previous);
    QCOMPARE(entriesOf(folder), before);

    // With room again the same writer replaces the file.
    m_disk->clear();
    runWriter(writer, &target);
    const QByteArray now = readAll(target);
    QVERIFY(!now.isEmpty());
    QVERIFY(now != previous);
    if (writer == Writer::ClientId)
        QCOMPARE(now.trimmed(), m_clientId.toLatin1());
    if (writer == Writer::PictureOutput || writer == Writer::Thumbnail || writer == Writer::ScaledThumbnail)
        QVERIFY(!QImage::fromData(now).isNull());
    if (writer == Writer::RawPreview || writer == Writer::RawThumbnail) {
        QVERIFY(!QImage::fromData(now).isNull());
        QVERIFY(QFile::exists(GetThumbnailCachePath(previewFile())));
    }
}

QTEST_GUILESS_MAIN(FullDiskSaveTest)

#include "FullDiskSaveTest.moc"
