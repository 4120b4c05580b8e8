// A day of use, twenty times over, through the real windows against the box, cloud and tunnel
// doubles: sign in through the login window, browse 500 folders across the PC backups, the phone
// backups and the shared folder, open the time line and scroll it, upload 50 files and a folder,
// download 50 files and a folder, open both transfer windows and clear the finished uploads and
// downloads in the first, as a person ends a day's work, open the account pop-up and its user
// list, and sign out. After each cycle the client's resident memory, heap in use, open
// descriptors and threads are printed, with the machine's load beside them. The bounded caches
// fill within the first ten cycles; after that nothing should grow: the bench judges the last
// cycle against the tenth (resident memory and heap within 1 %, descriptors and threads equal)
// and prints PASS or FAIL with the figures. Before those two cycles' figures the bench waits (at
// most 40 s) for the thread pools' idle threads to end, as they do half a minute after their last
// task: how many are alive at one moment is timing, not something the client keeps.
//
// The heap is what the program holds: the allocator's blocks in use (mallinfo2's uordblks, with
// the blocks it mapped on their own), not what it took from the system. The resident memory is
// measured after the allocator has handed every whole free page back (malloc_trim): without that,
// it also counts pages the allocator keeps for later, freed by threads that came and went, and
// how many it keeps follows the timing of the threads' peaks, not what the client holds. What
// stays resident after the trim is memory in use and the part-used pages between its blocks; the
// figure before the trim is printed beside it ("kept" is the difference).
//
// The doubles run in a process of their own (this program started again with --serve-peers before
// anything else starts), so that the figures are the client's alone: the box keeps what a real box
// keeps (sessions, entry ids, its log of requests), and that must not be counted as the client's
// growth. Their own figures are printed beside the client's.
//
//   bench_soak [cycles]        (20 when not given)
//
// With SOAK_END_AFTER_LAST_CYCLE=1 the process ends right after the last cycle's figures, tearing
// nothing down: under a heap profiler, what the client holds then shows as never freed, and two
// runs of different lengths tell what a cycle adds.
//
// A second line per cycle tells what the heap holds in caches that are bounded by design: Qt's
// pixmap cache, the time line's decoded thumbnails, the analytics record, SQLite's page caches, and
// the heap in use per allocator arena. With SOAK_DROP_CACHES=1 the first three are emptied after
// the cycle's figures and the heap is measured again: growth that stays after the drops is not in
// them.
//
// A third line tells where the resident memory is: the main heap, anonymous mappings (the other
// allocator arenas, large blocks, thread stacks), the libraries' code and data, fonts, other
// files, and the rest, each with its resident and privately written MiB, beside the allocator's
// own figures (heap from the system, blocks mapped on their own, free inside the heap, and what a
// trim could give back at its top), as they stand after the trim.
// QPixmapCache::totalUsed() is exported but declared only for tests.
#define Q_TEST_QPIXMAPCACHE
#include "ModalScript.h"
#include "BackupSetDialog.h"
#include "BakCheckLocalDirThread.h"
#include "ClientFolders.h"
#include "FileModel.h"
#include "FileView.h"
#include "GlobalConfig.h"
#include "ImageButton.h"
#include "LeftWidget.h"
#include "LoginWidget.h"
#include "MainWidget.h"
#include "MetaTypes.h"
#include "PathWidget.h"
#include "ProcessStart.h"
#include "SignInUser.h"
#include "SigninPeers.h"
#include "TimeAxisListModel.h"
#include "TimeAxisWidget.h"
#include "TitleWidget.h"
#include "ImageButton.h"
#include "TransfControlThread.h"
#include "TransfDB.h"
#include "TransferDialog.h"
#include "TreeView.h"
#include "UploadTasks.h"
#include "UserMsgPopup.h"
#include "WorkerThreadHolder.h"
#include "XPushButton.h"
#include "vistra.h"

#include <QAbstractScrollArea>
#include <QCheckBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QPixmapCache>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QtTest>

#include <dlfcn.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

int g_cycles = 20;
// The cycle by which the bounded caches have filled, and how far the figures may move after it.
constexpr int kFilledCycle = 10;
constexpr double kFlatPercent = 1.0;

const std::string kHomePc = "c1000000000000000000000000000001";
const std::string kPhone = "a1000000000000000000000000000001";
constexpr int kPcFolders = 200;
constexpr int kShareFolders = 200;
constexpr int kPhoneFolders = 100;
constexpr int kFiles = 50;

struct Figures {
    double rssMiB = 0;
    // Resident before the allocator handed its free pages back.
    double untrimmedRssMiB = 0;
    double heapMiB = 0;
    int descriptors = 0;
    int threads = 0;
};

Figures measure()
{
    Figures f;
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:"))
                f.rssMiB = line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
            else if (line.startsWith("Threads:"))
                f.threads = line.mid(8).trimmed().toInt();
        }
    // Blocks the allocator mapped on their own (large ones) are in use too: once one is freed the
    // allocator raises its threshold and serves the next large block from the heap instead, so
    // counting only the heap would show that move as growth.
    const struct mallinfo2 heap = mallinfo2();
    f.heapMiB = double(heap.uordblks + heap.hblkhd) / (1024.0 * 1024.0);
    f.descriptors = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size();
    return f;
}

// In use per allocator arena (arena 0 is the main thread's heap; the others serve threads), KiB.
QString arenasInUse()
{
    char *text = nullptr;
    size_t size = 0;
    FILE *stream = ::open_memstream(&text, &size);
    if (!stream)
        return QString();
    ::malloc_info(0, stream);
    std::fclose(stream);
    const QByteArray xml(text, int(size));
    std::free(text);
    QStringList arenas;
    int at = 0;
    while ((at = xml.indexOf("<heap nr=", at)) >= 0) {
        const int end = xml.indexOf("</heap>", at);
        const QByteArray heap = xml.mid(at, end < 0 ? -1 : end - at);
        auto sizeOf = [&heap](const char *tag) {
            const int t = heap.indexOf(tag);
            if (t < 0)
                return 0.0;
            const int s = heap.indexOf("size=\"", t) + 6;
            return heap.mid(s, heap.indexOf('"', s) - s).toDouble();
        };
        const double inUse = sizeOf("<system type=\"current\"") - sizeOf("<total type=\"fast\"")
                             - sizeOf("<total type=\"rest\"");
        arenas << QString::number(inUse / 1024.0, 'f', 0);
        at = end < 0 ? xml.size() : end;
    }
    return arenas.join(QLatin1Char('/'));
}

// What SQLite holds in this process (page caches of every connection, schemas, statements), KiB;
// -1 when the library is not loaded or keeps no count.
double sqliteKiB()
{
    void *library = ::dlopen("libsqlite3.so.0", RTLD_NOW | RTLD_NOLOAD);
    if (!library)
        return -1;
    using MemoryUsed = long long (*)();
    const auto used = reinterpret_cast<MemoryUsed>(::dlsym(library, "sqlite3_memory_used"));
    const double kib = used ? double(used()) / 1024.0 : -1;
    ::dlclose(library);
    return kib;
}

// Resident and privately written memory by kind of mapping, KiB, from /proc/self/smaps.
struct Residence {
    enum Kind { Heap, Anonymous, Libraries, Fonts, OtherFiles, Rest, Kinds };
    double rssKiB[Kinds] = {};
    double dirtyKiB[Kinds] = {};
};

Residence residence()
{
    Residence r;
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    if (!smaps.open(QIODevice::ReadOnly))
        return r;
    int kind = Residence::Rest;
    for (const QByteArray &line : smaps.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.isEmpty() || fields.at(0).isEmpty())
            continue;
        // A mapping's header: "start-end perms offset dev inode [path]".
        if (fields.at(0).contains('-') && !fields.at(0).endsWith(':')) {
            const QByteArray path = fields.size() > 5 ? fields.mid(5).join(' ') : QByteArray();
            if (path == "[heap]")
                kind = Residence::Heap;
            else if (path.isEmpty())
                kind = Residence::Anonymous;
            else if (path.startsWith('['))
                kind = Residence::Rest;
            else if (path.contains(".so"))
                kind = Residence::Libraries;
            else if (path.contains("/fonts/") || path.contains("fontconfig") || path.endsWith(".ttf")
                     || path.endsWith(".ttc") || path.endsWith(".otf"))
                kind = Residence::Fonts;
            else if (path.startsWith('/') && !path.startsWith("/memfd:") && !path.startsWith("/dev/")
                     && !path.startsWith("/SYSV"))
                kind = Residence::OtherFiles;
            else
                kind = Residence::Rest;
        } else if (fields.at(0) == "Rss:") {
            r.rssKiB[kind] += fields.value(1).toDouble();
        } else if (fields.at(0) == "Private_Dirty:") {
            r.dirtyKiB[kind] += fields.value(1).toDouble();
        }
    }
    return r;
}

QString residenceLine(const Residence &r)
{
    static const char *const names[] = {"heap", "anon", "libs", "fonts", "files", "rest"};
    double total = 0;
    QStringList parts;
    for (int k = 0; k < Residence::Kinds; ++k) {
        total += r.rssKiB[k];
        parts << QStringLiteral("%1 %2/%3").arg(QLatin1String(names[k]))
                     .arg(r.rssKiB[k] / 1024.0, 0, 'f', 1)
                     .arg(r.dirtyKiB[k] / 1024.0, 0, 'f', 1);
    }
    return QStringLiteral("%1 in all: ").arg(total / 1024.0, 0, 'f', 1) + parts.join(QStringLiteral(", "));
}

QString loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()).section(QLatin1Char(' '), 0, 2) : QString();
}

// Waits for a condition the way a person waits for the window: events keep flowing, and the
// next step comes as soon as it holds (QTRY's 50 ms steps would make a day of 500 folders slow).
template <typename Condition>
bool waitUntil(Condition condition, int timeoutMs = 30000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(1);
    }
    return true;
}

// The threads Qt's thread pools keep (the request pool's, the avatar decoders'): each stays 30 s
// after its last task in case another comes.
int pooledThreads()
{
    int count = 0;
    const QStringList tasks = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &task : tasks) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "Thread (pooled)")
            ++count;
    }
    return count;
}

double percentFrom(double base, double value)
{
    return base > 0 ? (value - base) * 100.0 / base : 0;
}

QStringList boxFolders()
{
    QStringList folders;
    for (int i = 0; i < kPcFolders; ++i)
        folders << QString::fromStdString("backup/" + kHomePc + "/备份/d" + std::to_string(i));
    for (int i = 0; i < kPhoneFolders; ++i)
        folders << QString::fromStdString("backup/" + kPhone + "/DCIM/d" + std::to_string(i));
    for (int i = 0; i < kShareFolders; ++i)
        folders << QString::fromStdString("share/soak/d" + std::to_string(i));
    return folders;
}

// What the box holds on the first day: two accounts, a PC's and a phone's backups, a shared
// folder, and the files the day downloads.
void fillBox(boxsim::BoxSim &box)
{
    const boxsim::SimUser alice = box.addUser("alice", "pw", "Alice", true);
    box.addUser("bob", "pw", "Bob");
    box.addBackupClient(alice.uid, kHomePc, "windows", "家里的电脑");
    box.addBackupClient(alice.uid, kPhone, "android", "我的手机");
    for (int i = 0; i < kPcFolders; ++i)
        box.putFile("backup/" + kHomePc + "/备份/d" + std::to_string(i) + "/note.txt", "note " + std::to_string(i));
    for (int i = 0; i < kPhoneFolders; ++i) {
        const std::string picture = "backup/" + kPhone + "/DCIM/d" + std::to_string(i) + "/IMG_" + std::to_string(i) + ".jpg";
        box.putFile(picture, std::string(2048, char('a' + i % 26)));
        boxsim::SimMediaInfo media;
        media.shootingTime = 1600000000.0 + i * 86400.0;
        box.setMediaInfo(picture, media);
    }
    for (int i = 0; i < kShareFolders; ++i)
        box.putFile("share/soak/d" + std::to_string(i) + "/readme.txt", "shared " + std::to_string(i));
    for (int i = 0; i < kFiles; ++i)
        box.putFile("share/down/f" + std::to_string(i) + ".bin", std::string(64 * 1024, char('0' + i % 10)));
    for (int i = 0; i < 20; ++i)
        box.putFile("share/downdir/g" + std::to_string(i) + ".bin", std::string(32 * 1024, char('a' + i)));
}

// The box, the cloud and the tunnel's servers in a child process, spoken to by lines on two
// pipes: the child reports the settings that point the client at them, then answers "figures"
// (after clearing the box's request log) until the bench closes its end.
class PeerProcess
{
public:
    ~PeerProcess()
    {
        if (m_commands)
            std::fclose(m_commands);
        if (m_answers)
            std::fclose(m_answers);
        if (m_child > 0)
            ::waitpid(m_child, nullptr, 0);
    }

    // Forks the child; in the parent, true once the doubles are up and the settings set.
    bool start()
    {
        int toChild[2];
        int fromChild[2];
        if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0)
            return false;
        m_child = ::fork();
        if (m_child < 0)
            return false;
        if (m_child == 0) {
            ::close(toChild[1]);
            ::close(fromChild[0]);
            // The doubles run as a program of their own, without the leak checker or profiler the
            // bench may be run under: the box's thread per connection would outgrow a leak
            // checker's thread registry, and what the doubles hold is not the client's.
            for (const char *variable : {"LD_PRELOAD", "LSAN_OPTIONS", "ASAN_OPTIONS"})
                ::unsetenv(variable);
            ::fcntl(toChild[0], F_SETFD, 0);
            ::fcntl(fromChild[1], F_SETFD, 0);
            const std::string commands = std::to_string(toChild[0]);
            const std::string answers = std::to_string(fromChild[1]);
            ::execl("/proc/self/exe", "bench_soak", kServePeers, commands.c_str(), answers.c_str(), nullptr);
            std::_Exit(127);
        }
        ::close(toChild[0]);
        ::close(fromChild[1]);
        m_commands = ::fdopen(toChild[1], "w");
        m_answers = ::fdopen(fromChild[0], "r");
        for (QByteArray line; !(line = readLine()).isEmpty();) {
            if (line == "ready")
                return true;
            if (line.startsWith("env ")) {
                const int equals = line.indexOf('=');
                qputenv(line.mid(4, equals - 4).constData(), line.mid(equals + 1));
            } else if (line.startsWith("root ")) {
                m_boxRoot = QString::fromUtf8(line.mid(5));
            }
        }
        return false;
    }

    QString boxRoot() const { return m_boxRoot; }

    // The argument that makes the program the doubles' side (the bench starts it so).
    static constexpr const char *kServePeers = "--serve-peers";

    // The doubles' own figures, their request log cleared first.
    Figures figures()
    {
        Figures f;
        std::fputs("figures\n", m_commands);
        std::fflush(m_commands);
        const QList<QByteArray> fields = readLine().split(' ');
        f.rssMiB = fields.value(0).toDouble();
        f.heapMiB = fields.value(1).toDouble();
        f.descriptors = fields.value(2).toInt();
        f.threads = fields.value(3).toInt();
        return f;
    }

    // The doubles' side: serves the bench on the two pipe ends it was given.
    static int serve(int commandsFd, int answersFd)
    {
        FILE *commands = ::fdopen(commandsFd, "r");
        FILE *answers = ::fdopen(answersFd, "w");
        SigninPeers peers;
        // The client's own waits at their real length: shortened, a request through the tunnel that
        // a slow machine (a profiler, a second run beside this one) answers late is given up, the
        // sign-in fails in the device list, and the day stops there. Memory, not speed, is measured.
        if (!peers.start(1))
            return 1;
        fillBox(peers.box());
        for (char **variable = environ; *variable; ++variable)
            if (std::strncmp(*variable, "TESSARO_", 8) == 0)
                std::fprintf(answers, "env %s\n", *variable);
        std::fprintf(answers, "root %s\nready\n", peers.box().boxRoot().c_str());
        std::fflush(answers);
        char line[256];
        while (std::fgets(line, sizeof line, commands)) {
            if (std::strncmp(line, "figures", 7) != 0)
                continue;
            peers.box().clearRequests();
            const Figures f = measure();
            std::fprintf(answers, "%.1f %.1f %d %d\n", f.rssMiB, f.heapMiB, f.descriptors, f.threads);
            std::fflush(answers);
        }
        return 0;
    }

private:
    QByteArray readLine()
    {
        char buffer[4096];
        if (!m_answers || !std::fgets(buffer, sizeof buffer, m_answers))
            return QByteArray();
        return QByteArray(buffer).trimmed();
    }

    pid_t m_child = -1;
    FILE *m_commands = nullptr;
    FILE *m_answers = nullptr;
    QString m_boxRoot;
};

PeerProcess *g_peers = nullptr;

} // namespace

class SoakBench : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void dayAfterDay();

private:
    void signIn();
    void browse();
    void timeLine();
    void transfers();
    void backupPass();
    void windows();
    void signOut();
    void settle();
    void click(QAbstractButton *button);
    XPushButton *entry(const char *key);
    void runTasks(const QList<QuorixPC::TransfFileInfo> &tasks, bool upload);
    void clearFinishedTransfers(TransferDialog *dialog);
    static int historyRows();
    void printCaches();
    void printResidence();

    std::unique_ptr<MainWidget> m_window;
    QTemporaryDir m_dir;
    QStringList m_boxFolders;
    QStringList m_localFiles;
    int m_cycle = 0;
    // Finished transfers in the history lists after the day's transfers.
    int m_historyRows = 0;
};

void SoakBench::initTestCase()
{
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
    QVERIFY(m_dir.isValid());
    m_boxFolders = boxFolders();
    QDir().mkpath(m_dir.filePath(QStringLiteral("up/folder")));
    for (int i = 0; i < kFiles; ++i) {
        const QString path = m_dir.filePath(QStringLiteral("up/u%1.bin").arg(i));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(64 * 1024, char('A' + i % 26)));
        m_localFiles << path;
    }
    for (int i = 0; i < 20; ++i) {
        QFile file(m_dir.filePath(QStringLiteral("up/folder/h%1.bin").arg(i)));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(32 * 1024, char('a' + i)));
    }
    // The folder the backup passes keep on the box; it changes a little every day.
    QDir().mkpath(m_dir.filePath(QStringLiteral("Docs/sub")));
    BackupSetDialog::setFolderPicker([this](QWidget *) { return m_dir.filePath(QStringLiteral("Docs/")); });
    BackupSetDialog::setUsbProbe([](const QString &) { return false; });
    QGuiApplication::setQuitOnLastWindowClosed(false);

    g_config.isFirstUse = false;
    g_config.isFirstUseMini = false;
    g_config.isShowTray = true;
    m_window = std::make_unique<MainWidget>();
    g_config.isFirstUse = false;
    g_config.isFirstUseMini = false;
    m_window->OnNetWorkStatusChanged(true);
    m_window->showFirstLogin();
}

void SoakBench::settle()
{
    QVERIFY(waitUntil([this] {
        return !m_window->getFileView()->isRefreshing()
               && !(m_window->getTreeView() && m_window->getTreeView()->isRefreshing());
    }));
}

void SoakBench::click(QAbstractButton *button)
{
    settle();
    QVERIFY(button);
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, QPoint(3, button->height() / 2));
}

XPushButton *SoakBench::entry(const char *key)
{
    for (XPushButton *e : m_window->getLeftWidget()->entries())
        if (e->objectName() == QLatin1String(key))
            return e;
    return nullptr;
}

void SoakBench::signIn()
{
    SignInUser user(QStringLiteral("alice"), QStringLiteral("pw"));
    auto *login = static_cast<LoginWidget *>(m_window->getLoginWidget());
    QTRY_VERIFY_WITH_TIMEOUT(login->isVisible(), 30000);
    auto *agree = login->findChild<QCheckBox *>(QStringLiteral("agreeBox"));
    if (agree && !login->loginButtonWidget()->isEnabled())
        QTest::mouseClick(agree, Qt::LeftButton, Qt::NoModifier, QPoint(4, agree->height() / 2));
    QTest::mouseClick(login->loginButtonWidget(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT((m_window->isVisible() && g_config.isLoggedIn) || !user.failure().isEmpty(), 60000);
    QVERIFY2(user.failure().isEmpty(), qPrintable(user.failure()));
    settle();
}

void SoakBench::browse()
{
    for (const QString &folder : m_boxFolders) {
        const WorkStation area = folder.startsWith(QLatin1String("share/")) ? ShareStation
                                 : folder.contains(QString::fromStdString(kPhone)) ? MobileStation
                                                                                     : PcStation;
        settle();
        m_window->handlePathChanged(folder, folder + QLatin1Char('/'), area, ReasonOpenFolder);
        settle();
        QVERIFY(waitUntil([this] { return m_window->getFileModel()->files().size() == 1; }));
    }
}

void SoakBench::timeLine()
{
    click(entry("mobile"));
    click(entry("pic"));
    PathWidget *bar = m_window->getPathWidget();
    click(bar->timeAxisButton());
    QTRY_COMPARE_WITH_TIMEOUT(m_window->getStackedWidget()->currentIndex(), 2, 30000);
    TimeAxisWidget *axis = m_window->getTimeAxisWidget();
    QVERIFY(axis);
    for (QScrollBar *scroll : axis->findChildren<QScrollBar *>()) {
        for (int step = 0; step <= 10; ++step) {
            scroll->setValue(scroll->minimum() + (scroll->maximum() - scroll->minimum()) * step / 10);
            QTest::qWait(20);
        }
    }
    click(bar->allButton());
    QTRY_COMPARE_WITH_TIMEOUT(m_window->getStackedWidget()->currentIndex() == 2, false, 30000);
}

void SoakBench::runTasks(const QList<QuorixPC::TransfFileInfo> &tasks, bool upload)
{
    TransfControlThread *controller = WorkerThreadHolder::instance()->transfControlThread();
    const TransferListKind queue = upload ? TransferListKind::NormalUploads : TransferListKind::NormalDownloads;
    for (const QuorixPC::TransfFileInfo &task : tasks) {
        QVERIFY(waitUntil([&] { return controller->taskCount(queue) < TransfControlThread::kQueueLimit; }, 60000));
        QVERIFY(upload ? controller->addUploadTask(task, true) : controller->addDownloadTask(task, true));
    }
    QVERIFY(waitUntil([&] { return controller->taskCount(queue) == 0; }, 120000));
}

void SoakBench::transfers()
{
    // The same folders every day. Queuing a file again keeps its earlier finished record, so the
    // history lists only stay the size of one day because the day ends by clearing them in the
    // transfer window (windows()); what the history holds is counted here, before that clear.
    const QString target = QStringLiteral("share/up/");
    QList<QuorixPC::TransfFileInfo> uploads;
    for (const QString &file : m_localFiles)
        uploads << UploadTasks::makeTask(file, target, false, false);
    uploads << UploadTasks::makeTask(m_dir.filePath(QStringLiteral("up/folder")), target, false, true);
    runTasks(uploads, true);

    const QString local = m_dir.filePath(QStringLiteral("down"));
    QDir().mkpath(local);
    QList<QuorixPC::TransfFileInfo> downloads;
    auto download = [&](const QString &boxPath, qint64 size, bool folder) {
        QuorixPC::TransfFileInfo task;
        task.progresstype = folder ? TransferKind::FolderDownload : TransferKind::FileDownload;
        task.filename = boxPath.section(QLatin1Char('/'), -1);
        task.srcpath = boxPath;
        task.allsize = size;
        task.isdir = folder;
        task.tarpath = local + QLatin1Char('/') + task.filename;
        downloads << task;
    };
    for (int i = 0; i < kFiles; ++i)
        download(QStringLiteral("share/down/f%1.bin").arg(i), 64 * 1024, false);
    download(QStringLiteral("share/downdir"), 0, true);
    runTasks(downloads, false);
    m_historyRows = historyRows();
    // The day's files go again; the box's copies too, so that it does not grow either.
    QDir(local).removeRecursively();
    QDir(g_peers->boxRoot() + QStringLiteral("/share/up")).removeRecursively();
}

void SoakBench::backupPass()
{
    {
        QFile day(m_dir.filePath(QStringLiteral("Docs/sub/day.txt")));
        QVERIFY(day.open(QIODevice::WriteOnly));
        day.write(QByteArray(4096 + m_cycle, char('a' + m_cycle % 26)));
        QFile note(m_dir.filePath(QStringLiteral("Docs/day%1.txt").arg(m_cycle)));
        QVERIFY(note.open(QIODevice::WriteOnly));
        note.write(QByteArray::number(m_cycle));
    }
    TitleWidget *title = m_window->getTitleWidget();
    BakCheckLocalDirThread *full = WorkerThreadHolder::instance()->bakCheckLocalDirThread();
    QVERIFY(full);
    // A pass the session's start began runs to its end first.
    QVERIFY(waitUntil([full] { return full->backupState() != PassState::Running; }, 120000));
    QSignalSpy over(full, &BakCheckLocalDirThread::getfilesover);
    QTest::mouseClick(title->backupButton(), Qt::LeftButton);
    BackupSetDialog *dialog = title->backupDialog();
    QVERIFY(waitUntil([dialog] { return dialog && dialog->isVisible(); }));
    auto button = [dialog](const char *name) { return dialog->findChild<QPushButton *>(QLatin1String(name)); };
    auto *pages = dialog->findChild<QStackedWidget *>(QStringLiteral("m_pStackedWidget"));
    if (pages->currentIndex() == 0) {
        // The first day: the folder is chosen, and its first pass starts.
        click(button("m_pPage1StartBtn"));
        click(button("m_pPage2ChoiceBtn0"));
        click(button("m_pChoiceBtnOK"));
        click(button("m_pRuleOkBtn"));
    } else {
        QCOMPARE(button("m_pPauseBtn")->text(), QStringLiteral("立即备份"));
        click(button("m_pPauseBtn"));
    }
    QVERIFY(waitUntil([&over] { return over.size() > 0; }, 120000));
    click(button("m_pCloseWindowBtn"));
    QVERIFY(waitUntil([dialog] { return dialog->isHidden(); }));
}

int SoakBench::historyRows()
{
    int count = 0;
    for (int kind : {0, 1}) {
        QList<QStringList> rows;
        TransfDB::instance()->selectHistory(kind, rows);
        count += rows.size();
    }
    return count;
}

// The finished uploads and downloads go as a person clears them: each tab of the transfer window
// and its "清空记录" button, once the tab has shown its records.
void SoakBench::clearFinishedTransfers(TransferDialog *dialog)
{
    ImageButton *clear = dialog->clearButton();
    QVERIFY(clear);
    for (const char *tab : {"UploadBtn", "DownloadBtn"}) {
        auto *tabButton = dialog->findChild<QPushButton *>(QLatin1String(tab));
        QVERIFY(tabButton);
        QTest::mouseClick(tabButton, Qt::LeftButton);
        QVERIFY2(waitUntil([clear] { return clear->isEnabled(); }, 30000), tab);
        QTest::mouseClick(clear, Qt::LeftButton);
    }
    QVERIFY(waitUntil([] { return historyRows() == 0; }, 30000));
}

void SoakBench::windows()
{
    TitleWidget *title = m_window->getTitleWidget();
    for (ImageButton *button : {title->transferButton(), title->safeboxTransferButton()}) {
        QTest::mouseClick(button, Qt::LeftButton);
        TransferDialog *dialog = button == title->transferButton() ? title->transferDialog()
                                                                   : title->safeboxTransferDialog();
        QTRY_VERIFY_WITH_TIMEOUT(dialog && dialog->isVisible(), 20000);
        QTest::qWait(300);
        if (button == title->transferButton())
            clearFinishedTransfers(dialog);
        dialog->hide();
    }
    // The account pop-up, then its user list, which is closed again.
    testkit::ModalScript watcher;
    int dialogs = 0;
    watcher.onDialog = [&dialogs](QWidget *modal) {
        ++dialogs;
        QTest::qWait(300);
        modal->close();
    };
    title->onPopup();
    UserMsgPopup *popup = title->popup();
    QTRY_VERIFY_WITH_TIMEOUT(popup && popup->isVisible(), 20000);
    QTest::mouseClick(popup->findChild<QPushButton *>(QStringLiteral("users")), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(dialogs > 0, 20000);
    popup->hide();
}

void SoakBench::signOut()
{
    testkit::ModalScript watcher;
    watcher.onDialog = [](QWidget *modal) {
        if (auto *logout = modal->findChild<QPushButton *>(QStringLiteral("logout")))
            QTest::mouseClick(logout, Qt::LeftButton);
        else
            modal->close();
    };
    TitleWidget *title = m_window->getTitleWidget();
    title->onPopup();
    UserMsgPopup *popup = title->popup();
    QTRY_VERIFY_WITH_TIMEOUT(popup && popup->isVisible(), 20000);
    QTest::mouseClick(popup->findChild<QPushButton *>(QStringLiteral("logout")), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!g_config.isLoggedIn && m_window->getLoginWidget()->isVisible(), 60000);
}

void SoakBench::printCaches()
{
    const double heap = measure().heapMiB;
    // Qt's figure is in MiB (its cost counts KiB, and it divides by 1024 again), rounded up.
    const int pixmapMiB = QPixmapCache::totalUsed();
    const double thumbnailKiB = TimeAxisListModel::decodedThumbnailBytes() / 1024.0;
    const int analyticsCalls = vistra::recordedCalls().size();
    std::printf("       caches: pixmap %d MiB (limit %d MiB), thumbnails %.0f KiB, analytics %d calls, sqlite %.0f KiB, "
                "arenas in use KiB %s\n",
                pixmapMiB, QPixmapCache::cacheLimit() / 1024, thumbnailKiB, analyticsCalls, sqliteKiB(),
                qPrintable(arenasInUse()));
    if (qEnvironmentVariableIntValue("SOAK_DROP_CACHES") != 1)
        return;
    QPixmapCache::clear();
    const double afterPixmaps = measure().heapMiB;
    TimeAxisListModel::dropDecodedThumbnails();
    const double afterThumbnails = measure().heapMiB;
    vistra::clearRecordedCalls();
    const double afterAnalytics = measure().heapMiB;
    std::printf("       dropped: pixmap cache %.2f MiB, thumbnails %.2f MiB, analytics %.2f MiB; heap without them "
                "%.1f MiB\n",
                heap - afterPixmaps, afterPixmaps - afterThumbnails, afterThumbnails - afterAnalytics, afterAnalytics);
}

void SoakBench::printResidence()
{
    auto mib = [](size_t bytes) { return double(bytes) / (1024.0 * 1024.0); };
    const struct mallinfo2 before = mallinfo2();
    std::printf("       resident MiB (rss/private dirty) %s; allocator: arenas %.1f, mapped blocks %.1f, free in "
                "arenas %.1f, trimmable top %.2f\n",
                qPrintable(residenceLine(residence())), mib(before.arena), mib(before.hblkhd), mib(before.fordblks),
                mib(before.keepcost));
}

void SoakBench::dayAfterDay()
{
    std::printf("       client                             doubles (own process)\n");
    std::printf("cycle  RSS MiB  (kept)  heap MiB  fds  threads  | RSS MiB  heap MiB  history  load (1/5/15 min) "
                "cycle s\n");
    std::fflush(stdout);
    QList<Figures> figures;
    for (m_cycle = 1; m_cycle <= g_cycles; ++m_cycle) {
        QElapsedTimer clock;
        clock.start();
        // The heap's change over each step, to tell which part of the day a growth comes from.
        QStringList steps;
        auto step = [&steps](const char *name, auto run) {
            // A failed step ends the day: the next ones would wait out their limits on a client
            // that is not where they expect it.
            if (QTest::currentTestFailed())
                return;
            const double before = measure().heapMiB;
            run();
            steps << QStringLiteral("%1 %2").arg(QLatin1String(name)).arg(measure().heapMiB - before, 0, 'f', 2);
        };
        step("sign-in", [this] { signIn(); });
        step("browse", [this] { browse(); });
        step("time-line", [this] { timeLine(); });
        step("transfers", [this] { transfers(); });
        step("backup", [this] { backupPass(); });
        step("windows", [this] { windows(); });
        step("sign-out", [this] { signOut(); });
        const double seconds = clock.elapsed() / 1000.0;
        if (QTest::currentTestFailed())
            return;
        const Figures doubles = g_peers->figures();
        // How many pooled threads are alive when a day ends follows how many requests overlapped
        // in its last half minute (one each, with the descriptor of its event loop), not what the
        // client keeps: on the two days the verdict compares, the pools' idle threads are let go
        // first, as they are after half a minute without requests.
        if (m_cycle == kFilledCycle || m_cycle == g_cycles) {
            const int pooled = pooledThreads();
            QElapsedTimer rest;
            rest.start();
            while (pooledThreads() > 0 && rest.elapsed() < 40000)
                QTest::qWait(200);
            std::printf("       pools at rest: %d pooled threads, %d after %.1f s\n", pooled, pooledThreads(),
                        rest.elapsed() / 1000.0);
        }
        // Descriptors and threads as the signed-out client holds them: a request thread or a
        // socket that happens to be open at one instant (a background poll) is not something the
        // client keeps, so the lowest counts over two seconds are taken.
        Figures f = measure();
        for (int sample = 0; sample < 20; ++sample) {
            QTest::qWait(100);
            const Figures now = measure();
            f.descriptors = qMin(f.descriptors, now.descriptors);
            f.threads = qMin(f.threads, now.threads);
            f.rssMiB = now.rssMiB;
            f.heapMiB = now.heapMiB;
        }
        f.untrimmedRssMiB = f.rssMiB;
        ::malloc_trim(0);
        f.rssMiB = measure().rssMiB;
        figures << f;
        std::printf("%5d  %7.1f  %6.1f  %8.1f  %3d  %7d  | %7.1f  %8.1f  %7d  %-16s %6.1f   heap MiB by step: %s\n",
                    m_cycle, f.rssMiB, f.untrimmedRssMiB - f.rssMiB, f.heapMiB, f.descriptors, f.threads,
                    doubles.rssMiB, doubles.heapMiB,
                    m_historyRows, qPrintable(loadAverage()), seconds, qPrintable(steps.join(QStringLiteral(", "))));
        printCaches();
        printResidence();
        std::fflush(stdout);
    }
    if (qEnvironmentVariableIntValue("SOAK_END_AFTER_LAST_CYCLE") == 1)
        std::_Exit(0);
    if (figures.size() <= kFilledCycle) {
        std::printf("goal not judged: it compares the last cycle with cycle %d\n", kFilledCycle);
        return;
    }
    const Figures base = figures.at(kFilledCycle - 1);
    const Figures last = figures.last();
    const double rss = percentFrom(base.rssMiB, last.rssMiB);
    const double heap = percentFrom(base.heapMiB, last.heapMiB);
    const bool flat = qAbs(rss) <= kFlatPercent && qAbs(heap) <= kFlatPercent && last.descriptors == base.descriptors
                      && last.threads == base.threads;
    std::printf("cycle %d to %d (goal: RSS after the trim and heap in use within %.0f %%, descriptors and threads "
                "equal): RSS %.1f -> %.1f MiB (%+.2f %%; before the trim %.1f -> %.1f MiB, %+.2f %%), heap %.1f -> "
                "%.1f MiB (%+.2f %%), fds %d -> %d, threads %d -> %d: %s\n",
                kFilledCycle, int(figures.size()), kFlatPercent, base.rssMiB, last.rssMiB, rss, base.untrimmedRssMiB,
                last.untrimmedRssMiB, percentFrom(base.untrimmedRssMiB, last.untrimmedRssMiB), base.heapMiB,
                last.heapMiB, heap, base.descriptors, last.descriptors, base.threads, last.threads,
                flat ? "PASS" : "FAIL");
}

int main(int argc, char **argv)
{
    if (argc == 4 && std::strcmp(argv[1], PeerProcess::kServePeers) == 0)
        return PeerProcess::serve(std::atoi(argv[2]), std::atoi(argv[3]));
    if (argc > 1 && QByteArray(argv[argc - 1]).toInt() > 0)
        g_cycles = QByteArray(argv[--argc]).toInt();
    // Twenty days take longer than the test library's five minutes for one function.
    qputenv("QTEST_FUNCTION_TIMEOUT", "7200000");
    // Before any thread exists: the fork that starts the doubles copies a one-threaded process.
    PeerProcess peers;
    if (!peers.start())
        qFatal("the peers did not start");
    g_peers = &peers;
    // Started as the client starts, once the doubles' settings are in the environment it reads.
    ProcessStart::beforeAnyThread();
    if (!ClientFolders::ensureBase())
        qFatal("no client folder");
    QApplication app(argc, argv);
    QFont::insertSubstitution(QStringLiteral("微软雅黑"), QStringLiteral("WenQuanYi Micro Hei"));
    QuorixPC::registerMetaTypes();
    SoakBench bench;
    return QTest::qExec(&bench, argc, argv);
}

#include "bench_soak.moc"
