// The uninstaller's window and sequence, driven through its real widgets against a real install
// of the build in a sandbox (HOME and every XDG folder in a temporary folder).

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QtTest>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

#include "BoxAnswerer.h"
#include "UninstallWindow.h"
#include "UninstallSandbox.h"
#include "WindowAudit.h"

namespace {

const QString kProduct = QStringLiteral("Tessaro(客户端)");
// Written as BoxAnswerer records a box: its non-empty label texts, title first, joined with "|".
const QString kConfirmBox = QStringLiteral("提示|确定要卸载Tessaro(客户端)吗？");
const QString kRunningBox = QStringLiteral("Tessaro(客户端) 卸载|Tessaro(客户端) 正在运行，是否关闭程序后再卸载！");
const QString kRefusedBox = QStringLiteral("提示|删除文件失败！");
// The picture codecs are built with the client, which loads them from its own folder.
const QStringList kInstalled = {QStringLiteral("bin/TessaroApp"), QStringLiteral("bin/TessaroAppUnInstall"),
                                QStringLiteral("bin/libtessaro_imagecodecs.so")};

// What run() saw of the window, copied while the window still exists. The defaults describe a run
// that did not finish: a failed check inside run() leaves only that method, and the caller goes on
// with these values.
struct Outcome {
    QStringList boxes;
    bool finished = false;   // the end state was reached
    bool visible = true;
    QString status;
    QString action;
    QString button;
    bool buttonEnabled = false;
    int progress = -1;
};

// A stand-in client, started from a given program file.
class FakeClient
{
public:
    // Returns once the program has printed "ready", which it does after handling its arguments.
    // Signal handling and user id are therefore in place before the uninstaller looks for it. If
    // any wait fails, started() is false.
    explicit FakeClient(const QString &program, const QStringList &arguments = {})
    {
        m_process.setProgram(program);
        m_process.setArguments(arguments);
        m_process.start();
        m_started = m_process.waitForStarted(10000) && m_process.waitForReadyRead(10000)
            && m_process.readLine().trimmed() == "ready";
    }
    ~FakeClient()
    {
        if (m_process.state() != QProcess::NotRunning) {
            // A kill also ends a client that ignores the polite request, so none outlives its
            // test.
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }
    bool started() const { return m_started; }
    // state() alone can be out of date until QProcess has processed the exit; the wait of 0 ms
    // makes it look now.
    bool running() { return m_process.state() == QProcess::Running && !m_process.waitForFinished(0); }
    // The state is asked first because waitForFinished() returns false for a process that has
    // already ended.
    bool waitEnded(int ms) { return m_process.state() == QProcess::NotRunning || m_process.waitForFinished(ms); }
    QProcess &process() { return m_process; }

private:
    QProcess m_process;
    bool m_started = false;
};

bool exists(const QString &path)
{
    // QFileInfo::exists() follows links and is false for a dangling one; the second test makes a
    // leftover link count as present.
    return QFileInfo(path).exists() || QFileInfo(path).isSymLink();
}

// Checks the programs and the codec library only; tests that care about the install marker look at
// it themselves.
bool installIntact(const QString &prefix)
{
    for (const QString &file : kInstalled) {
        if (!QFileInfo(prefix + QLatin1Char('/') + file).isFile())
            return false;
    }
    return true;
}

bool clientTracesPresent(const UninstallSandbox &sb)
{
    return QFileInfo(sb.cacheHome() + QStringLiteral("/TessaroApp/configure.ini")).isFile()
        && exists(sb.configHome() + QStringLiteral("/autostart/Tessaro(客户端).desktop"))
        && exists(sb.configHome() + QStringLiteral("/autostart/TessaroApp.desktop"))
        && exists(sb.dataHome() + QStringLiteral("/applications/Tessaro(客户端).desktop"));
}

// Not the negation of clientTracesPresent(): that one needs all four traces, this one needs none
// left. A half-finished removal satisfies neither.
bool clientTracesGone(const UninstallSandbox &sb)
{
    return !exists(sb.cacheHome() + QStringLiteral("/TessaroApp"))
        && !exists(sb.configHome() + QStringLiteral("/autostart/Tessaro(客户端).desktop"))
        && !exists(sb.configHome() + QStringLiteral("/autostart/TessaroApp.desktop"))
        && !exists(sb.dataHome() + QStringLiteral("/applications/Tessaro(客户端).desktop"));
}

// Puts the stand-in client in place of the installed one.
bool replaceClient(const QString &program)
{
    // QFile::copy() does not overwrite, so the installed program has to go first. Creating the
    // folder serves callers that use a path outside the install.
    QFile::remove(program);
    QDir().mkpath(QFileInfo(program).absolutePath());
    return QFile::copy(QStringLiteral(FAKE_CLIENT_PROGRAM), program)
        && QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                              | QFileDevice::ExeOther | QFileDevice::ReadOther);
}

QString shotPath(const QString &name, int scale)
{
    const QString folder = QStringLiteral(UNINSTALLER_SCREENSHOT_DIR);
    QDir().mkpath(folder);
    return QStringLiteral("%1/%2@%3x.png").arg(folder, name).arg(scale);
}

// Saves the widget twice. The second picture is rendered anew rather than enlarged: a window of
// 500 × 360 gives a pixmap of 1000 × 720 pixels with ratio 2, so painting keeps its coordinates.
// The fill is needed because a new pixmap starts with undefined content.
void saveShots(QWidget &widget, const QString &name)
{
    widget.grab().save(shotPath(name, 1));
    QPixmap twice(widget.size() * 2);
    twice.setDevicePixelRatio(2);
    twice.fill(Qt::transparent);
    widget.render(&twice);
    twice.save(shotPath(name, 2));
}

}  // namespace

class UninstallerWindowTest : public QObject
{
    Q_OBJECT

private:
    // Starts the uninstaller window for the install at prefix and answers its boxes; returns when
    // the window reached its end state or closed.
    void run(const UninstallSandbox &sb, const QString &prefix, const QList<int> &answers, Outcome &out,
             bool finish = true, const QString &shots = QString())
    {
        // Asked before the window is created, because it is the check that keeps the uninstaller
        // inside the sandbox; an empty folder ends the run here.
        const QString folder = sb.programFolderChecked(prefix);
        QVERIFY(!folder.isEmpty());
        // Created before the window, so its timer is already running when the first box opens.
        BoxAnswerer answerer(answers);
        UninstallWindow window(nullptr, folder);
        window.show();
        // The boxes' answer buttons are named by number too, so only direct children of the window
        // are searched.
        auto *button = window.findChild<QPushButton *>(QStringLiteral("0"), Qt::FindDirectChildrenOnly);
        QVERIFY(button);
        QCOMPARE(button->text(), QStringLiteral("取消"));
        QVERIFY(!button->isEnabled());
        // No text of the window is cut, at its start and at its end.
        QVERIFY2(windowaudit::clippedTexts(&window).isEmpty(),
                 qPrintable(windowaudit::clippedTexts(&window).join(QLatin1Char('\n'))));
        if (!shots.isEmpty())
            saveShots(window, shots + QStringLiteral("-start"));
        // Either the window closed because the user declined, or the button was enabled in the end
        // state.
        QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible() || button->isEnabled(), 60000);
        out.boxes = answerer.seen;
        out.visible = window.isVisible();
        out.finished = button->isEnabled();
        out.button = button->text();
        out.buttonEnabled = button->isEnabled();
        out.status = window.findChild<QLabel *>(QStringLiteral("status"))->text();
        out.action = window.findChild<QLabel *>(QStringLiteral("action"))->text();
        out.progress = window.findChild<QProgressBar *>()->value();
        if (window.isVisible())
            QVERIFY2(windowaudit::clippedTexts(&window).isEmpty(),
                     qPrintable(windowaudit::clippedTexts(&window).join(QLatin1Char('\n'))));
        if (!shots.isEmpty()) {
            saveShots(window, shots + QStringLiteral("-end"));
            for (int i = 0; i < answerer.shots.size(); ++i)
                answerer.shots.at(i).save(shotPath(shots + QStringLiteral("-box%1").arg(i), 1));
        }
        // In the end state the button closes the window; a declined run has closed already and has
        // nothing to click.
        if (finish && out.finished) {
            button->click();
            QTRY_VERIFY(!window.isVisible());
        }
    }

private slots:
    void initTestCase()
    {
        QFont::insertSubstitution(QStringLiteral("微软雅黑"), QStringLiteral("WenQuanYi Micro Hei"));
    }

    void easingApproachesEachTarget()
    {
        const int targets[] = {18, 38, 58, 78, 98, 100};
        int progress = 0;
        for (int step = 1; step <= 6; ++step) {
            // Progress carries over from one step to the next, so step 2 starts at 18. 30 ticks
            // are enough to reach each target exactly, without stopping short or running past it.
            for (int tick = 0; tick < 30; ++tick)
                progress = UninstallWindow::nextProgress(step, progress);
            QCOMPARE(progress, targets[step - 1]);
        }
        QList<int> first;
        progress = 0;
        for (int tick = 0; tick < 8; ++tick)
            first.append(progress = UninstallWindow::nextProgress(1, progress));
        // The expected values add a third of the remaining distance, rounded up: 18 left gives 6,
        // 12 gives 4, 8 gives 3, 5 gives 2, then 1 each until 18 is reached and held.
        QCOMPARE(first, (QList<int>{6, 10, 13, 15, 16, 17, 18, 18}));
        // The steps run from 1 to 6; a step on either side of that range leaves the progress as it
        // is.
        QCOMPARE(UninstallWindow::nextProgress(0, 7), 7);
        QCOMPARE(UninstallWindow::nextProgress(7, 7), 7);
    }

    void confirmedRunRemovesTracesAndKeepsUserFiles()
    {
        UninstallSandbox sb;
        QVERIFY(sb.isValid());
        const QString prefix = sb.defaultPrefix();
        QString log;
        QVERIFY2(sb.install(prefix, &log), qPrintable(log));
        sb.plantClientTraces();
        // A link in the cache folder to a folder outside it: the link goes, its target stays.
        const QString outside = sb.root() + QStringLiteral("/outside");
        QVERIFY(UninstallSandbox::writeFile(outside + QStringLiteral("/keep.txt")));
        // If the removal of the cache folder followed this link, keep.txt would be lost.
        QVERIFY(QFile::link(outside, sb.cacheHome() + QStringLiteral("/TessaroApp/thumbs/outside")));
        QVERIFY(UninstallSandbox::writeFile(sb.home() + QStringLiteral("/notes.txt")));
        // Shares the autostart folder with the client's two entries, so removing the whole folder
        // instead of single files would be noticed.
        QVERIFY(UninstallSandbox::writeFile(sb.configHome() + QStringLiteral("/autostart/other.desktop")));
        // Something the user put into the install folder stays, and so does its folder.
        QVERIFY(UninstallSandbox::writeFile(prefix + QStringLiteral("/bin/mine.txt")));
        QVERIFY(clientTracesPresent(sb));

        Outcome out;
        run(sb, prefix, {0}, out, true, QStringLiteral("confirmed"));
        // No client runs, so there is no question about one. The exact list also shows that a
        // folder kept for the user's file does not raise the failure box.
        QCOMPARE(out.boxes, QStringList{kConfirmBox});
        QVERIFY(out.finished);
        QCOMPARE(out.button, QStringLiteral("完成"));
        QCOMPARE(out.status, QStringLiteral("    已从您的电脑中卸载 Tessaro(客户端)。"));
        QCOMPARE(out.action, QString());
        QCOMPARE(out.progress, 100);

        QVERIFY(clientTracesGone(sb));
        for (const QString &file : kInstalled)
            QVERIFY2(!exists(prefix + QLatin1Char('/') + file), qPrintable(file));
        // The marker goes even though the install folder stays.
        QVERIFY(!exists(prefix + QStringLiteral("/.tessaro-install")));
        QVERIFY(QFileInfo(prefix + QStringLiteral("/bin/mine.txt")).isFile());
        QVERIFY(QFileInfo(outside + QStringLiteral("/keep.txt")).isFile());
        QVERIFY(QFileInfo(sb.home() + QStringLiteral("/notes.txt")).isFile());
        QVERIFY(QFileInfo(sb.configHome() + QStringLiteral("/autostart/other.desktop")).isFile());
    }

    void theInstallRecordsItsFiles()
    {
        UninstallSandbox sb;
        const QString prefix = sb.defaultPrefix();
        QVERIFY(sb.install(prefix));
        QFile marker(prefix + QStringLiteral("/.tessaro-install"));
        QVERIFY(marker.open(QIODevice::ReadOnly));
        QJsonParseError error{};
        const QJsonObject doc = QJsonDocument::fromJson(marker.readAll(), &error).object();
        QCOMPARE(error.error, QJsonParseError::NoError);
        // The recorded prefix has to match the real one; refusedInstallFolders() covers a marker
        // that names another.
        QCOMPARE(doc.value(QStringLiteral("prefix")).toString(), prefix);
        QStringList files;
        for (const QJsonValue &file : doc.value(QStringLiteral("files")).toArray())
            files.append(file.toString());
        QStringList expected = kInstalled;
        // This library is not part of every build, so it is expected only if the build folder has
        // it.
        if (QFileInfo::exists(QStringLiteral(TESSARO_BUILD_DIR "/bin/libdirsentinel.so")))
            expected.append(QStringLiteral("bin/libdirsentinel.so"));
        files.sort();
        expected.sort();
        // Compared as whole sorted lists: a file missing from the marker and an extra one both
        // fail, while the order of the entries does not matter.
        QCOMPARE(files, expected);
        for (const QString &file : files)
            QVERIFY2(QFileInfo(prefix + QLatin1Char('/') + file).isFile(), qPrintable(file));
        QVERIFY(QFileInfo(prefix + QStringLiteral("/bin/TessaroApp")).isExecutable());
    }

    void aCleanInstallLeavesNothing()
    {
        UninstallSandbox sb;
        const QString prefix = sb.defaultPrefix();
        QVERIFY(sb.install(prefix));
        Outcome out;
        run(sb, prefix, {0}, out);
        QVERIFY(out.finished);
        QVERIFY(!exists(prefix));
        // The folder above the prefix was created by the install as well, but it is left in place.
        QVERIFY(QFileInfo(QFileInfo(prefix).absolutePath()).isDir());
    }

    void decliningRemovesNothing_data()
    {
        // Answers: 0 agrees, 1 cancels, -1 closes the box. The last row agrees to stop the client
        // and then cancels, so the client is ended although nothing gets removed.
        QTest::addColumn<bool>("clientRunning");
        QTest::addColumn<QList<int>>("answers");
        QTest::addColumn<bool>("clientStopped");
        QTest::addColumn<QStringList>("boxes");
        QTest::newRow("confirmation cancelled") << false << QList<int>{1} << false << QStringList{kConfirmBox};
        QTest::newRow("confirmation closed") << false << QList<int>{-1} << false << QStringList{kConfirmBox};
        QTest::newRow("running client: cancelled") << true << QList<int>{1} << false << QStringList{kRunningBox};
        QTest::newRow("running client: closed") << true << QList<int>{-1} << false << QStringList{kRunningBox};
        QTest::newRow("client stopped, then confirmation cancelled")
            << true << QList<int>{0, 1} << true << QStringList{kRunningBox, kConfirmBox};
    }

    void decliningRemovesNothing()
    {
        QFETCH(bool, clientRunning);
        QFETCH(QList<int>, answers);
        QFETCH(bool, clientStopped);
        QFETCH(QStringList, boxes);
        UninstallSandbox sb;
        const QString prefix = sb.defaultPrefix();
        QVERIFY(sb.install(prefix));
        sb.plantClientTraces();
        // Only some rows start a client. It is declared after the sandbox, so it is ended before
        // its program file is deleted with the temporary folder.
        std::unique_ptr<FakeClient> client;
        if (clientRunning) {
            QVERIFY(replaceClient(prefix + QStringLiteral("/bin/TessaroApp")));
            client = std::make_unique<FakeClient>(prefix + QStringLiteral("/bin/TessaroApp"),
                                                  QStringList{QStringLiteral("--graceful")});
            QVERIFY(client->started());
        }

        Outcome out;
        run(sb, prefix, answers, out);
        QCOMPARE(out.boxes, boxes);
        // Hidden without the end state: the window closed itself after the refusal.
        QVERIFY(!out.visible);
        QVERIFY(!out.finished);
        QVERIFY(clientTracesPresent(sb));
        QVERIFY(QFileInfo(prefix + QStringLiteral("/bin/TessaroApp")).isFile());
        QVERIFY(QFileInfo(prefix + QStringLiteral("/bin/TessaroAppUnInstall")).isFile());
        QVERIFY(QFileInfo(prefix + QStringLiteral("/.tessaro-install")).isFile());
        if (client) {
            if (clientStopped) {
                QVERIFY(client->waitEnded(10000));
                // The farewell is printed by the SIGTERM handler, so it tells a polite request
                // from a kill. The output is read after the process has ended and is complete by
                // then.
                QVERIFY(client->process().readAll().contains("bye"));
            } else {
                QVERIFY(client->running());
            }
        }
    }

    void onlyOurOwnClientIsStopped()
    {
        UninstallSandbox sb;
        const QString prefix = sb.defaultPrefix();
        QVERIFY(sb.install(prefix));
        const QString program = prefix + QStringLiteral("/bin/TessaroApp");
        QVERIFY(replaceClient(program));
        FakeClient ours(program, {QStringLiteral("--graceful")});
        QVERIFY(ours.started());
        // The same program started from another folder is not the installed client.
        const QString elsewhere = sb.root() + QStringLiteral("/elsewhere/bin/TessaroApp");
        QVERIFY(replaceClient(elsewhere));
        // Started without options, so a SIGTERM would end it; that it still runs later shows it
        // was not signalled.
        FakeClient other(elsewhere);
        QVERIFY(other.started());
        // The installed client run by another user is that user's.
        std::unique_ptr<FakeClient> foreign;
        // Changing the user id needs root. This client runs the very same program file as ours, so
        // only its user tells them apart.
        if (::geteuid() == 0) {
            foreign = std::make_unique<FakeClient>(program, QStringList{QStringLiteral("--as-uid"), QStringLiteral("65534")});
            QVERIFY(foreign->started());
        }

        Outcome out;
        run(sb, prefix, {0, 0}, out);
        // A single question about a running client, however many copies are running.
        QCOMPARE(out.boxes, (QStringList{kRunningBox, kConfirmBox}));
        QVERIFY(out.finished);
        QVERIFY(ours.waitEnded(10000));
        // The handler ends with code 0, so the client went on request and was not killed.
        QCOMPARE(ours.process().exitCode(), 0);
        QVERIFY(ours.process().readAll().contains("bye"));
        QVERIFY(other.running());
        if (foreign)
            QVERIFY(foreign->running());
        else
            qInfo("not root: the other-user case is left to CI");
    }

    void aClientIgnoringTheRequestIsEndedByForce()
    {
        UninstallSandbox sb;
        const QString prefix = sb.defaultPrefix();
        QVERIFY(sb.install(prefix));
        const QString program = prefix + QStringLiteral("/bin/TessaroApp");
        QVERIFY(replaceClient(program));
        FakeClient stubborn(program, {QStringLiteral("--ignore-term")});
        QVERIFY(stubborn.started());

        Outcome out;
        run(sb, prefix, {0, 0}, out);
        QCOMPARE(out.boxes, (QStringList{kRunningBox, kConfirmBox}));
        QVERIFY(stubborn.waitEnded(10000));
        // QProcess reports an end by signal as a crash. As SIGTERM is ignored here, the client did
        // not leave by itself.
        QCOMPARE(stubborn.process().exitStatus(), QProcess::CrashExit);
        QVERIFY(out.finished);
        // The removal goes on after the forced end and takes the program file along.
        QVERIFY(!exists(program));
    }

    void refusedInstallFolders_data()
    {
        // The row text is also what refusedInstallFolders() compares with to choose its
        // preparation, so the strings have to be the same in both.
        QTest::addColumn<QString>("kind");
        for (const char *kind : {"marker missing", "marker names another prefix", "install folder is home",
                                 "install folder reached through a link", "marker is a folder", "marker is a link",
                                 "marker lists a path outside", "install folder not ours",
                                 "a listed file cannot be removed"})
            QTest::newRow(kind) << QString::fromLatin1(kind);
    }

    // Each kind spoils one condition of a good install and then expects the same course:
    // confirmation, failure box, the client's traces gone, the install untouched. The file that
    // cannot be removed is the exception and returns early.
    void refusedInstallFolders()
    {
        QFETCH(QString, kind);
        UninstallSandbox sb;
        QString prefix = sb.defaultPrefix();
        QString runFrom;
        const QString marker = QStringLiteral("/.tessaro-install");
        if (kind == QLatin1String("install folder is home")) {
            // The marker is in order here; it is the folder itself that must not be removed.
            prefix = sb.home();
            QVERIFY(sb.install(prefix));
        } else if (kind == QLatin1String("install folder reached through a link")) {
            const QString real = sb.root() + QStringLiteral("/real");
            QVERIFY(QDir().mkpath(real));
            QVERIFY(QFile::link(real, sb.root() + QStringLiteral("/link")));
            // Installing through the link makes the link's path the prefix, and
            // programFolderChecked() passes it on unresolved.
            prefix = sb.root() + QStringLiteral("/link");
            QVERIFY(sb.install(prefix));
        } else {
            QVERIFY(sb.install(prefix));
        }
        if (kind == QLatin1String("marker missing")) {
            QVERIFY(QFile::remove(prefix + marker));
        } else if (kind == QLatin1String("marker names another prefix")) {
            const QString moved = sb.root() + QStringLiteral("/moved");
            // The marker moves along but still records the old path.
            QVERIFY(QDir().rename(prefix, moved));
            prefix = moved;
        } else if (kind == QLatin1String("marker is a folder")) {
            QVERIFY(QFile::remove(prefix + marker));
            QVERIFY(QDir().mkpath(prefix + marker));
        } else if (kind == QLatin1String("marker is a link")) {
            // The content stays valid; only the way to it is a link.
            QVERIFY(QFile::rename(prefix + marker, sb.root() + QStringLiteral("/marker.json")));
            QVERIFY(QFile::link(sb.root() + QStringLiteral("/marker.json"), prefix + marker));
        } else if (kind == QLatin1String("marker lists a path outside")) {
            QFile file(prefix + marker);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QByteArray text = file.readAll();
            file.close();
            // The quotes keep "bin/TessaroAppUnInstall" from being changed too. From
            // <root>/opt/Tessaro 客户端 the new entry leads to <root>/opt/outside.txt, the file
            // planted below.
            text.replace("\"bin/TessaroApp\"", "\"bin/../../outside.txt\"");
            QVERIFY(UninstallSandbox::writeFile(prefix + marker, text));
            QVERIFY(UninstallSandbox::writeFile(sb.root() + QStringLiteral("/opt/outside.txt")));
        } else if (kind == QLatin1String("a listed file cannot be removed")) {
            // Not a refusal, but the folder cannot go either, and the user is told so.
            QVERIFY(QFile::remove(prefix + QStringLiteral("/bin/TessaroApp")));
            // writeFile() creates the parent folder, so a folder with content now stands where the
            // listed file was.
            QVERIFY(UninstallSandbox::writeFile(prefix + QStringLiteral("/bin/TessaroApp/inside.txt")));
        } else if (kind == QLatin1String("install folder not ours")) {
            if (::geteuid() != 0)
                QSKIP("needs root to give the folder away");
            // Only the top folder changes owner; the files inside stay with root.
            QCOMPARE(::chown(QFile::encodeName(prefix).constData(), 65534, 65534), 0);
        }
        // Planted after the preparation, so every kind starts with all traces in place and their
        // removal can be checked.
        sb.plantClientTraces();

        Outcome out;
        // The second 0 acknowledges the failure box.
        run(sb, prefix, {0, 0}, out);
        QCOMPARE(out.boxes, (QStringList{kConfirmBox, kRefusedBox}));
        // The rest of the sequence was done.
        QVERIFY(out.finished);
        QCOMPARE(out.button, QStringLiteral("完成"));
        QVERIFY(clientTracesGone(sb));
        // Other listed files may be gone in this case, so the install is not expected to be
        // intact. The marker has to stay along with the folder that could not be emptied.
        if (kind == QLatin1String("a listed file cannot be removed")) {
            QVERIFY(QFileInfo(prefix + QStringLiteral("/bin/TessaroApp/inside.txt")).isFile());
            QVERIFY(QFileInfo(prefix + marker).isFile());
            return;
        }
        QVERIFY(installIntact(prefix));
        if (kind == QLatin1String("marker lists a path outside"))
            QVERIFY(QFileInfo(sb.root() + QStringLiteral("/opt/outside.txt")).isFile());
        if (kind == QLatin1String("marker is a link"))
            QVERIFY(QFileInfo(sb.root() + QStringLiteral("/marker.json")).isFile());
        if (kind == QLatin1String("install folder is home"))
            QVERIFY(QFileInfo(sb.home()).isDir());
    }

    void aSecondStartRaisesTheWindow()
    {
        UninstallSandbox sb;
        const QString prefix = sb.defaultPrefix();
        QVERIFY(sb.install(prefix));
        const QString folder = sb.programFolderChecked(prefix);
        QVERIFY(!folder.isEmpty());
        BoxAnswerer answerer({-1});
        UninstallWindow window(nullptr, folder);
        window.show();
        // Maximizing before minimizing checks that raising the window restores the maximized state
        // instead of the normal size.
        window.showMaximized();
        window.showMinimized();
        // An unknown message must leave the window minimized; the known one and, further down, an
        // empty one both raise it.
        window.messageReceived(QStringLiteral("something else"));
        QVERIFY(window.isMinimized());
        window.messageReceived(QStringLiteral("brv_pc_clientapp_uninstall"));
        QVERIFY(!window.isMinimized());
        QVERIFY(window.isMaximized());
        window.showNormal();
        window.showMinimized();
        window.messageReceived(QString());
        QVERIFY(!window.isMinimized());
        QVERIFY(!window.isMaximized());
        // The answerer closes the confirmation, which ends the run and closes the window, so the
        // install is still whole.
        QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), 30000);
        QVERIFY(installIntact(prefix));
    }

    void aPressBelowTheBandDoesNotMove()
    {
        UninstallSandbox sb;
        const QString prefix = sb.defaultPrefix();
        QVERIFY(sb.install(prefix));
        BoxAnswerer answerer({-1});
        UninstallWindow window(nullptr, sb.programFolderChecked(prefix));
        QCOMPARE(window.size(), QSize(500, 360));
        // Eight rules, 14 spaces between each pair; they also style the boxes' answer buttons.
        QCOMPARE(window.styleSheet().size(), 775);
        QCOMPARE(window.styleSheet().count(QStringLiteral("QPushButton")), 8);
        window.move(100, 100);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QPoint start = window.pos();
        QTest::mousePress(&window, Qt::LeftButton, Qt::NoModifier, QPoint(250, 100));
        // Built by hand so that the event carries the left button as held, as in a real drag.
        QMouseEvent below(QEvent::MouseMove, QPointF(290, 140), window.mapToGlobal(QPoint(290, 140)), Qt::NoButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&window, &below);
        QTest::mouseRelease(&window, Qt::LeftButton, Qt::NoModifier, QPoint(290, 140));
        QCOMPARE(window.pos(), start);
        // The same drag started at y = 40 instead of 100. The window follows by the pointer's
        // distance: 290 − 250 and 80 − 40, so 40 each way.
        QTest::mousePress(&window, Qt::LeftButton, Qt::NoModifier, QPoint(250, 40));
        QMouseEvent inBand(QEvent::MouseMove, QPointF(290, 80), window.mapToGlobal(QPoint(290, 80)), Qt::NoButton,
                           Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&window, &inBand);
        QTest::mouseRelease(&window, Qt::LeftButton, Qt::NoModifier, QPoint(290, 80));
        QCOMPARE(window.pos(), start + QPoint(40, 40));
        QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), 30000);
    }

    void theProgramIsASingleInstance()
    {
        UninstallSandbox sb;
        const QString prefix = sb.defaultPrefix();
        QVERIFY(sb.install(prefix));
        sb.plantClientTraces();
        const QProcessEnvironment env = sb.environmentChecked();
        // An empty environment means the sandbox check failed; nothing is started then.
        QVERIFY(!env.isEmpty());
        const QString program = sb.programFolderChecked(prefix) + QStringLiteral("/TessaroAppUnInstall");
        QProcess first;
        first.setProcessEnvironment(env);
        first.start(program, QStringList());
        QVERIFY(first.waitForStarted(10000));
        // The socket lies in the sandbox's runtime folder, so an uninstaller running elsewhere on
        // the machine does not interfere.
        const QString socket = env.value(QStringLiteral("XDG_RUNTIME_DIR")) + QStringLiteral("/brv_pc_clientapp_uninstall.sock");
        // The second start can find the first only once this socket exists, so starting it earlier
        // would be a race.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(socket), 30000);

        QProcess second;
        second.setProcessEnvironment(env);
        second.start(program, QStringList());
        QVERIFY(second.waitForFinished(30000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        // The second process ended by itself with code 0 and left the first one running.
        QCOMPARE(first.state(), QProcess::Running);

        // The first one waits for its confirmation: nothing is removed.
        first.terminate();
        QVERIFY(first.waitForFinished(10000));
        QVERIFY(installIntact(prefix));
        QVERIFY(clientTracesPresent(sb));
    }
};

QTEST_MAIN(UninstallerWindowTest)
#include "UninstallerWindowTest.moc"
