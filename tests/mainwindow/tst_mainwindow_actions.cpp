// The main window's file actions against the box double: uploads through the real file dialog
// (answered like a person would, by typing the names), the list limit, duplicates, the space
// check and its re-entry guard; opening files: stream addresses for media, refused programs and
// sizes, copies fetched once and reused while unchanged, a stopped fetch opening nothing.
#include "DownloadTempFileThread.h"
#include "GlobalConfig.h"
#include "LocalOpenTexts.h"
#include "MainWidget.h"
#include "MediaPlayer.h"
#include "MetaTypes.h"
#include "ModalDialogDriver.h"
#include "OpenFileRoute.h"
#include "OtherUser.h"
#include "ProcessPrivacy.h"
#include "SMessageBox.h"
#include "SPushButton.h"
#include "SigninPeers.h"
#include "TransfControlThread.h"
#include "TransfDB.h"
#include "UpDirErrorDB.h"
#include "UploadTasks.h"
#include "WorkerThreadHolder.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMutex>
#include <QPointer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

SigninPeers *g_peers = nullptr;
QStringList g_logged;
QtMessageHandler g_previous = nullptr;

void keepMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    g_logged << message;
    if (g_previous)
        g_previous(type, context, message);
}

struct LogCapture {
    LogCapture()
    {
        g_logged.clear();
        g_previous = qInstallMessageHandler(keepMessage);
    }
    ~LogCapture() { qInstallMessageHandler(g_previous); }
};

// The texts of the next modal box, which is then closed with its first button.
std::shared_ptr<QStringList> answerNextBox()
{
    auto texts = std::make_shared<QStringList>();
    ModalDialogDriver::whenModal([texts](QWidget *modal) {
        for (QLabel *label : modal->findChildren<QLabel *>())
            if (!label->text().isEmpty())
                *texts << label->text();
        ModalDialogDriver::clickButton(modal, QStringLiteral("0"));
    });
    return texts;
}

// Answers every message box that shows while it lives with its first button, keeping the texts
// (also behind another modal dialog, such as the fetch tip of an opening).
class MessageBoxWatch : public QObject
{
public:
    MessageBoxWatch()
    {
        connect(&m_timer, &QTimer::timeout, this, [this] {
            for (QWidget *w : QApplication::topLevelWidgets()) {
                auto *box = qobject_cast<SMessageBox *>(w);
                if (!box || !box->isVisible() || m_answered.contains(box))
                    continue;
                m_answered << box;
                for (QLabel *label : box->findChildren<QLabel *>())
                    if (!label->text().isEmpty())
                        texts << label->text();
                if (!shotName.isEmpty()) {
                    QDir().mkpath(QStringLiteral(SHELL_SCREENSHOT_DIR));
                    box->grab().save(QStringLiteral(SHELL_SCREENSHOT_DIR "/") + shotName + QStringLiteral(".png"));
                }
                ModalDialogDriver::clickButton(box, QStringLiteral("0"));
            }
        });
        m_timer.start(20);
    }
    QStringList texts;
    // When set, each box is saved under this name before it is answered.
    QString shotName;
    QStringList sortedTexts() const
    {
        QStringList sorted = texts;
        sorted.sort();
        return sorted;
    }

private:
    QTimer m_timer;
    QList<QPointer<SMessageBox>> m_answered;
};

// Answers the next file dialog by typing the chosen names into it, as a person would; an
// empty list cancels it. The dialog's caption and accept label are kept for the test.
struct DialogSeen {
    QString caption;
    QString acceptLabel;
    int fileMode = -1;
    bool shown = false;
};

// boxAfter: the texts of a message box that follows the dialog, which is then closed.
std::shared_ptr<DialogSeen> answerFileDialog(const QString &folder, const QStringList &names,
                                             std::shared_ptr<QStringList> boxAfter = nullptr)
{
    auto seen = std::make_shared<DialogSeen>();
    ModalDialogDriver::whenModal([seen, folder, names, boxAfter](QWidget *modal) {
        auto *dialog = qobject_cast<QFileDialog *>(modal);
        if (!dialog) {
            // Said on stderr (the client's own log handler keeps warnings), so that a failure that follows
            // shows what came instead.
            QStringList texts;
            for (QLabel *label : modal->findChildren<QLabel *>())
                texts << label->text();
            std::fprintf(stderr, "a %s came instead of the file dialog: %s\n", modal->metaObject()->className(),
                         qPrintable(texts.join(QLatin1Char('|'))));
            modal->close();
            return;
        }
        seen->shown = true;
        seen->caption = dialog->windowTitle();
        seen->acceptLabel = dialog->labelText(QFileDialog::Accept);
        seen->fileMode = int(dialog->fileMode());
        if (names.isEmpty()) {
            dialog->reject();
            return;
        }
        dialog->setDirectory(folder);
        QStringList quoted;
        for (const QString &name : names)
            quoted << QLatin1Char('"') + name + QLatin1Char('"');
        auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        if (!edit) {
            dialog->reject();
            return;
        }
        edit->setText(names.size() == 1 ? names.first() : quoted.join(QLatin1Char(' ')));
        QTest::keyClick(edit, Qt::Key_Return);
        if (boxAfter) {
            ModalDialogDriver::whenModal([boxAfter](QWidget *box) {
                for (QLabel *label : box->findChildren<QLabel *>())
                    if (!label->text().isEmpty())
                        *boxAfter << label->text();
                ModalDialogDriver::clickButton(box, QStringLiteral("0"));
            });
        }
    });
    return seen;
}

int countRequests(const std::string &path)
{
    int n = 0;
    for (const boxsim::RequestRecord &r : g_peers->box().requests())
        n += r.path == path ? 1 : 0;
    return n;
}

QuorixPC::FileInfo record(const QString &path, qint64 size, qint64 time)
{
    QuorixPC::FileInfo info;
    info.path = path;
    info.name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    info.size = double(size);
    info.displayTime = double(time);
    return info;
}

}  // namespace

// Stands in for the desktop's URL handlers.
class UrlSink : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void noteUrl(const QUrl &url) { urls << url; }
};

class MainWindowActionsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void uploadTasks_data();
    void uploadTasks();
    void openRoutes_data();
    void openRoutes();
    void streamAddress();
    void playlistHoldsOneEntry_data();
    void playlistHoldsOneEntry();
    void playerGetsThePlaylistAsItsOnlyArgument();
    void tokenIsOnNoCommandLineWhileAVideoPlays();
    void playerFallsBackToTheDesktop();

    void uploadOffline();
    void uploadBoxFull();
    void uploadCancelledDialog();
    void uploadLimit_data();
    void uploadLimit();
    void uploadDuplicate();
    void uploadFolder();
    void uploadIgnoredDuringSpaceCheck();

    void openMediaStreams();
    void openRefused_data();
    void openRefused();
    void openFetchesThenReuses();
    void openExecutableCopyIsNotReused();
    void openStoppedOpensNothing();
    void openThatNothingCanOpenIsAFailure();
    void streamThatNothingCanPlaySaysSo_data();
    void streamThatNothingCanPlaySaysSo();

private:
    QStringList writeLocalFiles(const QStringList &names);
    void checkPlaylist(const QString &path, const QString &address);
    void startStandInPlayer(const QString &address, QStringList *seen);
    static void stopStandInPlayers(const QStringList &seen);
    TransfControlThread *control() const { return WorkerThreadHolder::instance()->transfControlThread(); }

    std::unique_ptr<MainWidget> m_window;
    boxsim::SimSession m_session;
    QTemporaryDir m_local;
    QTemporaryDir m_stores;
    UrlSink m_sink;
    int m_players = 0;
};

void MainWindowActionsTest::initTestCase()
{
    g_peers->box().addUser("carol", "pw", "Carol", true);
    m_session = g_peers->box().signIn("carol");
    g_peers->box().putFile("share/docs/readme.txt", "hello from the box\n");
    g_peers->box().putFile("share/docs/big.txt", std::string(4096, 'x'));
    QVERIFY(m_local.isValid());
    QVERIFY(m_stores.isValid());
    for (const char *scheme : {"http", "file"})
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &m_sink, "noteUrl");
}

void MainWindowActionsTest::init()
{
    g_config.isShowTray = true;
    g_config.isLoggedIn = false;
    g_config.currentUser = QuorixPC::UserConfig();
    QGuiApplication::setQuitOnLastWindowClosed(false);
    g_peers->box().clearFaults();
    g_peers->box().clearRequests();
    m_window = std::make_unique<MainWidget>();
    g_config.sessionInfo.ip = QStringLiteral("127.0.0.1");
    g_config.sessionInfo.port = QString::number(g_peers->box().port());
    g_config.sessionInfo.token = QString::fromStdString(m_session.accessToken);
    g_config.isOnline = true;
    TransfDB::instance()->closeDb();
    UpDirErrorDB::instance()->closeDb();
    const QString key = QStringLiteral("carol_box");
    QVERIFY(TransfDB::instance()->initTable(key, "708394", m_stores.path() + "/base.db", "transfer" + key));
    QVERIFY(UpDirErrorDB::instance()->initTable(key, "708394", m_stores.path() + "/upbase.db", "uptransfer" + key));
    control()->cancelAllTasks();
    m_sink.urls.clear();
}

void MainWindowActionsTest::cleanup()
{
    // A message-box answer armed for a box that never came (a queued upload shows none) would
    // otherwise answer the next test's box, and that test would never see its text.
    ModalDialogDriver::cancelPending();
    control()->cancelAllTasks();
    control()->joinRunning(5000);
    m_window.reset();
}

QStringList MainWindowActionsTest::writeLocalFiles(const QStringList &names)
{
    QStringList paths;
    for (const QString &name : names) {
        QFile file(m_local.filePath(name));
        if (!file.open(QIODevice::WriteOnly))
            return QStringList();
        file.write("local content of " + name.toUtf8() + "\n");
        paths << file.fileName();
    }
    return paths;
}

// ---- The rules on their own ----

void MainWindowActionsTest::uploadTasks_data()
{
    QTest::addColumn<int>("workStation");
    QTest::addColumn<QString>("currentPath");
    QTest::addColumn<bool>("folder");
    QTest::addColumn<bool>("safebox");
    QTest::addColumn<QString>("target");
    QTest::newRow("upload folder") << 3 << "backup/PC/上传" << false << false << "backup/PC/上传/a.txt";
    QTest::newRow("slash kept") << 3 << "backup/PC/上传/" << false << false << "backup/PC/上传/a.txt";
    QTest::newRow("backslashes") << 3 << "backup\\PC\\上传\\x" << false << false << "backup/PC/上传/x/a.txt";
    QTest::newRow("safebox area") << 2 << "backup/PC/保险箱" << false << true << "backup/PC/保险箱/a.txt";
    QTest::newRow("safebox path") << 3 << "safebox/PC/文件" << true << true << "safebox/PC/文件/a.txt";
    QTest::newRow("Safebox is not safebox") << 3 << "Safebox/x" << false << false << "Safebox/x/a.txt";
}

void MainWindowActionsTest::uploadTasks()
{
    QFETCH(int, workStation);
    QFETCH(QString, currentPath);
    QFETCH(bool, folder);
    QFETCH(bool, safebox);
    QFETCH(QString, target);
    const QString local = writeLocalFiles({QStringLiteral("a.txt")}).value(0);
    QVERIFY(!local.isEmpty());
    QCOMPARE(UploadTasks::isSafeboxLocation(workStation, currentPath), safebox);
    const QuorixPC::TransfFileInfo task = UploadTasks::makeTask(local, currentPath, safebox, folder);
    QCOMPARE(task.area, safebox ? TransferArea::Safebox : TransferArea::Normal);
    QCOMPARE(task.progresstype, folder ? TransferKind::FolderUpload : TransferKind::FileUpload);
    QCOMPARE(task.filename, QStringLiteral("a.txt"));
    QCOMPARE(task.srcpath, local);
    QCOMPARE(task.allsize, folder ? qint64(0) : QFileInfo(local).size());
    QCOMPARE(task.isdir, folder);
    QCOMPARE(task.tarpath, target);
}

void MainWindowActionsTest::openRoutes_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<double>("size");
    QTest::addColumn<bool>("safebox");
    QTest::addColumn<int>("route");
    const int stream = int(OpenRoute::Stream), program = int(OpenRoute::RefuseProgram),
              large = int(OpenRoute::RefuseTooLarge), fetch = int(OpenRoute::Fetch);
    QTest::newRow("song") << "a.mp3" << 10.0 << false << stream;
    QTest::newRow("video") << "b.mkv" << 200e6 << false << stream;
    QTest::newRow("song in the safebox") << "a.mp3" << 10.0 << true << fetch;
    QTest::newRow("EXE") << "setup.EXE" << 10.0 << false << program;
    QTest::newRow("script") << "run.sh" << 10.0 << false << program;
    QTest::newRow("desktop entry") << "x.desktop" << 10.0 << false << program;
    QTest::newRow("100 MiB") << "a.txt" << 104857600.0 << false << large;
    QTest::newRow("one byte less") << "a.txt" << 104857599.0 << false << fetch;
    QTest::newRow("text") << "a.txt" << 10.0 << false << fetch;
}

void MainWindowActionsTest::openRoutes()
{
    QFETCH(QString, name);
    QFETCH(double, size);
    QFETCH(bool, safebox);
    QFETCH(int, route);
    QuorixPC::FileInfo file = record(QStringLiteral("share/never/") + name, 0, 1700000000);
    file.size = size;
    QCOMPARE(int(OpenFileRules::route(file, safebox)), route);
}

void MainWindowActionsTest::streamAddress()
{
    QuorixPC::SessionInfo session;
    session.ip = QStringLiteral("127.0.0.1");
    session.port = QStringLiteral("9989");
    session.token = QStringLiteral("tok&en");
    const QuorixPC::FileInfo file = record(QStringLiteral("backup/PC/上传/音乐/晨曦 1.wav"), 10, 0);
    const QString address = MediaPlayer::streamAddress(file, session, OpenFileRules::kStreamBlockSize);
    QCOMPARE(address, QStringLiteral("http://127.0.0.1:9989/nexum/file/download?action=open&session=tok%26en"
                                     "&block_size=41943040&path=backup%2FPC%2F%E4%B8%8A%E4%BC%A0%2F%E9%9F%B3"
                                     "%E4%B9%90%2F%E6%99%A8%E6%9B%A6%201.wav"));
    const QString logged = MediaPlayer::loggableAddress(file, session, OpenFileRules::kStreamBlockSize);
    QVERIFY(logged.contains(QStringLiteral("session=&block_size=41943040")));
    QVERIFY(!logged.contains(QStringLiteral("tok")));
}

// Whatever the session holds, the playlist written for a stream is its header and one address,
// and the address hands the box the session as it is; an address that could only be written with
// a line of its own is refused.
void MainWindowActionsTest::playlistHoldsOneEntry_data()
{
    QTest::addColumn<QString>("token");
    QTest::addColumn<QString>("ip");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("written");
    const QString ip = QStringLiteral("127.0.0.1");
    const QString name = QStringLiteral("晨曦.mp3");
    QTest::newRow("plain") << QStringLiteral("tok123") << ip << name << true;
    QTest::newRow("token with CR LF") << QStringLiteral("abc\r\nX-Evil: 1") << ip << name << true;
    QTest::newRow("token with an entry") << QStringLiteral("abc\n#EXTINF:-1,x\nhttp://evil/") << ip << name << true;
    QTest::newRow("token with NUL") << QString(QStringLiteral("ab")) + QChar(0) + QStringLiteral("c") << ip << name << true;
    QTest::newRow("token with & and #") << QStringLiteral("a&path=x#y") << ip << name << true;
    QTest::newRow("name with LF") << QStringLiteral("tok") << ip << QStringLiteral("a\nb.mp3") << true;
    QTest::newRow("address with LF") << QStringLiteral("tok") << QStringLiteral("127.0.0.1\nhttp://evil/") << name << false;
}

void MainWindowActionsTest::playlistHoldsOneEntry()
{
    QFETCH(QString, token);
    QFETCH(QString, ip);
    QFETCH(QString, name);
    QFETCH(bool, written);
    QuorixPC::SessionInfo session;
    session.ip = ip;
    session.port = QStringLiteral("9989");
    session.token = token;
    const QuorixPC::FileInfo file = record(QStringLiteral("share/音乐/") + name, 10, 0);
    const QString address = MediaPlayer::streamAddress(file, session, OpenFileRules::kStreamBlockSize);
    const QString playlist = MediaPlayer::writePlaylist(address);
    QCOMPARE(!playlist.isEmpty(), written);
    if (!written)
        return;
    QFile text(playlist);
    QVERIFY(text.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = text.readAll().split('\n');
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines.at(0), QByteArray("#EXTM3U"));
    QVERIFY(lines.at(2).isEmpty());
    const QUrlQuery query(QUrl(QString::fromUtf8(lines.at(1))));
    QCOMPARE(query.queryItemValue(QStringLiteral("session"), QUrl::FullyDecoded), token);
    QCOMPARE(query.queryItemValue(QStringLiteral("path"), QUrl::FullyDecoded), file.path);
    QVERIFY(QFile::remove(playlist));
}

// The playlist a player or the desktop got: the file of a local URL or path, which must be a
// 0600 file in the playlist folder holding the address.
void MainWindowActionsTest::checkPlaylist(const QString &path, const QString &address)
{
    QCOMPARE(QFileInfo(path).absolutePath(), MediaPlayer::playlistFolder());
    QVERIFY2(path.endsWith(QLatin1String(".m3u")), qPrintable(path));
    struct stat st {};
    QCOMPARE(::lstat(QFile::encodeName(path).constData(), &st), 0);
    QVERIFY(S_ISREG(st.st_mode));
    QCOMPARE(int(st.st_mode & 07777), 0600);
    QCOMPARE(::lstat(QFile::encodeName(MediaPlayer::playlistFolder()).constData(), &st), 0);
    QCOMPARE(int(st.st_mode & 07777), 0700);
    QFile playlist(path);
    QVERIFY(playlist.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(playlist.readAll()), QStringLiteral("#EXTM3U\n") + address + QLatin1Char('\n'));
}

// A stand-in player (this program) that notes its arguments and environment and keeps playing
// until it is ended; returns the note, empty when it never started.
void MainWindowActionsTest::startStandInPlayer(const QString &address, QStringList *seen)
{
    const QString script = m_local.filePath(QStringLiteral("player.sh"));
    const QString note = m_local.filePath(QStringLiteral("player-%1.note").arg(++m_players));
    QFile file(script);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("#!/bin/sh\nexec \"" + QCoreApplication::applicationFilePath().toUtf8() + "\" --stand-in-player \""
               + note.toUtf8() + "\" \"$@\"\n");
    file.close();
    QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QCOMPARE(MediaPlayer(script).play(address), MediaPlayer::Outcome::Started);
    auto lines = [note] {
        QFile file(note);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)
                                              : QStringList();
    };
    // The note is renamed into place whole.
    QTRY_VERIFY_WITH_TIMEOUT(!lines().isEmpty(), 20000);
    *seen = lines();
}

void MainWindowActionsTest::playerGetsThePlaylistAsItsOnlyArgument()
{
    const QString address = QStringLiteral("http://127.0.0.1:1/x?session=a b;$(touch pwned)&path=c%2Fd");
    QStringList seen;
    startStandInPlayer(address, &seen);
    if (QTest::currentTestFailed())
        return;
    const QStringList args = seen.filter(QRegularExpression(QStringLiteral("^arg:")));
    QCOMPARE(args.size(), 1);
    checkPlaylist(args.first().mid(4), address);
    QVERIFY(!QFile::exists(QStringLiteral("pwned")));
    stopStandInPlayers(seen);
    QCOMPARE(MediaPlayer(m_local.filePath(QStringLiteral("no-such-player"))).play(address), MediaPlayer::Outcome::NoPlayer);
    // A player that did not start leaves no playlist behind.
    QCOMPARE(QDir(MediaPlayer::playlistFolder()).entryList(QDir::Files).size(), 1);
    MediaPlayer::removePlaylists();
    QVERIFY(QDir(MediaPlayer::playlistFolder()).entryList(QDir::Files).isEmpty());
}

// While a video plays, a second local user looks at every process's command line: the session
// is on none of them, and the playlist that holds it cannot be read by that user. The player got
// none of the settings that carry keys. The session's end removes the playlist.
void MainWindowActionsTest::tokenIsOnNoCommandLineWhileAVideoPlays()
{
    if (!OtherUser::canSwitch())
        QSKIP("acting as a second local user needs root");
    const QuorixPC::FileInfo video = record(QStringLiteral("share/video/holiday.mkv"), 5000000, 1700000000);
    const QString address = MediaPlayer::streamAddress(video, g_config.sessionInfo, OpenFileRules::kStreamBlockSize);
    const QString token = g_config.sessionInfo.token;
    QVERIFY(!token.isEmpty());
    QStringList seen;
    startStandInPlayer(address, &seen);
    if (QTest::currentTestFailed())
        return;
    const QString playlist = seen.filter(QRegularExpression(QStringLiteral("^arg:"))).value(0).mid(4);
    checkPlaylist(playlist, address);
    for (const QString &name : ProcessPrivacy::keySettingNames())
        QVERIFY2(seen.filter(QRegularExpression(QStringLiteral("^env:") + name + QLatin1Char('='))).isEmpty(),
                 qPrintable(name));
    QVERIFY(!seen.filter(QRegularExpression(QStringLiteral("^env:HOME="))).isEmpty());

    const QByteArray tokenBytes = token.toUtf8();
    const QByteArray playlistPath = QFile::encodeName(playlist);
    const QByteArray report = OtherUser::run([&](int out) {
        // Every command line, its NULs shown as spaces; then what opening the playlist gave.
        DIR *proc = ::opendir("/proc");
        if (!proc)
            return;
        while (dirent *entry = ::readdir(proc)) {
            if (entry->d_name[0] < '1' || entry->d_name[0] > '9')
                continue;
            const QByteArray path = QByteArray("/proc/") + QByteArray(entry->d_name) + "/cmdline";
            const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                continue;
            QByteArray line(65536, '\0');
            const ssize_t got = ::read(fd, line.data(), size_t(line.size()));
            ::close(fd);
            if (got <= 0)
                continue;
            line.truncate(int(got));
            line.replace('\0', ' ');
            const QByteArray text = "cmdline:" + QByteArray(entry->d_name) + ": " + line.trimmed() + "\n";
            (void)!::write(out, text.constData(), size_t(text.size()));
        }
        ::closedir(proc);
        const int fd = ::open(playlistPath.constData(), O_RDONLY | O_CLOEXEC);
        const QByteArray opened = "playlist:" + QByteArray(fd >= 0 ? "readable" : std::strerror(errno)) + "\n";
        (void)!::write(out, opened.constData(), size_t(opened.size()));
    });
    const QList<QByteArray> lines = report.split('\n');
    QByteArray playerLine;
    const QByteArray playerPid = seen.filter(QRegularExpression(QStringLiteral("^pid:"))).value(0).mid(4).toUtf8();
    for (const QByteArray &line : lines) {
        QVERIFY2(!line.contains(tokenBytes), line.constData());
        if (line.startsWith("cmdline:" + playerPid + ":"))
            playerLine = line;
    }
    // The player was among the processes seen, with the playlist as its argument.
    QVERIFY2(playerLine.endsWith(" " + playlistPath), report.constData());
    QVERIFY2(lines.contains("playlist:Permission denied"), report.constData());
    std::printf("command line of the player as another user sees it: %s\n", playerLine.constData());
    int commandLines = 0;
    for (const QByteArray &line : lines)
        commandLines += line.startsWith("cmdline:") ? 1 : 0;
    std::printf("command lines seen by another user: %d, none with the session\n", commandLines);
    std::fflush(stdout);

    // The session ends: the playlist goes.
    emit m_window->OnLogoutSignal();
    QVERIFY(!QFile::exists(playlist));
    stopStandInPlayers(seen);
}

void MainWindowActionsTest::stopStandInPlayers(const QStringList &seen)
{
    for (const QString &line : seen)
        if (line.startsWith(QLatin1String("pid:")))
            ::kill(pid_t(line.mid(4).toLongLong()), SIGTERM);
}

void MainWindowActionsTest::playerFallsBackToTheDesktop()
{
    const QString address = QStringLiteral("http://127.0.0.1:1/nexum/file/download?action=open&session=s&path=a");
    QCOMPARE(MediaPlayer(QString()).play(address), MediaPlayer::Outcome::Started);
    QCOMPARE(m_sink.urls.size(), 1);
    QVERIFY(m_sink.urls.first().isLocalFile());
    checkPlaylist(m_sink.urls.first().toLocalFile(), address);
}

// ---- Uploads through the window ----

void MainWindowActionsTest::uploadOffline()
{
    g_config.isOnline = false;
    auto shown = answerNextBox();
    m_window->OnUploadFileSlot();
    QVERIFY2(shown->contains(QStringLiteral("网络异常！")), qPrintable(shown->join('|')));
    QVERIFY(shown->contains(QStringLiteral("错误")));
    QCOMPARE(countRequests("/nexum/v1/sys"), 0);
    QCOMPARE(control()->taskCount(TransferListKind::NormalUploads), 0);
}

void MainWindowActionsTest::uploadBoxFull()
{
    boxsim::Fault fault;
    fault.replyBody = R"({"result":true,"data":{"total":1000,"used":810,"available":190}})";
    g_peers->box().setFault("/nexum/v1/sys:space", fault);
    auto shown = answerNextBox();
    m_window->OnUploadFileSlot();
    QVERIFY2(shown->contains(QStringLiteral("设备空间不足！")), qPrintable(shown->join('|')));
    QCOMPARE(control()->taskCount(TransferListKind::NormalUploads), 0);
}

void MainWindowActionsTest::uploadCancelledDialog()
{
    auto seen = answerFileDialog(m_local.path(), {});
    m_window->OnUploadFileSlot();
    QVERIFY(seen->shown);
    QCOMPARE(seen->caption, QStringLiteral("上传"));
    QCOMPARE(seen->acceptLabel, QStringLiteral("上传"));
    QCOMPARE(seen->fileMode, int(QFileDialog::ExistingFiles));
    QCOMPARE(control()->taskCount(TransferListKind::NormalUploads), 0);
}

void MainWindowActionsTest::uploadLimit_data()
{
    QTest::addColumn<int>("listed");
    QTest::addColumn<int>("chosen");
    QTest::addColumn<bool>("queued");
    QTest::newRow("3 + 3") << 3 << 3 << false;
    QTest::newRow("3 + 2") << 3 << 2 << true;
    QTest::newRow("0 + 5") << 0 << 5 << true;
}

void MainWindowActionsTest::uploadLimit()
{
    QFETCH(int, listed);
    QFETCH(int, chosen);
    QFETCH(bool, queued);
    QStringList names;
    for (int i = 0; i < listed + chosen; ++i)
        names << QStringLiteral("limit%1.txt").arg(i);
    const QStringList paths = writeLocalFiles(names);
    // Tasks already listed, held so that they stay in the list.
    for (int i = 0; i < listed; ++i)
        QVERIFY(control()->addUploadTask(UploadTasks::makeTask(paths.at(i), QStringLiteral("share/held"), false, false),
                                         false));
    auto refusal = std::make_shared<QStringList>();
    auto seen = answerFileDialog(m_local.path(), names.mid(listed), refusal);
    QSignalSpy added(control(), &TransfControlThread::addtask);
    m_window->OnUploadFileSlot();
    QVERIFY(seen->shown);
    if (queued) {
        // The chosen files start at once, and a small one may be sent and gone from the list
        // before the test looks: what joined the list is what counts.
        QCOMPARE(added.count(), chosen);
        QVERIFY(refusal->isEmpty());
    } else {
        QVERIFY2(refusal->contains(QStringLiteral("当前上传任务超过最大上传数量，请重试！")), qPrintable(refusal->join('|')));
        QCOMPARE(control()->taskCount(TransferListKind::NormalUploads), listed);
    }
}

void MainWindowActionsTest::uploadDuplicate()
{
    const QStringList paths = writeLocalFiles({QStringLiteral("dupA.txt"), QStringLiteral("dupB.txt")});
    // The window's current folder is the start location; the same file into it is listed once.
    const QString current = m_window->getCurrentPath();
    QVERIFY(control()->addUploadTask(UploadTasks::makeTask(paths.at(0), current, false, false), false));
    auto refusal = std::make_shared<QStringList>();
    auto seen = answerFileDialog(m_local.path(), {QStringLiteral("dupA.txt"), QStringLiteral("dupB.txt")}, refusal);
    QSignalSpy added(control(), &TransfControlThread::addtask);
    m_window->OnUploadFileSlot();
    QVERIFY(seen->shown);
    QVERIFY2(refusal->contains(QStringLiteral("存在相同的上传任务！")), qPrintable(refusal->join('|')));
    // dupB alone joins the list. It starts at once, so a small file may already be sent and gone
    // from the list when the test looks: the addition is what counts.
    QCOMPARE(added.count(), 1);
    QCOMPARE(qvariant_cast<QuorixPC::TransfFileInfo>(added.at(0).at(0)).srcpath, paths.at(1));
}

void MainWindowActionsTest::uploadFolder()
{
    QDir(m_local.path()).mkpath(QStringLiteral("album/sub"));
    auto seen = answerFileDialog(m_local.path(), {QStringLiteral("album")});
    QSignalSpy added(control(), &TransfControlThread::addtask);
    m_window->OnUploadFolderSlot();
    QVERIFY(seen->shown);
    QCOMPARE(seen->caption, QStringLiteral("上传文件夹"));
    QCOMPARE(seen->acceptLabel, QStringLiteral("上传文件夹"));
    QCOMPARE(seen->fileMode, int(QFileDialog::Directory));
    QCOMPARE(added.count(), 1);
    const auto task = added.first().first().value<QuorixPC::TransfFileInfo>();
    QVERIFY(task.isdir);
    QCOMPARE(task.progresstype, TransferKind::FolderUpload);
    QCOMPARE(task.filename, QStringLiteral("album"));
    QCOMPARE(task.srcpath, m_local.filePath(QStringLiteral("album")));
}

void MainWindowActionsTest::uploadIgnoredDuringSpaceCheck()
{
    // A second click while the space check waits for the box does nothing: the click is queued
    // before the check starts and handled inside its wait.
    auto seen = answerFileDialog(m_local.path(), {});
    QTimer::singleShot(0, m_window.get(), [this] { m_window->OnUploadFileSlot(); });
    m_window->OnUploadFileSlot();
    QVERIFY(seen->shown);
    QCOMPARE(countRequests("/nexum/v1/sys"), 1);
    // Once the first has finished, the action runs again.
    auto again = answerFileDialog(m_local.path(), {});
    m_window->OnUploadFileSlot();
    QVERIFY(again->shown);
    QCOMPARE(countRequests("/nexum/v1/sys"), 2);
}

// ---- Opening ----

void MainWindowActionsTest::openMediaStreams()
{
    LogCapture log;
    const QuorixPC::FileInfo song = record(QStringLiteral("share/music/a b.mp3"), 1000, 1700000000);
    m_window->OnOpenFileSlot(QVariant::fromValue(song));
    QCOMPARE(m_sink.urls.size(), 1);
    // The desktop opens a playlist that holds the address.
    QVERIFY(m_sink.urls.first().isLocalFile());
    checkPlaylist(m_sink.urls.first().toLocalFile(),
                  QStringLiteral("http://127.0.0.1:") + QString::number(g_peers->box().port())
                      + QStringLiteral("/nexum/file/download?action=open&session=")
                      + QString::fromStdString(m_session.accessToken)
                      + QStringLiteral("&block_size=41943040&path=share%2Fmusic%2Fa%20b.mp3"));
    const QString token = QString::fromStdString(m_session.accessToken);
    for (const QString &line : qAsConst(g_logged))
        QVERIFY2(!line.contains(token), qPrintable(line));
    QVERIFY(g_logged.contains(QStringLiteral("filename:share/music/a b.mp3")));
    QCOMPARE(countRequests("/nexum/file/download"), 0);
}

void MainWindowActionsTest::openRefused_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<double>("size");
    QTest::addColumn<QString>("text");
    QTest::newRow("EXE") << "setup.EXE" << 10.0 << "请下载后再打开文件。";
    QTest::newRow("script") << "tool.sh" << 10.0 << "请下载后再打开文件。";
    QTest::newRow("100 MiB") << "huge.txt" << 104857600.0 << "文件过大，建议下载后再打开。";
}

void MainWindowActionsTest::openRefused()
{
    QFETCH(QString, name);
    QFETCH(double, size);
    QFETCH(QString, text);
    QuorixPC::FileInfo file = record(QStringLiteral("share/docs/") + name, 0, 1700000000);
    file.size = size;
    auto shown = answerNextBox();
    m_window->OnOpenFileSlot(QVariant::fromValue(file));
    QVERIFY2(shown->contains(text), qPrintable(shown->join('|')));
    QVERIFY(shown->contains(QStringLiteral("提示")));
    QCOMPARE(countRequests("/nexum/file/download"), 0);
    QVERIFY(m_sink.urls.isEmpty());
}

void MainWindowActionsTest::openFetchesThenReuses()
{
    const QuorixPC::FileInfo file = record(QStringLiteral("share/docs/readme.txt"), 19, 1700000000);
    const QString copy = DownloadTempFileThread::localCopyPath(file);
    QFile::remove(copy);

    m_window->OnOpenFileSlot(QVariant::fromValue(file));
    QTRY_COMPARE_WITH_TIMEOUT(m_sink.urls.size(), 1, 10000);
    QCOMPARE(m_sink.urls.first(), QUrl::fromLocalFile(copy));
    QCOMPARE(countRequests("/nexum/file/download"), 1);
    QFile fetched(copy);
    QVERIFY(fetched.open(QIODevice::ReadOnly));
    QCOMPARE(fetched.readAll(), QByteArray("hello from the box\n"));

    // Unchanged: opened again at once, without asking the box.
    m_window->OnOpenFileSlot(QVariant::fromValue(file));
    QCOMPARE(m_sink.urls.size(), 2);
    QCOMPARE(countRequests("/nexum/file/download"), 1);

    // Changed on the box (another time): fetched again.
    QuorixPC::FileInfo changed = file;
    changed.displayTime = 1700000100;
    m_window->OnOpenFileSlot(QVariant::fromValue(changed));
    QTRY_COMPARE_WITH_TIMEOUT(m_sink.urls.size(), 3, 10000);
    QCOMPARE(countRequests("/nexum/file/download"), 2);

    // Another size: fetched again.
    QuorixPC::FileInfo bigger = record(QStringLiteral("share/docs/big.txt"), 4096, 1700000000);
    QFile::remove(DownloadTempFileThread::localCopyPath(bigger));
    m_window->OnOpenFileSlot(QVariant::fromValue(bigger));
    QTRY_COMPARE_WITH_TIMEOUT(m_sink.urls.size(), 4, 10000);
    // A copy that does not come whole is not opened, and the user is told.
    bigger.size = 4000;
    MessageBoxWatch boxes;
    m_window->OnOpenFileSlot(QVariant::fromValue(bigger));
    QTRY_COMPARE_WITH_TIMEOUT(boxes.sortedTexts(), (QStringList{QStringLiteral("打开文件失败"), QStringLiteral("提示")}), 10000);
    QCOMPARE(countRequests("/nexum/file/download"), 4);
    QCOMPARE(m_sink.urls.size(), 4);
}

void MainWindowActionsTest::openExecutableCopyIsNotReused()
{
    const QuorixPC::FileInfo file = record(QStringLiteral("share/docs/readme.txt"), 19, 1700000000);
    const QString copy = DownloadTempFileThread::localCopyPath(file);
    m_window->OnOpenFileSlot(QVariant::fromValue(file));
    QTRY_COMPARE_WITH_TIMEOUT(m_sink.urls.size(), 1, 10000);
    // Someone made the copy executable: it is not handed to the desktop as it is.
    QVERIFY(::chmod(QFile::encodeName(copy).constData(), 0755) == 0);
    QVERIFY(!OpenFileRules::copyIsCurrent(file));
    g_peers->box().clearRequests();
    m_window->OnOpenFileSlot(QVariant::fromValue(file));
    QTRY_COMPARE_WITH_TIMEOUT(m_sink.urls.size(), 2, 10000);
    QCOMPARE(countRequests("/nexum/file/download"), 1);
    struct stat st;
    QVERIFY(::lstat(QFile::encodeName(copy).constData(), &st) == 0);
    QCOMPARE(int(st.st_mode & 0111), 0);
}

void MainWindowActionsTest::openStoppedOpensNothing()
{
    const QuorixPC::FileInfo file = record(QStringLiteral("share/docs/big.txt"), 4096, 1700000500);
    QFile::remove(DownloadTempFileThread::localCopyPath(file));
    boxsim::Fault stall;
    stall.stall = true;
    g_peers->box().setFault("/nexum/file/download", stall);
    bool stopped = false;
    ModalDialogDriver::whenModal([&stopped](QWidget *tip) {
        for (SPushButton *button : tip->findChildren<SPushButton *>())
            if (button->accessibleName() == QStringLiteral("关闭")) {
                QTest::mouseClick(button, Qt::LeftButton);
                stopped = true;
            }
    });
    m_window->OnOpenFileSlot(QVariant::fromValue(file));
    QVERIFY(stopped);
    g_peers->box().clearFaults();
    QTest::qWait(500);
    QVERIFY(m_sink.urls.isEmpty());
    // Nothing half-written is left where a later opening would find it.
    const QFileInfo copy(DownloadTempFileThread::localCopyPath(file));
    QVERIFY(!copy.exists() || copy.size() == 4096);
}

// With no handler and no opener on the PATH the desktop cannot open the copy: the user is told,
// for a fetched copy and for a copy that is reused.
void MainWindowActionsTest::openThatNothingCanOpenIsAFailure()
{
    QTemporaryDir emptyPath;
    const QByteArray path = qgetenv("PATH");
    const QByteArray browser = qgetenv("BROWSER");
    const QByteArray defaultBrowser = qgetenv("DEFAULT_BROWSER");
    qputenv("PATH", QFile::encodeName(emptyPath.path()));
    qunsetenv("BROWSER");
    qunsetenv("DEFAULT_BROWSER");
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    const auto restore = qScopeGuard([&] {
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &m_sink, "noteUrl");
        qputenv("PATH", path);
        if (!browser.isEmpty())
            qputenv("BROWSER", browser);
        if (!defaultBrowser.isEmpty())
            qputenv("DEFAULT_BROWSER", defaultBrowser);
    });

    const QuorixPC::FileInfo file = record(QStringLiteral("share/docs/readme.txt"), 19, 1700000900);
    const double scaleBefore = g_config.dpiScale;
    const auto restoreScale = qScopeGuard([scaleBefore] { g_config.dpiScale = scaleBefore; });
    for (double scale : {1.0, 2.0}) {
        g_config.dpiScale = scale;
        QFile::remove(DownloadTempFileThread::localCopyPath(file));
        for (const char *road : {"fetched", "reused"}) {
            // The cause, as the transfer window names it, not only that opening failed.
            MessageBoxWatch boxes;
            boxes.shotName = QStringLiteral("open-no-program-%1_x%2").arg(QLatin1String(road)).arg(scale);
            m_window->OnOpenFileSlot(QVariant::fromValue(file));
            QTRY_VERIFY_WITH_TIMEOUT(!boxes.texts.isEmpty(), 10000);
            QVERIFY2(boxes.sortedTexts() == (QStringList{LocalOpenTexts::noProgramForFile(), QStringLiteral("提示")}),
                     qPrintable(QLatin1String(road) + QLatin1Char(':') + boxes.texts.join(QLatin1Char('|'))));
        }
    }
    QCOMPARE(countRequests("/nexum/file/download"), 2);
    QVERIFY(m_sink.urls.isEmpty());
}

void MainWindowActionsTest::streamThatNothingCanPlaySaysSo_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("song") << QStringLiteral("share/music/晨曦.mp3");
    QTest::newRow("video") << QStringLiteral("share/video/holiday.mp4");
}

// A desktop without any player (no handler, no opener on the PATH): the double-click on a song or
// a video tells the user once, in the words of the other opens, and leaves no playlist. With a
// player again the stream starts as before and nothing is said.
void MainWindowActionsTest::streamThatNothingCanPlaySaysSo()
{
    QFETCH(QString, path);
    MediaPlayer::removePlaylists();
    const QuorixPC::FileInfo media = record(path, 5000000, 1700000000);
    {
        QTemporaryDir emptyPath;
        const QByteArray pathValue = qgetenv("PATH");
        const QByteArray browser = qgetenv("BROWSER");
        const QByteArray defaultBrowser = qgetenv("DEFAULT_BROWSER");
        qputenv("PATH", QFile::encodeName(emptyPath.path()));
        qunsetenv("BROWSER");
        qunsetenv("DEFAULT_BROWSER");
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        const auto restore = qScopeGuard([&] {
            QDesktopServices::setUrlHandler(QStringLiteral("file"), &m_sink, "noteUrl");
            qputenv("PATH", pathValue);
            if (!browser.isEmpty())
                qputenv("BROWSER", browser);
            if (!defaultBrowser.isEmpty())
                qputenv("DEFAULT_BROWSER", defaultBrowser);
        });
        MessageBoxWatch boxes;
        boxes.shotName = QStringLiteral("stream-no-player-") + QString::fromLatin1(QTest::currentDataTag());
        m_window->OnOpenFileSlot(QVariant::fromValue(media));
        // The box is modal: it has been shown and answered by the time the slot returns.
        QCOMPARE(boxes.sortedTexts(), (QStringList{LocalOpenTexts::noProgramForFile(), QStringLiteral("提示")}));
        QVERIFY(QDir(MediaPlayer::playlistFolder()).entryList(QDir::Files).isEmpty());
        QVERIFY(m_sink.urls.isEmpty());
    }

    MessageBoxWatch boxes;
    m_window->OnOpenFileSlot(QVariant::fromValue(media));
    QCOMPARE(m_sink.urls.size(), 1);
    checkPlaylist(m_sink.urls.first().toLocalFile(),
                  MediaPlayer::streamAddress(media, g_config.sessionInfo, OpenFileRules::kStreamBlockSize));
    QVERIFY2(boxes.texts.isEmpty(), qPrintable(boxes.texts.join(QLatin1Char('|'))));
    QCOMPARE(countRequests("/nexum/file/download"), 0);
    MediaPlayer::removePlaylists();
}

namespace {

// The stand-in player: notes its pid, arguments and environment, then plays until it is ended.
int runStandInPlayer(int argc, char **argv)
{
    QByteArray note = "pid:" + QByteArray::number(qint64(::getpid())) + "\n";
    for (int i = 3; i < argc; ++i)
        note += "arg:" + QByteArray(argv[i]) + "\n";
    for (char **entry = environ; *entry; ++entry)
        note += "env:" + QByteArray(*entry) + "\n";
    const QByteArray path = argv[2];
    const QByteArray partial = path + ".part";
    FILE *file = std::fopen(partial.constData(), "w");
    if (!file)
        return 1;
    std::fwrite(note.constData(), 1, size_t(note.size()), file);
    std::fclose(file);
    std::rename(partial.constData(), path.constData());
    for (;;)
        ::pause();
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc >= 3 && qstrcmp(argv[1], "--stand-in-player") == 0)
        return runStandInPlayer(argc, argv);
    SigninPeers peers;
    // Waits a tenth of their length: a hundredth or less gave the box's space request 150 ms, which a
    // loaded machine overran, and the upload then stopped at "网络连接失败" instead of its dialog.
    if (!peers.start(10))
        qFatal("the peers did not start");
    // The settings are in place (the peers' among them); as the program does first: a private
    // file mask, and the key settings (the others here at their defaults) kept from the programs
    // it starts.
    qputenv("TESSARO_TOKEN_KEY", "vornalup-skywerbaq");
    qputenv("TESSARO_STORE_PASSWORD", "708394");
    qputenv("TESSARO_ANALYTICS_KEY", "PWRMTE318724");
    ProcessPrivacy::applyAtStart();
    g_peers = &peers;
    QApplication app(argc, argv);
    QFont::insertSubstitution(QStringLiteral("微软雅黑"), QStringLiteral("WenQuanYi Micro Hei"));
    QuorixPC::registerMetaTypes();
    MainWindowActionsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mainwindow_actions.moc"
