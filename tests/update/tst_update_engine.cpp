// The update check, download, package check and installer start against the double's update
// server over HTTPS with the test CA.
#include "AppDownloadThread.h"
#include "AppUpdateThread.h"
#include "AppUpdateThread2.h"
#include "ClientFolders.h"
#include "LaunchUpdateInstaller.h"
#include "OnUpdateLibraryEvent.h"
#include "PruneUpdateFolder.h"
#include "UpdateSetup.h"
#include "UpdateTestKit.h"
#include "VerifyUpdatePackage.h"
#include "libUpcast.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QtTest>

#include <unistd.h>

using namespace updatekit;

namespace {

// Points at the double on main's stack. It is set before qExec and read without a null check, so
// nothing in this file may use it from a static initialiser.
boxsim::BoxSim *g_sim = nullptr;

// The same size and seed give the same bytes, so a failing run can be repeated. Tests that need
// two packages of equal length but different digests change the seed, such as 11 and 12.
QByteArray randomBytes(int size, quint32 seed)
{
    QRandomGenerator generator(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char(generator.bounded(256));
    return bytes;
}

// Gives 32 lowercase hex digits. With ".run" added, this is the file name the tests expect a
// package to have on disk, whatever it is called on the server.
QString md5Of(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

// The launch tests need a package the system can really start, so they publish the bytes of this
// built program instead of random ones.
QByteArray helperProgram()
{
    return readAll(QStringLiteral(INSTALLER_HELPER));
}

// A forced version is reported through myforce and not downloaded by the check. Tests use that to
// leave the download to AppDownloadThread or to a direct library call.
void publish(const QString &version, const QByteArray &package, bool force = false)
{
    g_sim->setUpdate(version.toStdString(), package.toStdString(), force, "测试版本");
}

// Keeps the order of the double's log, which init() empties. Index 0 is thus the first request for
// the package in the current test or data row, and index 1 the one after it.
std::vector<boxsim::RequestRecord> packageRequests()
{
    std::vector<boxsim::RequestRecord> out;
    for (const auto &r : g_sim->requests()) {
        if (r.path == "/brv-pc-app-update/tessaro_pc_app.run")
            out.push_back(r);
    }
    return out;
}

// The manifest the double serves, with one field replaced.
std::string manifestWith(const QString &key, const QJsonValue &value)
{
    // Starts from the manifest being served now, so publish() has to come first. insert() replaces
    // the value of a key that is already there, which leaves the other fields matching the
    // package.
    QJsonObject m = QJsonDocument::fromJson(QByteArray::fromStdString(g_sim->updateManifest())).object();
    m.insert(key, value);
    return QJsonDocument(m).toJson(QJsonDocument::Compact).toStdString();
}

// Counts of the two signals a check can end with, plus the arguments of the first one. If neither
// fired, version and path stay empty.
struct CheckResult {
    int finished = 0;
    int forced = 0;
    QString version;
    QString path;
};

// Works for a thread class whose myfinished and myforce signals carry the version and the path as
// their first two arguments. The caller gets plain values and never holds the thread.
template <typename Thread>
CheckResult check()
{
    auto *thread = new Thread;
    // The thread frees itself after it finishes, so nothing below may touch it once runToEnd()
    // returns. The results are read from the spies, which keep their own copies of the arguments.
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    QSignalSpy finished(thread, &Thread::myfinished);
    QSignalSpy forced(thread, &Thread::myforce);
    runToEnd(thread);
    QCoreApplication::processEvents();
    CheckResult r;
    r.finished = finished.count();
    r.forced = forced.count();
    // myfinished wins if both signals were recorded. The counts are returned as well, so a test
    // that expects one signal can still see the other.
    const QList<QVariant> args = r.finished ? finished.first() : r.forced ? forced.first() : QList<QVariant>();
    if (!args.isEmpty()) {
        r.version = args.at(0).toString();
        r.path = args.at(1).toString();
    }
    return r;
}

}  // namespace

// Qt Test runs the private slots in the order declared here, in one process, so the library's
// state carries over from one test to the next. A slot ending in _data fills the table for the
// test of the same name, which then runs once for each row.
class UpdateEngineTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // Has to stay the first test: it needs a process in which no manifest has been read, and the
    // checks in later tests read one.
    void launchBeforeAnyCheckIsRefused();
    // Called by Qt Test before each test and each data row, wherever it is declared.
    void init();
    void initDocumentHasTheKeys();
    void checkComparesVersions_data();
    void checkComparesVersions();
    void forcedVersionIsOnlyReported();
    void dropIsResumedWithRange();
    void rangeIgnoredAfterDropStartsOver();
    void tamperedPackageIsNeverReported_data();
    void tamperedPackageIsNeverReported();
    void libraryRefusesUnsafeSettings();
    void downloadThreadVerifiesTheFoundVersion();
    void downloadThreadReportsFailures_data();
    void downloadThreadReportsFailures();
    void secondDownloadIsRefused();
    void cancelStopsADownload();
    void progressEvents_data();
    void progressEvents();
    void pruneKeepsTheTwoNewest();
    void launchStartsTheVerifiedPackage();
    void launchRefusals_data();
    void launchRefusals();
    void failedStartsLeaveTheClientRunning();
};

// A failure here makes Qt Test skip all the tests, so a missing base folder or helper program
// shows up once and not as a string of unrelated failures.
void UpdateEngineTest::initTestCase()
{
    QVERIFY(ClientFolders::ensureBase());
    QVERIFY(QFileInfo(QStringLiteral(INSTALLER_HELPER)).isExecutable());
}

void UpdateEngineTest::launchBeforeAnyCheckIsRefused()
{
    // A file that would pass every other check, but no manifest was read in this run.
    QVERIFY(UpdateSetup::prepareLibrary());
    const QByteArray package = helperProgram();
    // The name is the digest of the file's own content, so neither name nor content gives a reason
    // to refuse it.
    const QString path = UpdateSetup::downloadFolder() + "/" + md5Of(package) + ".run";
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(package);
    file.close();
    TestHost host;
    LaunchUpdateInstaller(path, &host);
    QCOMPARE(host.quits, 0);
    // The helper runs as a separate process and writes the log on its own time. Without the pause,
    // a start that should not have happened could be missed.
    QTest::qWait(300);
    QVERIFY(!QFile::exists(UpdateSetup::upgradeLogPath()));
    // Asks the check directly, so the refusal is not just inferred from a log that did not appear.
    QVERIFY(!VerifyUpdatePackage(path));
}

// Faults, the request log, the download folder and the upgrade log are shared by all tests. A
// fault left over would hit the next row, and an old package could be taken for a fresh download.
// The published version is not reset here, so a test that runs a check publishes its own first.
void UpdateEngineTest::init()
{
    g_sim->clearFaults();
    g_sim->clearRequests();
    clearDownloadFolder();
    QFile::remove(UpdateSetup::upgradeLogPath());
}

void UpdateEngineTest::initDocumentHasTheKeys()
{
    const QJsonObject d = QJsonDocument::fromJson(UpdateSetup::initDocument()).object();
    // keys() returns the names sorted, so the expected list is alphabetical and a new key has to
    // be inserted at its sorted place.
    QCOMPARE(d.keys(), (QStringList{"appid", "autocheck", "autodownload", "breakpoint", "channel",
                                    "configaddr", "downloadpath", "version"}));
    QCOMPARE(d.value("appid").toString(), QStringLiteral("tessaro_pc_app"));
    QCOMPARE(d.value("version").toString(), QStringLiteral("1.0.0.5"));
    // The default given to toBool() is the opposite of the expected value here and in the next two
    // lines, so a missing or non-boolean field fails instead of passing by accident.
    QCOMPARE(d.value("autocheck").toBool(true), false);
    QCOMPARE(d.value("autodownload").toBool(true), false);
    QCOMPARE(d.value("breakpoint").toBool(false), true);
    QCOMPARE(d.value("channel").toString(), QStringLiteral("rc"));
    QCOMPARE(d.value("configaddr").toString(), QString::fromStdString(g_sim->updateManifestUrl()));
    QVERIFY(d.value("configaddr").toString().endsWith("/brv-pc-app-update/tessaro_pc_app.json"));
    QCOMPARE(d.value("downloadpath").toString(), ClientFolders::basePath() + "/AppUpdate/");
    // Qt's indented form.
    QVERIFY(UpdateSetup::initDocument().contains("\n    \"appid\""));
}

void UpdateEngineTest::checkComparesVersions_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<bool>("found");
    QTest::newRow("newer") << "1.0.1.0" << true;
    QTest::newRow("newer, more parts") << "1.0.0.5.1" << true;
    QTest::newRow("newer, by number not text") << "1.0.0.10" << true;
    QTest::newRow("same") << "1.0.0.5" << false;
    QTest::newRow("same, fewer parts") << "1.0.0.5.0" << false;
    QTest::newRow("older") << "1.0.0.4" << false;
    QTest::newRow("older, major") << "0.9.9.9" << false;
}

void UpdateEngineTest::checkComparesVersions()
{
    QFETCH(QString, version);
    QFETCH(bool, found);
    const QByteArray package = randomBytes(200000, 7);
    publish(version, package);
    // The first check initialises the library; later ones do not.
    const CheckResult r = QTest::currentDataTag() == QLatin1String("newer") ? check<AppUpdateThread>()
                                                                           : check<AppUpdateThread2>();
    QCOMPARE(r.forced, 0);
    QCOMPARE(r.finished, found ? 1 : 0);
    // With no newer version the check must end without either signal, without asking for the
    // package and without leaving a file.
    if (!found) {
        QVERIFY(packageRequests().empty());
        QVERIFY(packagesOnDisk().isEmpty());
        return;
    }
    QCOMPARE(r.version, version);
    QCOMPARE(r.path, UpdateSetup::downloadFolder() + "/" + md5Of(package) + ".run");
    QCOMPARE(readAll(r.path), package);
    QCOMPARE(packagesOnDisk(), QStringList{md5Of(package) + ".run"});
}

void UpdateEngineTest::forcedVersionIsOnlyReported()
{
    const QByteArray package = randomBytes(100000, 8);
    publish("2.0.0.0", package, true);
    const CheckResult r = check<AppUpdateThread2>();
    QCOMPARE(r.finished, 0);
    QCOMPARE(r.forced, 1);
    QCOMPARE(r.version, QStringLiteral("2.0.0.0"));
    // The path is where the package would be stored, not a file that exists: the last two lines
    // show that nothing was requested or written.
    QCOMPARE(r.path, UpdateSetup::downloadFolder() + "/" + md5Of(package) + ".run");
    QVERIFY(packageRequests().empty());
    QVERIFY(!QFile::exists(r.path));
}

void UpdateEngineTest::dropIsResumedWithRange()
{
    // 3145745 bytes, so the cut falls inside the package and its end is not on a round block
    // boundary.
    const QByteArray package = randomBytes(3 * 1024 * 1024 + 17, 9);
    publish("1.2.0.0", package);
    boxsim::Fault drop;
    // The connection is cut after 1000000 bytes, once, so the follow-up request can run to the
    // end.
    drop.dropAfterBytes = 1000000;
    drop.times = 1;
    g_sim->setFault("/brv-pc-app-update/tessaro_pc_app.run", drop);
    const CheckResult r = check<AppUpdateThread2>();
    QCOMPARE(r.finished, 1);
    QCOMPARE(readAll(r.path), package);
    const auto requests = packageRequests();
    QVERIFY2(requests.size() >= 2, "the cut download was not taken up again");
    // init() emptied the folder, so there is no earlier piece and the first request asks for the
    // whole file.
    QCOMPARE(requests[0].range, std::string());
    // The second request continues where the first was cut, not from the start.
    QVERIFY2(requests[1].range.rfind("bytes=", 0) == 0, requests[1].range.c_str());
    // substr(6) drops "bytes=", and the part before "-" is the start offset: "bytes=983040-" gives
    // 983040. The accepted window is 737856 to 1000000. The client may have stored up to 256 KiB
    // less than was sent, but an offset above 1000000 would leave a gap in the file.
    const qint64 from = QByteArray::fromStdString(requests[1].range.substr(6)).split('-').first().toLongLong();
    QVERIFY2(from >= 1000000 - 256 * 1024 && from <= 1000000, requests[1].range.c_str());
    QCOMPARE(requests[1].status, 206);
}

void UpdateEngineTest::rangeIgnoredAfterDropStartsOver()
{
    const QByteArray package = randomBytes(2 * 1024 * 1024, 10);
    publish("1.3.0.0", package);
    // A piece left by an earlier run that does not even match; the server answers the Range with
    // the whole file, which must replace the piece, not be appended to it.
    QFile part(UpdateSetup::downloadFolder() + "/" + md5Of(package) + ".run.part");
    QVERIFY(part.open(QIODevice::WriteOnly));
    part.write(randomBytes(500000, 20));
    part.close();
    boxsim::Fault whole;
    whole.ignoreRange = true;
    g_sim->setFault("/brv-pc-app-update/tessaro_pc_app.run", whole);
    const CheckResult r = check<AppUpdateThread2>();
    QCOMPARE(r.finished, 1);
    // Appending would have given 500000 + 2097152 = 2597152 bytes, with the wrong piece at the
    // front.
    QCOMPARE(readAll(r.path), package);
    const auto requests = packageRequests();
    QVERIFY(!requests.empty());
    QCOMPARE(requests[0].range, std::string("bytes=500000-"));
    QCOMPARE(requests[0].status, 200);
    QVERIFY(!part.exists());
}

void UpdateEngineTest::tamperedPackageIsNeverReported_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("wrong sha256") << "sha256";
    QTest::newRow("wrong md5") << "md5";
    QTest::newRow("size too small") << "smaller";
    QTest::newRow("size too large") << "larger";
    QTest::newRow("package truncated on the server") << "truncated";
    QTest::newRow("package swapped on the server") << "swapped";
    QTest::newRow("every answer cut, Range ignored") << "ignoreRange";
    QTest::newRow("http package url") << "http";
    QTest::newRow("manifest not JSON") << "notjson";
    QTest::newRow("manifest without sha256") << "nosha";
    QTest::newRow("manifest without size") << "nosize";
    QTest::newRow("manifest without md5") << "nomd5";
    QTest::newRow("manifest missing") << "404";
    QTest::newRow("package missing") << "package404";
    QTest::newRow("manifest with a repeated key") << "repeated";
}

// Each row bends one thing about a good 600000-byte release. Changes to the manifest are collected
// in f, while changes to the package act on the double at once. Whatever the row, the check must
// end without a signal and without a package on disk.
void UpdateEngineTest::tamperedPackageIsNeverReported()
{
    QFETCH(QString, kind);
    const QByteArray package = randomBytes(600000, 11);
    publish("3.0.0.0", package);
    const std::string manifestPath = "/brv-pc-app-update/tessaro_pc_app.json";
    const std::string packagePath = "/brv-pc-app-update/tessaro_pc_app.run";
    boxsim::Fault f;
    QJsonObject m = QJsonDocument::fromJson(QByteArray::fromStdString(g_sim->updateManifest())).object();
    if (kind == "sha256") {
        // 64 hex digits, so the value is well formed and just does not match the content. The md5
        // row does the same with 32.
        f.replyBody = manifestWith("sha256", QString(64, QLatin1Char('a')));
    } else if (kind == "md5") {
        f.replyBody = manifestWith("md5", QString(32, QLatin1Char('b')));
    } else if (kind == "smaller") {
        // JSON numbers are doubles, which hold 599999 exactly. One byte is the smallest difference
        // the size check has to notice.
        f.replyBody = manifestWith("size", double(package.size() - 1));
    } else if (kind == "larger") {
        f.replyBody = manifestWith("size", double(package.size() + 1));
    } else if (kind == "truncated") {
        g_sim->setUpdatePackage(package.left(package.size() - 1000).toStdString());
    } else if (kind == "swapped") {
        // Same length as the published package, so the size cannot give it away and the digests
        // have to.
        g_sim->setUpdatePackage(randomBytes(package.size(), 12).toStdString());
    } else if (kind == "ignoreRange") {
        boxsim::Fault cut;
        // No count is set, so each answer is cut. As Range is ignored too, each one begins at byte
        // 0 again, and the transfer never gets past 100000 of the 600000 bytes. The check must
        // give up instead of retrying for ever.
        cut.dropAfterBytes = 100000;
        cut.ignoreRange = true;
        g_sim->setFault(packagePath, cut);
    } else if (kind == "http") {
        f.replyBody = manifestWith("url", QString::fromStdString(g_sim->updatePackageUrl()).replace("https:", "http:"));
    } else if (kind == "notjson") {
        f.body = boxsim::Fault::Body::NotJson;
    } else if (kind == "nosha" || kind == "nosize" || kind == "nomd5") {
        m.remove(kind == "nosha" ? "sha256" : kind == "nosize" ? "size" : "md5");
        f.replyBody = QJsonDocument(m).toJson().toStdString();
    } else if (kind == "404") {
        f.httpStatus = 404;
    } else if (kind == "repeated") {
        // The second "version" would win in Qt's parser; the reader refuses the text instead.
        QByteArray text = QJsonDocument(m).toJson(QJsonDocument::Compact);
        // Takes off the closing brace, so that the text added next continues the object and closes
        // it again. The repeated key has the same value as the first, which leaves the repetition
        // itself as the reason to refuse.
        text.chop(1);
        f.replyBody = (text + R"(,"version":"3.0.0.0"})").toStdString();
    } else if (kind == "package404") {
        boxsim::Fault gone;
        gone.httpStatus = 404;
        gone.body = boxsim::Fault::Body::Empty;
        g_sim->setFault(packagePath, gone);
    }
    // The rows that alter the package leave f untouched, and then the manifest has to be served as
    // published.
    if (!f.replyBody.empty() || f.body != boxsim::Fault::Body::Normal || f.httpStatus)
        g_sim->setFault(manifestPath, f);

    const CheckResult r = check<AppUpdateThread2>();
    QCOMPARE(r.finished, 0);
    QCOMPARE(r.forced, 0);
    QVERIFY2(packagesOnDisk().isEmpty(), qPrintable(packagesOnDisk().join(',')));
    // In these two rows the manifest alone is reason enough to stop, so the package must not even
    // be requested.
    if (kind == "http" || kind == "repeated") {
        for (const auto &request : g_sim->requests())
            QVERIFY(request.path != packagePath);
    }
}

// Calls the library directly, without the threads, so that the exact return codes can be compared.
// The steps build on each other: a refused setup, a failed check, a good check, then downloads.
void UpdateEngineTest::libraryRefusesUnsafeSettings()
{
    const QByteArray package = randomBytes(1000, 13);
    publish("4.0.0.0", package);
    QJsonObject doc = QJsonDocument::fromJson(UpdateSetup::initDocument()).object();
    QString result;
    // The manifest only over https.
    doc.insert("configaddr", QString::fromStdString(g_sim->updateManifestUrl()).replace("https:", "http:"));
    QCOMPARE(lib_upcast_initilize(QJsonDocument(doc).toJson().constData(), OnUpdateLibraryEvent), int(kUpcastBadDocument));
    // After a refused document the library must not go on with a configuration from before, so the
    // check fails and hands back no text.
    QVERIFY(lib_upcast_checkupdate(0, &result) != 0);
    QVERIFY(result.isEmpty());
    // A certificate the client does not trust: the system store does not know the test CA.
    upcast_configure(UpdateSetup::initDocument().constData(), QString());
    QCOMPARE(lib_upcast_checkupdate(0, &result), int(kUpcastManifestUnreachable));
    QVERIFY(result.isEmpty());
    // Back to the settings: the same check finds the version.
    QVERIFY(UpdateSetup::prepareLibrary());
    QCOMPARE(lib_upcast_checkupdate(0, &result), 0);
    const QJsonObject found = QJsonDocument::fromJson(result.toUtf8()).object();
    QCOMPARE(found.keys(), (QStringList{"des", "filepath", "force", "updateStatus", "verison"}));
    QCOMPARE(found.value("verison").toString(), QStringLiteral("4.0.0.0"));
    QCOMPARE(found.value("des").toString(), QStringLiteral("测试版本"));
    QCOMPARE(found.value("force").toBool(true), false);
    QCOMPARE(found.value("filepath").toString(), UpdateSetup::downloadFolder() + "/" + md5Of(package) + ".run");
    QCOMPARE(lib_upcast_beginupdate(), 0);
    // The file from the call just above is still in place, so the second call reports it as
    // present instead of downloading it again.
    QCOMPARE(lib_upcast_beginupdate(), int(kUpcastAlreadyPresent));
    // A folder that others may enter is refused before anything is written.
    QVERIFY(QFile::setPermissions(UpdateSetup::downloadFolder(), QFileDevice::Permissions(0x7775)));
    // With the package still there, the next call could answer that it is already present and the
    // folder's permissions would not be put to the test.
    QFile::remove(found.value("filepath").toString());
    QCOMPARE(lib_upcast_beginupdate(), int(kUpcastFolderRefused));
    // Later tests run AppUpdateThread2, which does not initialise the library, so the setup has to
    // be in order again when this test ends.
    QVERIFY(UpdateSetup::prepareLibrary());
}

void UpdateEngineTest::downloadThreadVerifiesTheFoundVersion()
{
    const QByteArray package = randomBytes(1500000, 14);
    // Published as forced so that the check just records the version and the whole download is
    // left to AppDownloadThread.
    publish("5.0.0.0", package, true);
    const CheckResult found = check<AppUpdateThread2>();
    QCOMPARE(found.forced, 1);
    // A newer-looking file of someone else's in the folder is not what gets checked.
    QFile decoy(UpdateSetup::downloadFolder() + "/" + md5Of("decoy") + ".run");
    QVERIFY(decoy.open(QIODevice::WriteOnly));
    decoy.write("decoy");
    decoy.close();

    auto *thread = new AppDownloadThread;
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    QSignalSpy finished(thread, &AppDownloadThread::myfinished);
    QSignalSpy error(thread, &AppDownloadThread::myerror);
    QSignalSpy fileError(thread, &AppDownloadThread::myfileerror);
    QSignalSpy value(thread, &AppDownloadThread::myvalue);
    QVERIFY(runToEnd(thread));
    QCoreApplication::processEvents();
    QCOMPARE(finished.count(), 1);
    QCOMPARE(error.count() + fileError.count(), 0);
    QVERIFY(!value.isEmpty());
    QCOMPARE(value.last().at(0).toInt(), 100);
    // Asked through the static function because the thread object may be gone by now. The flag has
    // to be cleared, or later downloads would be refused.
    QVERIFY(!AppDownloadThread::isDownloadRunning());
    QCOMPARE(readAll(found.path), package);
}

// The numbers are how often myerror and myfileerror must fire. A download the library itself
// reports as failed counts as the first; a file that fails the thread's own check after a
// successful download counts as the second.
void UpdateEngineTest::downloadThreadReportsFailures_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("errors");
    QTest::addColumn<int>("fileErrors");
    QTest::newRow("package missing") << "404" << 1 << 0;
    QTest::newRow("digest differs") << "swapped" << 1 << 0;
    QTest::newRow("package changed after the download") << "changed" << 0 << 1;
}

void UpdateEngineTest::downloadThreadReportsFailures()
{
    QFETCH(QString, kind);
    QFETCH(int, errors);
    QFETCH(int, fileErrors);
    const QByteArray package = randomBytes(300000, 15);
    publish("6.0.0.0", package, true);
    // Has to come before the fault or swap below: it makes this version the one the library will
    // download.
    QCOMPARE(check<AppUpdateThread2>().forced, 1);
    if (kind == "404") {
        boxsim::Fault gone;
        gone.httpStatus = 404;
        g_sim->setFault("/brv-pc-app-update/tessaro_pc_app.run", gone);
    } else if (kind == "swapped") {
        g_sim->setUpdatePackage(randomBytes(package.size(), 16).toStdString());
    }
    auto *thread = new AppDownloadThread;
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    QSignalSpy finished(thread, &AppDownloadThread::myfinished);
    QSignalSpy error(thread, &AppDownloadThread::myerror);
    QSignalSpy fileError(thread, &AppDownloadThread::myfileerror);
    if (kind == "changed") {
        // The package changes on disk between the library's last write and the thread's check:
        // the library reports the last percent on the downloading thread, right after that write.
        connect(thread, &AppDownloadThread::myvalue, thread, [](int percent) {
            if (percent != 100)
                return;
            QFile f(upcast_checkedpackage().path + ".part");
            if (f.open(QIODevice::ReadWrite)) {
                f.seek(10);
                const char byte = f.read(1).at(0);
                // Reading moved the position to 11, so it goes back to 10 to overwrite the same
                // byte. XOR with a non-zero value changes any byte, and the size stays the same.
                f.seek(10);
                f.write(QByteArray(1, char(byte ^ 0x5a)));
            }
        }, Qt::DirectConnection);
    }
    QVERIFY(runToEnd(thread));
    QCoreApplication::processEvents();
    QCOMPARE(finished.count(), 0);
    QCOMPARE(error.count(), errors);
    QCOMPARE(fileError.count(), fileErrors);
    QVERIFY(!AppDownloadThread::isDownloadRunning());
}

void UpdateEngineTest::secondDownloadIsRefused()
{
    const QByteArray package = randomBytes(4 * 1024 * 1024, 17);
    publish("7.0.0.0", package, true);
    QCOMPARE(check<AppUpdateThread2>().forced, 1);
    boxsim::Fault slow;
    // 4 MiB at 4 MiB per second keeps the first download busy for about a second, time enough for
    // the second thread to start and be turned away.
    slow.bytesPerSecond = 4 * 1024 * 1024;
    g_sim->setFault("/brv-pc-app-update/tessaro_pc_app.run", slow);
    AppDownloadThread first;
    QSignalSpy firstDone(&first, &AppDownloadThread::myfinished);
    first.start();
    QVERIFY(AppDownloadThread::isDownloadRunning());
    AppDownloadThread second;
    QSignalSpy secondSignals(&second, &AppDownloadThread::myvalue);
    QSignalSpy secondDone(&second, &AppDownloadThread::myfinished);
    QSignalSpy secondError(&second, &AppDownloadThread::myerror);
    second.start();
    QVERIFY(second.wait(10000));
    QVERIFY(firstDone.wait(60000));
    QCoreApplication::processEvents();
    // The refusal is silent: the second thread ends without an error, a result or progress, so its
    // caller gets no signal to wait for.
    QCOMPARE(secondDone.count() + secondError.count(), 0);
    QCOMPARE(secondSignals.count(), 0);
    QCOMPARE(firstDone.count(), 1);
}

void UpdateEngineTest::cancelStopsADownload()
{
    const QByteArray package = randomBytes(1000000, 18);
    publish("8.0.0.0", package, true);
    QCOMPARE(check<AppUpdateThread2>().forced, 1);
    boxsim::Fault stall;
    // The transfer hangs on the server's side, so a prompt end can be put down to the cancel.
    stall.stall = true;
    g_sim->setFault("/brv-pc-app-update/tessaro_pc_app.run", stall);
    AppDownloadThread thread;
    QSignalSpy error(&thread, &AppDownloadThread::myerror);
    thread.start();
    // Gives the thread time to reach the stalled transfer. A cancel that came before the download
    // began would have no effect on it, as the last two lines of this test show.
    QTest::qWait(500);
    QElapsedTimer clock;
    clock.start();
    lib_upcast_cancelupdate();
    QVERIFY(error.wait(20000));
    // Stricter than the 20 seconds allowed above, so a cancel that works but is slow fails with
    // its own message.
    QVERIFY2(clock.elapsed() < 15000, "cancel waited for the stalled transfer");
    // The download at the end needs a server that answers normally.
    g_sim->clearFaults();
    QVERIFY(thread.wait(10000));
    // A cancel with nothing running does not stop the next download.
    lib_upcast_cancelupdate();
    QCOMPARE(lib_upcast_beginupdate(), 0);
}

// A percent of -1 stands for no signal at all. The value is complete * 100 / total, cut and not
// rounded: the large row is about 98.98 and must give 98. Its numbers do not fit in 32 bits. A
// total of 0 or less must be caught before the division.
void UpdateEngineTest::progressEvents_data()
{
    QTest::addColumn<QByteArray>("event");
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<int>("percent");
    QTest::newRow("half") << QByteArray("UPDATE_CALLBACK_DOWNLOAD_STATUS")
                          << QByteArray(R"({"status":1,"total":1024,"complete":512})") << 50;
    QTest::newRow("a third, truncated") << QByteArray("UPDATE_CALLBACK_DOWNLOAD_STATUS")
                                        << QByteArray(R"({"status":1,"total":3,"complete":1})") << 33;
    QTest::newRow("large numbers") << QByteArray("UPDATE_CALLBACK_DOWNLOAD_STATUS")
                                   << QByteArray(R"({"status":1,"total":4294967296000,"complete":4251017623142})") << 98;
    QTest::newRow("total 0") << QByteArray("UPDATE_CALLBACK_DOWNLOAD_STATUS")
                             << QByteArray(R"({"status":1,"total":0,"complete":0})") << -1;
    QTest::newRow("total negative") << QByteArray("UPDATE_CALLBACK_DOWNLOAD_STATUS")
                                    << QByteArray(R"({"status":1,"total":-5,"complete":1})") << -1;
    QTest::newRow("status 2") << QByteArray("UPDATE_CALLBACK_DOWNLOAD_STATUS")
                              << QByteArray(R"({"status":2,"total":1024,"complete":512})") << -1;
    QTest::newRow("not JSON") << QByteArray("UPDATE_CALLBACK_DOWNLOAD_STATUS") << QByteArray("{") << -1;
    QTest::newRow("new version") << QByteArray("UPDATE_CALLBACK_NEWVERSION")
                                 << QByteArray(R"({"status":1,"total":1024,"complete":512})") << -1;
}

void UpdateEngineTest::progressEvents()
{
    QFETCH(QByteArray, event);
    QFETCH(QByteArray, json);
    QFETCH(int, percent);
    // No download thread: nothing to reach, nothing breaks.
    QCOMPARE(OnUpdateLibraryEvent(event.constData(), json.constData()), 1);
    // Never started: constructing the object is enough for the callback to reach it. The signal is
    // emitted during the call, so the spy can be read straight after it.
    AppDownloadThread thread;
    QSignalSpy value(&thread, &AppDownloadThread::myvalue);
    QCOMPARE(OnUpdateLibraryEvent(event.constData(), json.constData()), 1);
    if (percent < 0) {
        QCOMPARE(value.count(), 0);
    } else {
        QCOMPARE(value.count(), 1);
        QCOMPARE(value.first().at(0).toInt(), percent);
    }
}

// Sorted by age the files are e (5 minutes), b (10), d (30), c (40) and a (50), so e and b stay
// and the other three go.
void UpdateEngineTest::pruneKeepsTheTwoNewest()
{
    const QString folder = UpdateSetup::downloadFolder();
    const QDateTime now = QDateTime::currentDateTime();
    const QStringList names{"a.run", "b.run", "c.run", "d.run", "e.run"};
    // e is the newest, a the oldest; names do not follow the times.
    const QList<int> ageMinutes{50, 10, 40, 30, 5};
    for (int i = 0; i < names.size(); ++i) {
        QFile f(folder + "/" + names[i]);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("x");
        // Without this the buffered byte would be written on close, after setFileTime(), and set
        // the modification time back to now.
        QVERIFY(f.flush());
        QVERIFY(f.setFileTime(now.addSecs(-60 * ageMinutes[i]), QFileDevice::FileModificationTime));
        f.close();
    }
    const QString outside = QDir(QDir::tempPath()).filePath("keep-me.txt");
    QFile target(outside);
    QVERIFY(target.open(QIODevice::WriteOnly));
    target.write("mine");
    target.close();
    // The link's target was written just now. If links were followed, it would count as the newest
    // file and push b out of the two that are kept.
    QVERIFY(QFile::link(outside, folder + "/link.run"));
    const QFileInfoList listed = PruneUpdateFolder(folder);
    // The returned list is what was found before the removal, newest first, and leaves out the
    // link. It therefore includes files that no longer exist.
    QCOMPARE(listed.size(), 5);
    QCOMPARE(listed.first().fileName(), QStringLiteral("e.run"));
    // QDir::System also lists a link whose target is gone, so the link and its target are checked
    // separately.
    QStringList left = QDir(folder).entryList(QDir::Files | QDir::System, QDir::Name);
    QCOMPARE(left, (QStringList{"b.run", "e.run", "link.run"}));
    QVERIFY(QFile::exists(outside));
}

void UpdateEngineTest::launchStartsTheVerifiedPackage()
{
    const QByteArray package = helperProgram();
    publish("9.0.0.0", package);
    const CheckResult r = check<AppUpdateThread2>();
    QCOMPARE(r.finished, 1);
    TestHost host;
    LaunchUpdateInstaller(r.path, &host);
    // The client is asked to quit once the installer has started, and exactly once.
    QCOMPARE(host.quits, 1);
    const QString log = UpdateSetup::upgradeLogPath();
    // The helper is a separate process, so its log appears some time after the launch call
    // returns.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(log), 20000);
    // The helper writes one argument per line. Skipping empty parts drops the piece after the last
    // line break.
    const QStringList arguments = QString::fromUtf8(readAll(log)).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(arguments, (QStringList{"/sleep", "/LOG=" + ClientFolders::basePath() + "/debugs/upgrade.txt"}));
    // The mask picks out execute for group and others and write for others, and none of these may
    // be set. The last line then makes sure the user running the client can still start the file.
    QCOMPARE(QFileInfo(r.path).permissions() & (QFileDevice::ExeGroup | QFileDevice::ExeOther | QFileDevice::WriteOther),
             QFileDevice::Permissions());
    QVERIFY(QFileInfo(r.path).isExecutable());
}

void UpdateEngineTest::launchRefusals_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("symlink in the folder") << "symlink";
    QTest::newRow("copy outside the folder") << "outside";
    QTest::newRow("changed after the check") << "changed";
    QTest::newRow("missing") << "missing";
    QTest::newRow("other version's name") << "renamed";
}

// Each row begins with a package that was downloaded and verified, then breaks one condition. The
// launch must repeat its checks at that moment instead of relying on the earlier result.
void UpdateEngineTest::launchRefusals()
{
    QFETCH(QString, kind);
    const QByteArray package = helperProgram();
    publish("9.1.0.0", package);
    const CheckResult r = check<AppUpdateThread2>();
    QCOMPARE(r.finished, 1);
    QString path = r.path;
    if (kind == "symlink") {
        // The link keeps the expected name and leads to the right content, so being a link is the
        // one thing wrong with it.
        const QString real = QDir(QDir::tempPath()).filePath(QFileInfo(r.path).fileName());
        QFile::remove(real);
        QVERIFY(QFile::rename(r.path, real));
        QVERIFY(QFile::link(real, r.path));
    } else if (kind == "outside") {
        const QString other = QDir::tempPath() + "/elsewhere";
        QDir().mkpath(other);
        path = other + "/" + QFileInfo(r.path).fileName();
        QFile::remove(path);
        // Right name and right content, but in another folder.
        QVERIFY(QFile::copy(r.path, path));
    } else if (kind == "changed") {
        // Same size, one byte different.
        QFile f(r.path);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.seek(100));
        const char byte = f.read(1).at(0);
        QVERIFY(f.seek(100));
        f.write(QByteArray(1, char(byte ^ 1)));
    } else if (kind == "missing") {
        QVERIFY(QFile::remove(r.path));
    } else if (kind == "renamed") {
        // The content is the verified package, but the name is the digest of other bytes, so it is
        // not the file the check reported.
        path = UpdateSetup::downloadFolder() + "/" + md5Of(package + "z") + ".run";
        QVERIFY(QFile::copy(r.path, path));
    }
    TestHost host;
    LaunchUpdateInstaller(path, &host);
    QCOMPARE(host.quits, 0);
    QTest::qWait(300);
    QVERIFY(!QFile::exists(UpdateSetup::upgradeLogPath()));
}

void UpdateEngineTest::failedStartsLeaveTheClientRunning()
{
    // Verified, but not a program this system can start.
    const QByteArray package = randomBytes(5000, 19);
    publish("9.2.0.0", package);
    const CheckResult r = check<AppUpdateThread2>();
    QCOMPARE(r.finished, 1);
    // Each call accounts for one message, and Qt Test fails the test if an expected message does
    // not come. The three calls therefore require at least three failed attempts to start the
    // package.
    QTest::ignoreMessage(QtWarningMsg, "执行安装包程序失败");
    QTest::ignoreMessage(QtWarningMsg, "执行安装包程序失败");
    QTest::ignoreMessage(QtWarningMsg, "执行安装包程序失败");
    TestHost host;
    LaunchUpdateInstaller(r.path, &host);
    // Quitting here would leave the user with neither the client nor a running installer.
    QCOMPARE(host.quits, 0);
}

int main(int argc, char **argv)
{
    // Declared before the application and the test object, so it is destroyed after both and g_sim
    // stays valid for the whole run.
    boxsim::BoxSim sim;
    if (!sim.start())
        qFatal("the box double did not start");
    g_sim = &sim;
    // Comes before qExec, since the tests expect the init document to name the double's manifest
    // address.
    pointAtUpdateServer(sim);
    QApplication app(argc, argv);
    UpdateEngineTest test;
    // Passing the arguments on lets a single test be picked by name. The exit code is the number
    // of failed tests, so 0 means success.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_update_engine.moc"
