// User management figures, each beside a baseline doing the same work in the same run:
// - a box with 200 members: the request alone, and the request until the dialog lists them all;
// - avatars of 24 members: through the dialog's queue (at most four at a time) and four plain
//   curl connections fetching the same pictures, straight from the box's port and through a
//   tunnel to it;
// - the invitation's QR symbol painted at scale 2, and a QImage filled from the same matrix.
#include "AccountTestKit.h"
#include "AppDownWidget.h"
#include "AvatarDownloadQueue.h"
#include "GetUserListFromServer.h"
#include "MetaTypes.h"
#include "RequestConnections.h"
#include "UserItem.h"
#include "UserManageDialog.h"

#include <QAbstractEventDispatcher>
#include <QBuffer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QSet>
#include <QPainter>
#include <QSignalSpy>
#include <QtTest>

#include "p2p/P2PApi.h"
#include <p2psim/P2pSim.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <qrencode.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

using namespace accountkit;

namespace {

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(file.readAll()).section(QLatin1Char(' '), 0, 2);
}

// The longest time between two looks of the last spinUntil: how long the window could not answer.
double s_longestTurnMs = 0;

// Runs the event loop until `done` holds. QTest::qWaitFor naps 10 ms between its looks, which
// would be counted against the client: here the loop never sleeps while it waits.
bool spinUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    QEventLoop loop;
    QTimer look;
    look.setInterval(0);
    s_longestTurnMs = 0;
    qint64 lastLook = t.nsecsElapsed();
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        const qint64 now = t.nsecsElapsed();
        s_longestTurnMs = std::max(s_longestTurnMs, (now - lastLook) / 1e6);
        lastLook = now;
        if (done() || t.elapsed() > timeoutMs)
            loop.quit();
    });
    look.start();
    loop.exec();
    return done();
}

// Runs the event loop until `done` holds, looking each time the loop has handled what was
// pending, and sleeping in between as the client's loop does: a loop that spins would take a
// processor from the download threads, which the curl side of the comparison does not do.
bool waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    limit.start(timeoutMs);
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, &loop, [&] {
        if (done())
            loop.quit();
    });
    loop.exec();
    return done();
}

// Notes the end of the first paint of a list that holds at least `rows` rows.
class ShownWatch : public QObject
{
public:
    ShownWatch(QListWidget *list, int rows) : m_list(list), m_rows(rows) { list->viewport()->installEventFilter(this); }
    bool shown = false;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !shown && m_list->count() >= m_rows)
            QTimer::singleShot(0, this, [this] { shown = true; });
        return false;
    }

private:
    QListWidget *m_list;
    int m_rows;
};

// Notes when the first queued call reaches the dialog: the member list's reply, delivered from its
// request thread.
class ReplyWatch : public QObject
{
public:
    ReplyWatch(QObject *dialog, const QElapsedTimer &clock) : m_clock(clock) { dialog->installEventFilter(this); }
    double arrivedMs = -1;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::MetaCall && arrivedMs < 0)
            arrivedMs = m_clock.nsecsElapsed() / 1e6;
        return false;
    }

private:
    const QElapsedTimer &m_clock;
};

// A PNG of about 40 KiB that decodes to kAvatarSide square: noise does not compress.
constexpr int kAvatarSide = 116;
std::string avatarPicture()
{
    QImage image(kAvatarSide, kAvatarSide, QImage::Format_RGB32);
    quint32 x = 12345;
    for (int row = 0; row < kAvatarSide; ++row)
        for (int col = 0; col < kAvatarSide; ++col) {
            x = x * 1664525u + 1013904223u;
            image.setPixel(col, row, 0xff000000u | (x >> 8));
        }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png.toStdString();
}

quint16 freePort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

double requestAloneMs()
{
    QElapsedTimer t;
    t.start();
    auto *request = new GetUserListFromServer;
    QSignalSpy done(request, &GetUserListFromServer::myfinished);
    QObject::connect(request, &QThread::finished, request, &QObject::deleteLater);
    request->start();
    if (!done.wait(30000))
        qFatal("no member list");
    return t.nsecsElapsed() / 1e6;
}

std::vector<double> s_allMadeMs, s_longestTurnsMs, s_replyToShownMs;

// From the dialog's opening until the list of all members is painted with the rows in view; the
// rest of the rows are made afterwards, from the event loop (time until all are made, and the
// longest turn of the loop meanwhile).
double dialogListedMs(int members)
{
    QElapsedTimer t;
    t.start();
    UserManageDialog dialog(nullptr);
    ReplyWatch reply(&dialog, t);
    ShownWatch watch(dialog.memberList(), members);
    dialog.show();
    if (!spinUntil([&] { return watch.shown; }, 60000))
        qFatal("the list was not painted");
    const double shownMs = t.nsecsElapsed() / 1e6;
    s_replyToShownMs.push_back(shownMs - reply.arrivedMs);
    const QList<UserItem *> rows = dialog.userRows();
    const int inView = int(std::count_if(rows.begin(), rows.end(), [](UserItem *r) { return r != nullptr; }));
    if (inView < 3)
        qFatal("the list showed without its rows");
    if (!spinUntil([&] { return dialog.allRowsMade(); }, 60000))
        qFatal("the rows were not all made");
    s_allMadeMs.push_back(t.nsecsElapsed() / 1e6);
    s_longestTurnsMs.push_back(s_longestTurnMs);
    return shownMs;
}

// From the member list's arrival in the dialog until every pictured member's row shows its avatar
// (the dialog of 200 members makes its rows and fetches the avatars as the client does).
double dialogAvatarsShownMs(const std::vector<std::string> &uids)
{
    QElapsedTimer t;
    t.start();
    UserManageDialog dialog(nullptr);
    ReplyWatch reply(&dialog, t);
    dialog.show();
    QSet<QString> waiting;
    for (const auto &uid : uids)
        waiting.insert(QString::fromStdString(uid));
    // Each look costs the window little: rows already looked at are not asked for again, and
    // only the pictured ones are kept to be looked at until their avatar shows.
    QListWidget *list = dialog.memberList();
    int looked = 0;
    QList<UserItem *> pictured;
    auto allShown = [&] {
        for (; looked < list->count(); ++looked) {
            auto *row = qobject_cast<UserItem *>(list->itemWidget(list->item(looked)));
            if (!row)
                break; // made in list order: the next ones are not made yet
            if (waiting.contains(row->info().uid))
                pictured << row;
        }
        for (auto it = pictured.begin(); it != pictured.end();) {
            if ((*it)->avatar().width() == kAvatarSide) {
                waiting.remove((*it)->info().uid);
                it = pictured.erase(it);
            } else {
                ++it;
            }
        }
        return waiting.isEmpty();
    };
    if (!waitUntil(allShown, 60000))
        qFatal("avatars not shown");
    const double ms = t.nsecsElapsed() / 1e6 - reply.arrivedMs;
    AvatarDownloadQueue *queue = AvatarDownloadQueue::instance();
    if (!spinUntil([queue] { return queue->running() == 0 && queue->waiting() == 0; }, 60000))
        qFatal("avatar downloads did not end");
    return ms;
}

size_t discard(char *, size_t size, size_t n, void *)
{
    return size * n;
}

// Four connections, each fetching its share of the avatars one after another. The handles (and
// their connections) are kept from one run to the next, as the client keeps its own.
double curlAvatarsMs(const std::vector<std::string> &urls, const std::vector<CURL *> &handles)
{
    QElapsedTimer t;
    t.start();
    std::vector<std::thread> workers;
    for (size_t w = 0; w < handles.size(); ++w) {
        workers.emplace_back([&, w] {
            CURL *curl = handles[w];
            curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
            for (size_t i = w; i < urls.size(); i += handles.size()) {
                curl_easy_setopt(curl, CURLOPT_URL, urls[i].c_str());
                curl_easy_perform(curl);
            }
        });
    }
    for (auto &w : workers)
        w.join();
    return t.nsecsElapsed() / 1e6;
}

double queueAvatarsMs(const std::vector<std::string> &uids)
{
    QObject owner;
    int arrived = 0;
    QElapsedTimer t;
    t.start();
    for (const auto &uid : uids)
        AvatarDownloadQueue::instance()->fetch(QString::fromStdString(uid), &owner, [&](QImage) { ++arrived; });
    if (!waitUntil([&] { return arrived == int(uids.size()); }, 60000))
        qFatal("avatars missing");
    return t.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    curl_global_init(CURL_GLOBAL_ALL);
    boxsim::BoxSim sim;
    if (!sim.start())
        qFatal("the box double did not start");
    const boxsim::SimUser admin = sim.addUser("admin");
    constexpr int kMembers = 200;
    std::vector<std::string> avatarUids;
    const std::string picture = avatarPicture();
    for (int i = 1; i < kMembers; ++i) {
        const boxsim::SimUser u = sim.addUser("member" + std::to_string(i));
        if (i <= 24) {
            sim.setAvatar(u.uid, picture);
            avatarUids.push_back(u.uid);
        }
    }
    pointAtCloud(sim);
    QApplication app(argc, argv);
    QuorixPC::registerMetaTypes();
    // Kept for the run as the client keeps it: requests reuse their connections.
    auto connections = std::make_unique<RequestConnections>();
    useSession(sim, "admin", QStringLiteral("admin-pc"), true);

    std::vector<double> alone, listed;
    // Each timed run starts like the other: no avatar download left running, and a cloud request
    // just made (its connection idle, as the client's usually is when the dialog opens).
    AvatarDownloadQueue *queue = AvatarDownloadQueue::instance();
    auto settle = [queue] {
        if (!spinUntil([queue] { return queue->running() == 0 && queue->waiting() == 0; }, 60000))
            qFatal("avatar downloads did not end");
        requestAloneMs();
    };
    for (int run = 0; run < 9; ++run) {
        settle();
        alone.push_back(requestAloneMs());
        settle();
        listed.push_back(dialogListedMs(kMembers));
    }
    std::printf("machine load (1, 5, 15 min): %s\n", qPrintable(loadAverage()));
    std::printf("members: %d\n", kMembers);
    std::printf("  member list request alone (median of 9): %.1f ms (spread %.1f-%.1f)\n", median(alone),
                *std::min_element(alone.begin(), alone.end()), *std::max_element(alone.begin(), alone.end()));
    std::printf("  dialog opened until the list is painted with the rows in view: %.1f ms (spread %.1f-%.1f)\n",
                median(listed), *std::min_element(listed.begin(), listed.end()),
                *std::max_element(listed.begin(), listed.end()));
    std::printf("  reply to list shown: %.1f ms more than the request alone (goal: at most 100 ms more)\n",
                median(listed) - median(alone));
    std::printf("  the reply's arrival in the dialog until the list is painted: %.1f ms (spread %.1f-%.1f)\n",
                median(s_replyToShownMs), *std::min_element(s_replyToShownMs.begin(), s_replyToShownMs.end()),
                *std::max_element(s_replyToShownMs.begin(), s_replyToShownMs.end()));
    std::printf("  dialog opened until every row is made: %.1f ms; longest event-loop turn meanwhile: %.1f ms\n",
                median(s_allMadeMs), median(s_longestTurnsMs));

    // The avatars straight from the box's port, then through a tunnel to it as the client
    // fetches them (its local end is the box address the client uses).
    auto avatarFigures = [&](const char *road) {
        std::vector<std::string> urls;
        for (const auto &uid : avatarUids)
            urls.push_back("http://127.0.0.1:" + g_config.sessionInfo.port.toStdString() +
                           "/nexum/v1/user/avatar?session=" + g_config.sessionInfo.token.toStdString() + "&uid=" + uid);
        std::vector<CURL *> handles;
        for (int i = 0; i < 4; ++i)
            handles.push_back(curl_easy_init());
        // Both sides start with their connections open.
        curlAvatarsMs(urls, handles);
        queueAvatarsMs(avatarUids);
        std::vector<double> viaQueue, viaCurl, inDialog;
        for (int run = 0; run < 9; ++run) {
            viaCurl.push_back(curlAvatarsMs(urls, handles));
            viaQueue.push_back(queueAvatarsMs(avatarUids));
            inDialog.push_back(dialogAvatarsShownMs(avatarUids));
        }
        auto spread = [](const std::vector<double> &v) {
            return QStringLiteral("%1 ms (spread %2-%3)")
                .arg(median(v), 0, 'f', 1)
                .arg(*std::min_element(v.begin(), v.end()), 0, 'f', 1)
                .arg(*std::max_element(v.begin(), v.end()), 0, 'f', 1);
        };
        for (CURL *h : handles)
            curl_easy_cleanup(h);
        std::printf("avatars: %zu of %.1f KiB, %s, median of 9 (load %s)\n", urls.size(), picture.size() / 1024.0, road,
                    qPrintable(loadAverage()));
        std::printf("  four curl connections (kept open): %s\n", qPrintable(spread(viaCurl)));
        std::printf("  the dialog's queue alone: %s; ratio %.2f\n", qPrintable(spread(viaQueue)),
                    median(viaQueue) / median(viaCurl));
        std::printf("  the dialog of 200 members, from the list's arrival until all are shown: %s; ratio %.2f "
                    "(goal: at most 1.5)\n",
                    qPrintable(spread(inDialog)), median(inDialog) / median(viaCurl));
    };
    avatarFigures("direct to the box's port");

    p2psim::P2pSimOptions tunnelOptions;
    tunnelOptions.boxHttp = {"127.0.0.1", sim.port()};
    p2psim::P2pSim tunnel(tunnelOptions);
    if (!tunnel.start() || !tunnel.rendezvous().waitForHost(tunnel.boxSessionId(), std::chrono::seconds(10)))
        qFatal("the tunnel's servers did not start");
    P2POptions p2p;
    p2p.caFile = tunnel.caCertificatePath();
    p2p.serverPort = tunnel.rendezvousPort();
    P2PSetOptions(p2p);
    const P2PResultValue started =
        StartConnClient(tunnel.boxSessionId(), tunnel.directoryDomain(), 10000, nullptr, nullptr, 0);
    if (started.code != 0)
        qFatal("no tunnel: %s", GetResultText(started).c_str());
    const quint16 mapped = freePort();
    if (AddClientPortMapping(started.m_strP2PServerID, mapped, 80).code != 0)
        qFatal("no port mapping");
    g_config.sessionInfo.port = QString::number(mapped);
    avatarFigures(qPrintable(QStringLiteral("through the tunnel (type %1)")
                                 .arg(GetClientTunnelInfomation(started.m_strP2PServerID).m_nP2PType)));
    std::printf("  downloads at once, at most: %d\n", AvatarDownloadQueue::instance()->mostRunning());

    g_config.dpiScale = 2.0;
    AppDownWidget dialog(nullptr);
    dialog.OnInviteCodeSlot(QStringLiteral("123456"));
    if (!QTest::qWaitFor([&] { return dialog.hasSymbol(); }, 20000))
        qFatal("no symbol");
    const QRcode *symbol = dialog.symbol();
    const int side = dialog.symbolSide();
    // The symbol alone, painted the way the dialog paints it, onto an image of its own size.
    QImage target(side, side, QImage::Format_ARGB32_Premultiplied);
    constexpr int kRounds = 200;
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < kRounds; ++i) {
        target.fill(Qt::white);
        QPainter painter(&target);
        painter.setRenderHint(QPainter::Antialiasing);
        dialog.paintSymbol(painter, QRectF(0, 0, side, side));
    }
    const double paintMs = t.nsecsElapsed() / 1e6 / kRounds;
    QImage filled(side, side, QImage::Format_ARGB32_Premultiplied);
    t.restart();
    for (int round = 0; round < kRounds; ++round) {
        for (int y = 0; y < side; ++y) {
            auto *line = reinterpret_cast<QRgb *>(filled.scanLine(y));
            const int row = y * symbol->width / side;
            for (int x = 0; x < side; ++x)
                line[x] = (symbol->data[row * symbol->width + x * symbol->width / side] & 1) ? 0xff333333 : 0xffffffff;
        }
    }
    const double fillMs = t.nsecsElapsed() / 1e6 / kRounds;
    std::printf("QR symbol at scale 2 (%d modules, side %d px):\n", symbol->width, side);
    std::printf("  the symbol painted: %.3f ms; a QImage filled from the matrix: %.3f ms; ratio %.2f (goal: at most 3)\n",
                paintMs, fillMs, paintMs / fillMs);
    connections.reset();
    StopConnClient(started.m_strP2PServerID);
    tunnel.stop();
    sim.stop();
    curl_global_cleanup();
    return 0;
}
