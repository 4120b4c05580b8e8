// The update dialog and the About box, offscreen, driven through their widgets against the
// double's update server.
#include "AboutDialog.h"
#include "AppDownloadThread.h"
#include "AppUpdateWidget.h"
#include "ClientFolders.h"
#include "CodeWidget.h"
#include "GlobalConfig.h"
#include "SMessageBox.h"
#include "UpdateLinks.h"
#include "UpdateSetup.h"
#include "UpdateTestKit.h"
#include "libUpcast.h"
#include "OnUpdateLibraryEvent.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDesktopServices>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTextEdit>
#include <QTimer>
#include <QTcpServer>
#include <QtTest>

#include <functional>

using namespace updatekit;

namespace {

// Set in main() to a server double on main's own stack, before the application object or a test
// exists, and valid until qExec() returns. The free helpers and the tests share it: a test
// publishes a version or sets a fault on it, drives the dialogs through their widgets, then reads
// back which requests arrived. Faults and the request list carry over between tests unless init()
// clears them.
boxsim::BoxSim *g_sim = nullptr;
// These paths serve both as keys for setFault() and as exact matches in requestsOf(), so they must
// equal the request path the double records. main() repeats the manifest path in its unreachable
// address.
const std::string kManifest = "/brv-pc-app-update/tessaro_pc_app.json";
const std::string kPackage = "/brv-pc-app-update/tessaro_pc_app.run";

// A fixed seed gives the same bytes on every run. The tests pass different seeds so that their
// packages differ in content, and therefore in the MD5 that names them on disk.
QByteArray randomBytes(int size, quint32 seed)
{
    QRandomGenerator generator(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char(generator.bounded(256));
    return bytes;
}

// Lower-case hex, the form in which a downloaded package is named: the tests look for this digest
// plus ".run" in the download folder.
QString md5Of(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

// Counts from the last clearRequests(), which init() calls, so the number covers the current test
// or data row. Each comparison adds 0 or 1.
int requestsOf(const std::string &path)
{
    int n = 0;
    for (const auto &r : g_sim->requests())
        n += r.path == path;
    return n;
}

// Runs `act` on the first visible top-level widget of type T once it shows (a modal dialog
// opened by the code under test); polls so that it works however long the dialog takes. The
// watch ends with the test (its scope object goes in cleanup).
QObject *g_scope = nullptr;

// Call this before the exec() or click that opens the dialog. Those calls block, and the timer set
// up here then fires from the dialog's own event loop. It returns at once, so whatever `act` finds
// out has to come back through captured variables.
template <typename T>
void whenShown(std::function<void(T *)> act, int timeoutMs = 30000)
{
    auto *timer = new QTimer(g_scope);
    QElapsedTimer elapsed;
    elapsed.start();
    // Everything is captured by value because whenShown() has long returned when the timer fires.
    QObject::connect(timer, &QTimer::timeout, timer, [timer, elapsed, act, timeoutMs] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            T *t = qobject_cast<T *>(w);
            if (t && t->isVisible()) {
                // Stopped before `act` runs: `act` may spin an event loop itself, by waiting or by
                // opening a message box, and a timer still ticking every 20 ms would run it a
                // second time. deleteLater() is used because this code runs inside the timer's own
                // signal.
                timer->stop();
                timer->deleteLater();
                act(t);
                return;
            }
        }
        // Giving up is silent: `act` is not called and no failure is reported. A test notices
        // through the variable that `act` would have set, or relies on it staying unset when no
        // dialog is expected.
        if (elapsed.elapsed() > timeoutMs) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start(20);
}

// Joins the text of all labels in the box, so a test need not know which one holds the message.
// Newlines are dropped so that a message broken over two lines still matches; markup such as <br/>
// stays in.
QString labelTexts(QWidget *box)
{
    QString all;
    for (QLabel *label : box->findChildren<QLabel *>())
        all += label->text();
    return all.remove(QLatin1Char('\n'));
}

// Searches the whole tree below `parent` by object name, which makes those names a contract
// between the dialogs and these tests. A miss returns null after a warning that tells which name
// was wanted.
template <typename T>
T *child(QObject *parent, const char *name)
{
    T *found = parent->findChild<T *>(QString::fromLatin1(name));
    if (!found)
        qWarning("no child %s", name);
    return found;
}

// A null button fails the test here, but QVERIFY returns from this helper only and the caller
// carries on. The press goes to the middle of the button in its own coordinates.
void click(QWidget *button)
{
    QVERIFY(button);
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
}

// Creates the folder on demand; mkpath() also succeeds when it already exists.
// UPDATE_SCREENSHOT_DIR must be a string literal, since it is joined to "/" at compile time.
QString screenshot(const QString &name)
{
    QDir().mkpath(QStringLiteral(UPDATE_SCREENSHOT_DIR));
    return QStringLiteral(UPDATE_SCREENSHOT_DIR "/") + name;
}

// Publishes a version and has the library check it, so that a package on disk can be verified.
void publishAndCheck(const QString &version, const QByteArray &package, bool force)
{
    // Published before the check, which would otherwise see the version left by an earlier test.
    g_sim->setUpdate(version.toStdString(), package.toStdString(), force, "说明");
    UpdateSetup::prepareLibrary();
    QString result;
    // Success takes both a return code of 0 and a non-empty result. As in click(), a failed check
    // leaves this helper only.
    QCOMPARE(lib_upcast_checkupdate(0, &result), 0);
    QVERIFY(!result.isEmpty());
}

}  // namespace

// Takes the place of the browser and keeps the addresses in the order they were opened.
// QDesktopServices calls the handler by its slot name, so open() must stay a slot with this name
// and a QUrl argument.
class LinkCatcher : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl &url) { opened.append(url); }
};

// QtTest runs the private slots in the order declared: initTestCase() once, then init() and
// cleanup() around each test and each data row. Functions ending in _data supply rows to the test
// of the same name. Every test therefore starts with a fresh host and dialog, while the library,
// g_config and the server double last for the whole run.
class UpdateDialogsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void preparedTexts();
    void escapeAndReturnAreSwallowed();
    void installAndCloseSetTheResult();
    void progressShowsPercent();
    void errorTexts_data();
    void errorTexts();
    void forcedDownloadEndsWithInstall();
    void failedDownloadOnlineClosesSilently();
    void secondDownloadIsRefused();
    void aboutOfflineCallsNothing();
    void aboutNoNewVersion();
    void aboutFailedCheckIsShown_data();
    void aboutFailedCheckIsShown();
    void aboutForcedWithPackageStartsIt();
    void aboutPromptDeclinedSavesVersion();
    void aboutPromptInstallStartsIt();
    void aboutDownloadPromptClosedCancels();
    void aboutShowsPendingVersion();
    void aboutLinks();
    void screenshots();

private:
    std::unique_ptr<TestHost> m_host;
    AppUpdateWidget *m_dialog = nullptr;
    // Kept so that a test can load the file into a second GlobalConfig and see what was really
    // written to disk.
    QString m_configPath;
};

void UpdateDialogsTest::initTestCase()
{
    // The base folder has to exist before the settings file inside it is used.
    QVERIFY(ClientFolders::ensureBase());
    m_configPath = ClientFolders::basePath() + "/configure.ini";
    g_config.initWithPath(m_configPath);
    // As the first check of a run does: the library reports progress from then on.
    UpdateSetup::prepareLibrary();
    QCOMPARE(lib_upcast_initilize(UpdateSetup::initDocument().constData(), OnUpdateLibraryEvent), 0);
}

void UpdateDialogsTest::init()
{
    g_sim->clearFaults();
    g_sim->clearRequests();
    // Left-over packages would break the tests that expect an empty folder, and could make the
    // client offer an install where a download is expected.
    clearDownloadFolder();
    // Tests take the existence of this log as proof that a package was started, so one from an
    // earlier test must not remain.
    QFile::remove(UpdateSetup::upgradeLogPath());
    // screenshots() changes the scale and puts it back only at its end, which a failed check there
    // would skip.
    g_config.dpiScale = 1.0;
    m_host = std::make_unique<TestHost>();
    g_scope = new QObject(m_host.get());
    m_dialog = new AppUpdateWidget(m_host.get());
    // The host hands this dialog out through getAppUpdateWidget(). The About box tests rely on
    // that when they read m_dialog->result() after a click in the About box.
    m_host->dialog = m_dialog;
}

void UpdateDialogsTest::cleanup()
{
    // A download thread still running must finish before its dialog goes.
    g_sim->clearFaults();
    lib_upcast_cancelupdate();
    QTRY_VERIFY_WITH_TIMEOUT(!AppDownloadThread::isDownloadRunning(), 30000);
    // Runs the event loop briefly, so that events still queued when the thread ended are delivered
    // while the dialog exists.
    QTest::qWait(50);
    // Ends the watches that are still polling before the widgets go. The scope is a child of the
    // host, and deleting it first takes it off the host's child list, so it is not deleted twice.
    delete g_scope;
    g_scope = nullptr;
    m_host.reset();
}

// Takes one dialog through its three forms, so each step also shows that the form before it leaves
// nothing behind. The dialog is not shown here, which is why isHidden() is tested: isVisible()
// would be false for every child. A result of -1 means no answer yet.
void UpdateDialogsTest::preparedTexts()
{
    const QString note = QStringLiteral("（升级时将为您暂停正在传输的任务）");
    m_dialog->showInstallPrompt("2.1.0.0");
    QCOMPARE(m_dialog->result(), -1);
    QCOMPARE(child<QLabel>(m_dialog, "textLabel")->text(), QStringLiteral("检测到新版本v2.1.0.0，是否升级？"));
    QCOMPARE(child<QLabel>(m_dialog, "noteLabel")->text(), note);
    QCOMPARE(child<QLabel>(m_dialog, "titleLabel")->text(), QStringLiteral("发现新版本"));
    QVERIFY(!child<QWidget>(m_dialog, "installButton")->isHidden());
    QVERIFY(child<QWidget>(m_dialog, "downloadButton")->isHidden());
    QVERIFY(child<QWidget>(m_dialog, "progressPanel")->isHidden());
    QVERIFY(child<QWidget>(m_dialog, "closeButton")->isEnabled());
    QCOMPARE(m_dialog->windowTitle(), QStringLiteral("软件升级"));

    m_dialog->showDownloadPrompt("2.2.0.0");
    QCOMPARE(m_dialog->result(), -1);
    QCOMPARE(child<QLabel>(m_dialog, "textLabel")->text(), QStringLiteral("检测到新版本v2.2.0.0，是否为您下载安装？"));
    QCOMPARE(child<QLabel>(m_dialog, "noteLabel")->text(), note);
    QVERIFY(child<QWidget>(m_dialog, "installButton")->isHidden());
    QVERIFY(!child<QWidget>(m_dialog, "downloadButton")->isHidden());
    QVERIFY(child<QWidget>(m_dialog, "progressPanel")->isHidden());

    // The forced form starts its transfer without a click, so a checked version must be published
    // first. The test ends without waiting for the transfer; cleanup() cancels it and waits for
    // the thread.
    publishAndCheck("2.3.0.0", randomBytes(1000, 1), true);
    m_dialog->startForcedUpdate("2.3.0.0");
    QCOMPARE(m_dialog->result(), -1);
    QCOMPARE(child<QLabel>(m_dialog, "textLabel")->text(),
             QStringLiteral("程序正在下载最新版本安装包，下载完毕后将自动安装"));
    // A forced update cannot be dismissed with the close button, unlike the two prompts above.
    QVERIFY(!child<QWidget>(m_dialog, "closeButton")->isEnabled());
    QVERIFY(child<QWidget>(m_dialog, "installButton")->isHidden());
    QVERIFY(child<QWidget>(m_dialog, "downloadButton")->isHidden());
    QVERIFY(!child<QWidget>(m_dialog, "progressPanel")->isHidden());
}

void UpdateDialogsTest::escapeAndReturnAreSwallowed()
{
    m_dialog->showInstallPrompt("3.0.0.0");
    bool stillOpen = false;
    // Registered before exec(), which blocks until the dialog closes; the keys are sent from
    // inside that loop.
    whenShown<AppUpdateWidget>([&stillOpen](AppUpdateWidget *d) {
        for (Qt::Key key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter}) {
            QTest::keyClick(d, key);
            QTest::keyRelease(d, key);
        }
        // Leaves time for a close that a key might have queued, so that the state read next is the
        // settled one.
        QTest::qWait(100);
        stillOpen = d->isVisible() && d->result() == -1;
        // Ends exec(). The result of 1 checked below must come from this click, because -1 was
        // recorded after the keys.
        click(d->findChild<QWidget *>("closeButton"));
    });
    m_dialog->exec();
    QVERIFY(stillOpen);
    QCOMPARE(m_dialog->result(), 1);
}

void UpdateDialogsTest::installAndCloseSetTheResult()
{
    m_dialog->showInstallPrompt("3.1.0.0");
    whenShown<AppUpdateWidget>([](AppUpdateWidget *d) { click(d->findChild<QWidget *>("installButton")); });
    m_dialog->exec();
    QCOMPARE(m_dialog->result(), 0);
    // The same dialog is used again after an answer of 0. Preparing it has to bring the result
    // back to -1, or the old answer would pass for a new one.
    m_dialog->showInstallPrompt("3.1.0.0");
    QCOMPARE(m_dialog->result(), -1);
    whenShown<AppUpdateWidget>([](AppUpdateWidget *d) { click(d->findChild<QWidget *>("closeButton")); });
    m_dialog->exec();
    QCOMPARE(m_dialog->result(), 1);
}

void UpdateDialogsTest::progressShowsPercent()
{
    // Calls the progress slot directly, with no download running, and expects the bar and the text
    // to agree.
    m_dialog->downloadvalue(37);
    QCOMPARE(child<QProgressBar>(m_dialog, "progressBar")->value(), 37);
    QCOMPARE(child<QLabel>(m_dialog, "percentLabel")->text(), QStringLiteral("已下载：37%"));
}

void UpdateDialogsTest::errorTexts_data()
{
    QTest::addColumn<bool>("online");
    QTest::addColumn<bool>("fileError");
    QTest::addColumn<QString>("message");
    // Being offline decides the message: both offline rows expect the network text, even when the
    // package check failed. A failed download while online is absent because it shows no message;
    // failedDownloadOnlineClosesSilently() covers it.
    QTest::newRow("download failed offline") << false << false << "下载中断，请检查网络并稍后重试？";
    QTest::newRow("package check failed online") << true << true << "解包错误，请稍后重试。";
    QTest::newRow("package check failed offline") << false << true << "下载中断，请检查网络并稍后重试？";
}

void UpdateDialogsTest::errorTexts()
{
    QFETCH(bool, online);
    QFETCH(bool, fileError);
    QFETCH(QString, message);
    m_host->online = online;
    m_dialog->showDownloadPrompt("4.0.0.0");
    QString shown;
    whenShown<AppUpdateWidget>([&shown, fileError](AppUpdateWidget *d) {
        // The inner watch is set before the error slot is called, since that slot may block in the
        // message box's own event loop. The outer watch has already stopped by then, so the two do
        // not interfere.
        whenShown<SMessageBox>([&shown](SMessageBox *box) {
            shown = labelTexts(box);
            click(box->findChild<QWidget *>("0"));
        });
        if (fileError)
            d->downloadfileerror();
        else
            d->downloaderror();
    });
    m_dialog->exec();
    QVERIFY2(shown.contains(message), qPrintable(shown));
    // The error closes the dialog without counting as an answer, so the result is neither 0 for
    // install nor 1 for close.
    QCOMPARE(m_dialog->result(), -1);
}

void UpdateDialogsTest::forcedDownloadEndsWithInstall()
{
    const QByteArray package = randomBytes(2 * 1024 * 1024, 2);
    publishAndCheck("5.0.0.0", package, true);
    m_dialog->startForcedUpdate("5.0.0.0");
    // Nothing is clicked: exec() returns because the dialog closes itself once the package is
    // complete, with the same result of 0 as the install button.
    m_dialog->exec();
    QCOMPARE(m_dialog->result(), 0);
    QCOMPARE(child<QProgressBar>(m_dialog, "progressBar")->value(), 100);
    QCOMPARE(readAll(UpdateSetup::downloadFolder() + "/" + md5Of(package) + ".run"), package);
}

void UpdateDialogsTest::failedDownloadOnlineClosesSilently()
{
    publishAndCheck("5.1.0.0", randomBytes(100000, 3), true);
    boxsim::Fault gone;
    gone.httpStatus = 404;
    // Set after publishAndCheck() and on the package path alone, so the check succeeds and only
    // the download meets the 404.
    g_sim->setFault(kPackage, gone);
    bool messageShown = false;
    // A guard: if a message box does appear, it is noted and closed, so the test fails on
    // messageShown instead of hanging in the box.
    whenShown<SMessageBox>([&messageShown](SMessageBox *box) {
        messageShown = true;
        box->close();
    }, 5000);
    m_dialog->startForcedUpdate("5.1.0.0");
    m_dialog->exec();
    QCOMPARE(m_dialog->result(), -1);
    QVERIFY(!messageShown);
    QVERIFY(packagesOnDisk().isEmpty());
}

void UpdateDialogsTest::secondDownloadIsRefused()
{
    const QByteArray package = randomBytes(3 * 1024 * 1024, 4);
    publishAndCheck("5.2.0.0", package, false);
    boxsim::Fault slow;
    // 3 MiB at 3 MiB/s takes about one second, so the second call after 300 ms falls in the middle
    // of the first transfer.
    slow.bytesPerSecond = 3 * 1024 * 1024;
    g_sim->setFault(kPackage, slow);
    m_dialog->showDownloadPrompt("5.2.0.0");
    whenShown<AppUpdateWidget>([](AppUpdateWidget *d) {
        click(d->findChild<QWidget *>("downloadButton"));
        // Once more while the first runs: no second thread, no second transfer.
        QTimer::singleShot(300, d, [d] { d->startdownload(); });
    });
    m_dialog->exec();
    QCOMPARE(m_dialog->result(), 0);
    // The dialog can close a little before the thread has ended, so wait for it before counting
    // transfers and reading the file.
    QTRY_VERIFY(!AppDownloadThread::isDownloadRunning());
    QCOMPARE(requestsOf(kPackage), 1);
    QCOMPARE(readAll(UpdateSetup::downloadFolder() + "/" + md5Of(package) + ".run"), package);
}

void UpdateDialogsTest::aboutOfflineCallsNothing()
{
    g_sim->setUpdate("6.0.0.0", "x", false, "");
    m_host->online = false;
    AboutDialog about(m_host.get());
    QString shown;
    whenShown<SMessageBox>([&shown](SMessageBox *box) {
        shown = labelTexts(box);
        click(box->findChild<QWidget *>("0"));
    });
    click(child<QWidget>(&about, "checkButton"));
    // Read straight after the click, which works because the click does not return until the box
    // has been dismissed.
    QVERIFY2(shown.contains(QStringLiteral("网络未连接，请先检查您的网络。")), qPrintable(shown));
    QCOMPARE(requestsOf(kManifest), 0);
    QVERIFY(child<QWidget>(&about, "newVersionLabel")->isHidden());
}

void UpdateDialogsTest::aboutNoNewVersion()
{
    g_sim->setUpdate("1.0.0.5", "x", false, "");
    AboutDialog about(m_host.get());
    // Needed for the isVisible() check below: a child counts as visible only while its window is
    // shown.
    about.show();
    click(child<QWidget>(&about, "checkButton"));
    QCOMPARE(requestsOf(kManifest), 1);
    QCOMPARE(child<QLabel>(&about, "newVersionLabel")->text(), QStringLiteral("当前已经是最新版本"));
    QVERIFY(child<QWidget>(&about, "newVersionLabel")->isVisible());
    QCOMPARE(child<QPushButton>(&about, "checkButton")->text(), QStringLiteral("检测更新"));
}

void UpdateDialogsTest::aboutFailedCheckIsShown_data()
{
    QTest::addColumn<int>("httpStatus");
    QTest::addColumn<bool>("emptyBody");
    QTest::newRow("missing manifest") << 404 << false;
    QTest::newRow("server error") << 500 << false;
    // This row carries no error status; its fault is the empty body, which must also count as a
    // failed check.
    QTest::newRow("empty manifest") << 0 << true;
}

// A check that could not fetch or read the manifest is a failure, not "already the latest". ctest
// runs this once more with the manifest on a port where nothing listens (an unreachable host).
void UpdateDialogsTest::aboutFailedCheckIsShown()
{
    QFETCH(int, httpStatus);
    QFETCH(bool, emptyBody);
    g_sim->setUpdate("9.0.0.0", "x", false, "");
    boxsim::Fault fault;
    fault.httpStatus = httpStatus;
    if (emptyBody)
        fault.body = boxsim::Fault::Body::Empty;
    g_sim->setFault(kManifest, fault);
    AboutDialog about(m_host.get());
    about.show();
    QString shown;
    whenShown<SMessageBox>([&shown](SMessageBox *box) {
        shown = labelTexts(box);
        click(box->findChild<QWidget *>("0"));
    });
    click(child<QWidget>(&about, "checkButton"));
    // Allows time for the connection attempt to fail before the message comes up.
    QTRY_VERIFY_WITH_TIMEOUT(!shown.isEmpty(), 30000);
    QVERIFY2(shown.contains(QStringLiteral("网络连接失败")), qPrintable(shown));
    // With the unreachable address the double sees no request at all. Otherwise exactly one is
    // expected, so an automatic retry would fail here.
    QCOMPARE(requestsOf(kManifest), qEnvironmentVariableIsSet("UPDATE_TEST_UNREACHABLE") ? 0 : 1);
    QVERIFY(child<QWidget>(&about, "newVersionLabel")->isHidden());
    // The button has to return to its idle state, so that the user can try again after the
    // failure.
    QVERIFY(child<QWidget>(&about, "checkButton")->isEnabled());
    QCOMPARE(child<QPushButton>(&about, "checkButton")->text(), QStringLiteral("检测更新"));
    QVERIFY(packagesOnDisk().isEmpty());
}

void UpdateDialogsTest::aboutForcedWithPackageStartsIt()
{
    // The package is a real program that writes its arguments to the file named by "/LOG=", so the
    // log appearing shows that the package was started.
    const QByteArray package = readAll(QStringLiteral(INSTALLER_HELPER));
    publishAndCheck("7.0.0.0", package, true);
    // Downloads the package beforehand. With it on disk the About box goes on to installing;
    // without it, as in aboutDownloadPromptClosedCancels(), it offers a download.
    QCOMPARE(lib_upcast_beginupdate(), 0);
    AboutDialog about(m_host.get());
    bool prompted = false;
    // No prompt is expected for a forced version. If one appears, it is recorded and closed so
    // that the click below can return.
    whenShown<AppUpdateWidget>([&prompted](AppUpdateWidget *d) {
        prompted = true;
        d->close();
    }, 3000);
    click(child<QWidget>(&about, "checkButton"));
    // TestHost merely counts quitApp() calls, so the test process lives on to check what followed.
    QCOMPARE(m_host->quits, 1);
    QVERIFY(!prompted);
    // The log is written by a separate process, hence the wait. The helper renames it into place
    // when finished, so once it exists it is complete.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(UpdateSetup::upgradeLogPath()), 20000);
    QCOMPARE(child<QLabel>(&about, "newVersionLabel")->text(), QStringLiteral("新版本：v7.0.0.0"));
    QCOMPARE(child<QPushButton>(&about, "checkButton")->text(), QStringLiteral("立即升级"));
}

void UpdateDialogsTest::aboutPromptDeclinedSavesVersion()
{
    const QByteArray package = randomBytes(50000, 5);
    publishAndCheck("7.1.0.0", package, false);
    QCOMPARE(lib_upcast_beginupdate(), 0);
    // Emptied first, so that the version found afterwards can only come from declining this
    // prompt.
    g_config.appUpdateVersion.clear();
    AboutDialog about(m_host.get());
    QString prompt;
    whenShown<AppUpdateWidget>([&prompt](AppUpdateWidget *d) {
        prompt = d->findChild<QLabel *>("textLabel")->text();
        click(d->findChild<QWidget *>("closeButton"));
    });
    click(child<QWidget>(&about, "checkButton"));
    QCOMPARE(prompt, QStringLiteral("检测到新版本v7.1.0.0，是否升级？"));
    QCOMPARE(m_host->quits, 0);
    QCOMPARE(g_config.appUpdateVersion, QStringLiteral("7.1.0.0"));
    // A second object reads the settings file, which shows that the version was saved and not just
    // set in g_config.
    GlobalConfig saved;
    saved.initWithPath(m_configPath);
    QCOMPARE(saved.appUpdateVersion, QStringLiteral("7.1.0.0"));
}

void UpdateDialogsTest::aboutPromptInstallStartsIt()
{
    const QByteArray package = readAll(QStringLiteral(INSTALLER_HELPER));
    publishAndCheck("7.2.0.0", package, false);
    QCOMPARE(lib_upcast_beginupdate(), 0);
    g_config.appUpdateVersion.clear();
    AboutDialog about(m_host.get());
    whenShown<AppUpdateWidget>([](AppUpdateWidget *d) { click(d->findChild<QWidget *>("installButton")); });
    click(child<QWidget>(&about, "checkButton"));
    QCOMPARE(m_host->quits, 1);
    // Accepting must not record the version the way declining does; the value was cleared above,
    // so it has to be still empty.
    QVERIFY(g_config.appUpdateVersion.isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(UpdateSetup::upgradeLogPath()), 20000);
}

void UpdateDialogsTest::aboutDownloadPromptClosedCancels()
{
    const QByteArray package = randomBytes(4 * 1024 * 1024, 6);
    // Published without publishAndCheck() or a download, so the click has to do the check itself
    // and finds no package on disk.
    g_sim->setUpdate("7.3.0.0", package.toStdString(), false, "");
    boxsim::Fault slow;
    slow.bytesPerSecond = 256 * 1024;
    g_sim->setFault(kPackage, slow);
    AboutDialog about(m_host.get());
    QString prompt;
    whenShown<AppUpdateWidget>([&prompt](AppUpdateWidget *d) {
        prompt = d->findChild<QLabel *>("textLabel")->text();
        click(d->findChild<QWidget *>("downloadButton"));
        // Half a second at 256 KiB/s is about 128 KiB of the 4 MiB, so the close arrives well
        // inside the transfer. The timer fires from the dialog's loop, after the download click
        // has returned.
        QTimer::singleShot(500, d, [d] { click(d->findChild<QWidget *>("closeButton")); });
    });
    click(child<QWidget>(&about, "checkButton"));
    QCOMPARE(prompt, QStringLiteral("检测到新版本v7.3.0.0，是否为您下载安装？"));
    QCOMPARE(m_dialog->result(), 1);
    QCOMPARE(m_host->quits, 0);
    // The download at 256 KiB/s would need 16 s; the cancel ends it long before.
    QElapsedTimer clock;
    clock.start();
    QTRY_VERIFY_WITH_TIMEOUT(!AppDownloadThread::isDownloadRunning(), 10000);
    QVERIFY(clock.elapsed() < 10000);
    // A cancelled download must not leave a ".run" file that could later be taken for a finished
    // package.
    QVERIFY(packagesOnDisk().isEmpty());
}

void UpdateDialogsTest::aboutShowsPendingVersion()
{
    AboutDialog about(m_host.get());
    about.showNewVersion("8.0.0.0");
    // showNewVersion() prepares the texts but leaves opening the window to the caller.
    QVERIFY(!about.isVisible());
    QCOMPARE(child<QLabel>(&about, "newVersionLabel")->text(), QStringLiteral("新版本：v8.0.0.0"));
    QCOMPARE(child<QPushButton>(&about, "checkButton")->text(), QStringLiteral("立即升级"));
    // exec() blocks, so the visibility check is queued to run once its loop is going. It then
    // closes the box to let exec() return.
    QTimer::singleShot(0, &about, [&about] {
        QVERIFY(child<QWidget>(&about, "newVersionLabel")->isVisible());
        about.close();
    });
    about.exec();
}

void UpdateDialogsTest::aboutLinks()
{
    LinkCatcher catcher;
    // Both schemes are caught, so that a plain http address that got through would show up in
    // `opened` rather than be lost.
    QDesktopServices::setUrlHandler("https", &catcher, "open");
    QDesktopServices::setUrlHandler("http", &catcher, "open");
    AboutDialog about(m_host.get());
    click(child<QWidget>(&about, "serviceButton"));
    click(child<QWidget>(&about, "privacyButton"));
    QCOMPARE(catcher.opened, (QList<QUrl>{QUrl(UpdateLinks::serviceAgreement()), QUrl(UpdateLinks::privacyPolicy())}));
    QVERIFY(catcher.opened.first().toString().endsWith("/doc/allowance.html"));
    QVERIFY(!UpdateLinks::open("http://www.example.com/doc/allowance.html"));
    QVERIFY(!UpdateLinks::open("file:///etc/passwd"));
    // Still the two addresses from the buttons: the refused ones did not reach the handler.
    QCOMPARE(catcher.opened.size(), 2);
    // Removed before the failure cases, since the second one needs the platform's own opener to
    // fail on a valid address. The handlers must also not outlive the catcher, which is local to
    // this test.
    QDesktopServices::unsetUrlHandler("https");
    QDesktopServices::unsetUrlHandler("http");
    // A link that cannot be opened says why instead of doing nothing: an address that is not a
    // secure web page, or (the offscreen platform has no browser at all) nothing to open it with.
    // Neither is a network failure.
    const QList<QPair<QString, QString>> failures{
        {QStringLiteral("http://www.example.com/doc/allowance.html"), QStringLiteral("打开网页失败：网页地址无效")},
        {UpdateLinks::serviceAgreement(), QStringLiteral("打开网页失败：没有可以打开网页的浏览器")}};
    for (const auto &[address, text] : failures) {
        QString shown;
        whenShown<SMessageBox>([&shown](SMessageBox *box) {
            shown = labelTexts(box);
            click(box->findChild<QWidget *>("0"));
        });
        QVERIFY(!UpdateLinks::openOrTell(&about, address));
        // labelTexts() strips newlines but not markup, so a message broken by <br/> would
        // otherwise not match.
        shown.remove(QStringLiteral("<br/>"));
        QVERIFY2(shown.contains(text), qPrintable(shown));
        QVERIFY2(!shown.contains(QStringLiteral("网络连接失败")), qPrintable(shown));
    }

    QString notices;
    whenShown<CodeWidget>([&notices](CodeWidget *w) {
        notices = w->findChild<QTextEdit *>("noticeView")->toPlainText();
        click(w->findChild<QWidget *>("closeButton"));
    });
    click(child<QWidget>(&about, "licenceButton"));
    QVERIFY(notices.contains("libcurl"));
    QVERIFY(notices.contains("OpenSSL"));
    QVERIFY(notices.contains("开源代码许可"));
}

void UpdateDialogsTest::screenshots()
{
    for (double scale : {1.0, 2.0}) {
        const QString suffix = scale == 1.0 ? "@1x.png" : "@2x.png";
        // The two steps serve different windows: the About box is created below, after g_config
        // has the new scale, while m_dialog already exists and has to be rescaled by hand.
        g_config.dpiScale = scale;
        m_dialog->applyDpiScale(scale);
        m_dialog->showInstallPrompt("2.0.1.0");
        m_dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_dialog));
        QVERIFY(m_dialog->grab().save(screenshot("update-install" + suffix)));
        m_dialog->showDownloadPrompt("2.0.1.0");
        // Sets up the look of a running download by hand, so the picture needs no transfer and
        // shows 37% on every run.
        m_dialog->findChild<QWidget *>("downloadButton")->hide();
        m_dialog->findChild<QWidget *>("progressPanel")->show();
        m_dialog->downloadvalue(37);
        // Lets pending layout and paint events run before the picture is taken.
        QTest::qWait(50);
        QVERIFY(m_dialog->grab().save(screenshot("update-progress" + suffix)));
        m_dialog->hide();

        AboutDialog about(m_host.get());
        about.showNewVersion("2.0.1.0");
        about.show();
        QVERIFY(QTest::qWaitForWindowExposed(&about));
        QVERIFY(about.grab().save(screenshot("about" + suffix)));
        CodeWidget notices(&about);
        notices.show();
        QVERIFY(QTest::qWaitForWindowExposed(&notices));
        QVERIFY(notices.grab().save(screenshot("notices" + suffix)));
    }
    g_config.dpiScale = 1.0;
}

// The order matters. The double must be running before its addresses can be read, and the
// environment must be set before anything loads the settings. `sim` is declared first, so it
// outlives the application and the test object.
int main(int argc, char **argv)
{
    boxsim::BoxSim sim;
    if (!sim.start())
        qFatal("the box double did not start");
    g_sim = &sim;
    pointAtUpdateServer(sim);
    if (qEnvironmentVariableIsSet("UPDATE_TEST_UNREACHABLE")) {
        // A port that was free a moment ago: the connection is refused.
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost))
            qFatal("no free port");
        const quint16 port = probe.serverPort();
        // Closing the probe frees the port, so nothing listens there when the client connects. The
        // address replaces the one set by pointAtUpdateServer() and must therefore be set after
        // it.
        probe.close();
        qputenv("TESSARO_UPDATE_MANIFEST_URL",
                QStringLiteral("https://127.0.0.1:%1/brv-pc-app-update/tessaro_pc_app.json").arg(port).toUtf8());
    }
    QApplication app(argc, argv);
    // Gives Qt a fallback where the first font is not installed, so the Chinese texts can still be
    // drawn in the screenshots.
    QFont::insertSubstitution(QStringLiteral("微软雅黑"), QStringLiteral("WenQuanYi Micro Hei"));
    UpdateDialogsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_update_dialogs.moc"
