// The sign-in road through a real tunnel over the relay on loopback, timed:
//  1. "open the tunnel" to the first listing answered through the mapped port (median of 20),
//     beside the same listing made straight to the box (the baseline: no tunnel);
//  2. the whole road (device list, wake-up, tunnel, box login, backup-client record, role,
//     access-PIN state, first listing) step by step, median of 20, with the box awake;
//  3. the same road where the box sleeps until its second wake request and the first login is
//     refused as expired: the pauses the sign-in must make then (5 x 3 s between wake-up polls,
//     1 s before the login is repeated) beside the time of everything else;
//  4. the awake road beside a raw replay of it, step by step, in rounds that take turns at going
//     first: the requests it made sent again with plain libcurl, and its tunnel opened byte by byte.
//     A slow phase of the machine slows both, so their ratio shows what is the client's. The load
//     at the start and the end is printed beside the figures.
// Production waits throughout (no test divisor).
#include "CurlReplay.h"
#include "FileInfoListThread.h"
#include "GlobalConfig.h"
#include "GlobalReqMgrTools.h"
#include "M2mThread.h"
#include "RawTunnelOpen.h"
#include "SigninPeers.h"
#include "TessaroSettings.h"
#include "WakeUpThread.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int kLoginPauseMs = 1000;
constexpr int kReplayRounds = 30;
const std::string kTunnelStep = "3 tunnel";

std::string loadAverage()
{
    std::ifstream file("/proc/loadavg");
    std::string line;
    std::getline(file, line);
    return line;
}

bool listShare()
{
    auto *thread = new FileInfoListThread(1, QStringLiteral("share/"), QString(), QStringLiteral("all"),
                                          QStringLiteral("name_asc"), 0, 200);
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    QSignalSpy done(thread, &FileInfoListThread::myfinished);
    thread->start();
    return done.wait(10000);
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double ratio(double a, double b)
{
    return b > 0 ? a / b : 0;
}

double msSince(const QElapsedTimer &clock)
{
    return clock.nsecsElapsed() / 1e6;
}

int countRoute(SigninPeers &peers, const std::string &route)
{
    int n = 0;
    for (const boxsim::RequestRecord &r : peers.box().requests())
        n += r.route == route ? 1 : 0;
    return n;
}

struct Road {
    SigninPeers &peers;
    M2mThread &thread;
    QuorixPC::DevInfo box;

    // One sign-in from the device list to the first listing; the time of each step in steps.
    // marks, when given, receives the length of the box and cloud's request log after each step,
    // taken outside the timed spans.
    bool run(std::map<std::string, double> &steps, std::vector<size_t> *marks = nullptr)
    {
        const auto mark = [&] {
            if (marks)
                marks->push_back(peers.box().requests().size());
        };
        GlobalReqMgrTools *tools = GlobalReqMgrTools::instance();
        thread.stopAndWait(10000);
        g_config.sessionInfo.ip = QStringLiteral("127.0.0.1");
        g_config.sessionInfo.port = QString::number(peers.localPort());
        QElapsedTimer clock;
        QString message;

        clock.start();
        QList<QuorixPC::DevInfo> devices;
        if (!tools->getDeviceList(devices, message) || devices.isEmpty())
            return false;
        box = devices.first();
        g_config.sessionInfo.device = box;
        g_config.currentUser.device.sn = box.sn;
        steps["1 device list"] = msSince(clock);
        mark();

        clock.restart();
        if (!tools->wakeUp(box.sn))
            return false;
        steps["2 wake-up"] = msSince(clock);
        mark();

        clock.restart();
        if (!tools->m2mConnect(box.m2m.sid, box.m2m.domain))
            return false;
        steps["3 tunnel"] = msSince(clock);
        mark();

        clock.restart();
        if (!tools->loginDevice(message))
            return false;
        steps["4 box login"] = msSince(clock);
        mark();

        clock.restart();
        if (!tools->checkBackupClient(message))
            return false;
        steps["5 backup record"] = msSince(clock);
        mark();

        clock.restart();
        if (!tools->getUserList())
            return false;
        steps["6 role"] = msSince(clock);
        mark();

        clock.restart();
        QString salt;
        if (!tools->getPinInfo(salt, box.sn))
            return false;
        steps["7 access PIN"] = msSince(clock);
        mark();

        clock.restart();
        if (!listShare())
            return false;
        steps["8 first listing"] = msSince(clock);
        mark();
        return true;
    }
};

} // namespace

// Section 4: the road and the replay of its requests, taking turns.
void compareWithReplay(SigninPeers &peers, M2mThread &thread, Road &road)
{
    std::printf("\nsign-in road, box awake, beside a raw replay of its requests and its tunnel, medians of %d rounds\n"
                "taking turns (the road first in even rounds, the replay first in odd ones):\n",
                kReplayRounds);
    std::printf("  load at the start of this section (/proc/loadavg): %s\n", loadAverage().c_str());

    // What one road run asked of the box and the cloud, step by step.
    std::map<std::string, double> recorded;
    std::vector<size_t> marks;
    peers.box().clearRequests();
    if (!road.run(recorded, &marks) || marks.size() != recorded.size()) {
        std::printf("  the recorded road run failed\n");
        return;
    }
    const std::vector<boxsim::RequestRecord> log = peers.box().requests();
    CurlReplay replay("https://127.0.0.1:" + std::to_string(peers.box().cloudPort()),
                      "http://127.0.0.1:" + std::to_string(peers.localPort()),
                      TessaroSettings::get().caBundle.toStdString());
    std::vector<std::string> names;
    std::vector<std::vector<CurlReplay::Request>> requests;
    std::vector<std::string> replayed;
    size_t from = 0;
    for (const auto &step : recorded) {
        names.push_back(step.first);
        requests.emplace_back();
        std::string paths;
        for (size_t i = from; i < marks[names.size() - 1] && i < log.size(); ++i) {
            CurlReplay::Request request;
            if (!replay.fromRecord(log[i], request)) {
                std::printf("  request %s %s cannot be replayed\n", log[i].httpMethod.c_str(), log[i].path.c_str());
                return;
            }
            requests.back().push_back(request);
            // The path only: the query carries the session's token.
            paths += " " + log[i].httpMethod + " " + log[i].route;
        }
        if (step.first == kTunnelStep && !requests.back().empty()) {
            std::printf("  the tunnel step made requests of the box or the cloud:%s\n", paths.c_str());
            return;
        }
        replayed.push_back(paths);
        from = marks[names.size() - 1];
    }

    // The tunnel as the client opened it in that run.
    if (peers.tunnel().directory().requests().empty() || peers.tunnel().rendezvous().clients().empty()) {
        std::printf("  the recorded road run left no tunnel record\n");
        return;
    }
    const p2psim::ClientRecord client = peers.tunnel().rendezvous().clients().back();
    RawTunnelOpen::Script script;
    script.directoryUrl = "https://" + peers.tunnel().directoryDomain() + "/api/device/connection";
    script.directoryBody = peers.tunnel().directory().requests().back().body;
    script.caBundle = TessaroSettings::get().caBundle.toStdString();
    script.serverHost = "127.0.0.1";
    script.serverPort = peers.tunnel().rendezvousPort();
    script.sessionId = client.sessionId;
    script.version = client.version;
    script.localAddressCount = client.localAddressCount;
    script.mask = client.mask;
    script.timeoutMs = client.timeoutMs;
    script.clientName = client.clientName;
    script.relayIp = client.relayIp;
    script.relayPort = client.relayPort;
    RawTunnelOpen rawTunnel(script);
    int opens = 0;

    const auto runReplay = [&](std::map<std::string, double> &steps) {
        // As the road does: the tunnel is closed until its step opens it anew.
        thread.stopAndWait(10000);
        for (size_t s = 0; s < names.size(); ++s) {
            if (names[s] == kTunnelStep) {
                QElapsedTimer clock;
                clock.start();
                if (!rawTunnel.open(client.sessionId + "_ctok_bench#" + std::to_string(++opens)))
                    return false;
                steps[names[s]] = msSince(clock);
                rawTunnel.close();
                // The requests after it go through the client's tunnel, opened anew as in the road.
                if (!GlobalReqMgrTools::instance()->m2mConnect(road.box.m2m.sid, road.box.m2m.domain))
                    return false;
                continue;
            }
            QElapsedTimer clock;
            clock.start();
            for (const CurlReplay::Request &request : requests[s]) {
                if (!replay.send(request))
                    return false;
            }
            steps[names[s]] = msSince(clock);
            replay.closeConnections();
        }
        return true;
    };

    // One side's figures over the rounds: each step's times, the whole run, and the run without
    // the tunnel step.
    struct Side {
        std::map<std::string, std::vector<double>> steps;
        std::vector<double> totals, withoutTunnel;

        double add(const std::map<std::string, double> &run)
        {
            double total = 0, tunnel = 0;
            for (const auto &step : run) {
                steps[step.first].push_back(step.second);
                total += step.second;
                if (step.first == kTunnelStep)
                    tunnel = step.second;
            }
            totals.push_back(total);
            withoutTunnel.push_back(total - tunnel);
            return total;
        }
    };
    Side roadSide, replaySide;
    std::vector<double> roundRatios;
    for (int round = 0; round < kReplayRounds; ++round) {
        std::map<std::string, double> roadRun, replayRun;
        bool ok = true;
        for (int turn = 0; turn < 2 && ok; ++turn) {
            if ((turn == 0) == (round % 2 == 0))
                ok = road.run(roadRun);
            else
                ok = runReplay(replayRun);
        }
        if (!ok) {
            std::printf("  round %d failed\n", round);
            continue;
        }
        const double roadTotal = roadSide.add(roadRun);
        roundRatios.push_back(ratio(roadTotal, replaySide.add(replayRun)));
    }
    thread.stopAndWait(10000);

    std::printf("  %-18s %8s %9s %11s  %s\n", "step", "road ms", "replay ms", "road/replay", "requests replayed");
    for (size_t s = 0; s < names.size(); ++s) {
        const double roadMs = median(roadSide.steps[names[s]]);
        const double replayMs = median(replaySide.steps[names[s]]);
        std::printf("  %-18s %8.2f %9.2f %11.2f %s\n", names[s].c_str(), roadMs, replayMs, ratio(roadMs, replayMs),
                    names[s] == kTunnelStep ? " the tunnel opened raw (below)" : replayed[s].c_str());
    }
    std::printf("  whole road, median of %zu rounds: %.2f ms, replay %.2f ms, road/replay %.2f"
                " (median of the rounds' own ratios %.2f)\n",
                roadSide.totals.size(), median(roadSide.totals), median(replaySide.totals),
                ratio(median(roadSide.totals), median(replaySide.totals)), median(roundRatios));
    std::printf("  without the tunnel step: %.2f ms, replay %.2f ms, road/replay %.2f\n",
                median(roadSide.withoutTunnel), median(replaySide.withoutTunnel),
                ratio(median(roadSide.withoutTunnel), median(replaySide.withoutTunnel)));
    std::printf("  the replay: every request the box and the cloud logged in one road run, sent with plain libcurl\n"
                "  with its method, target, body and the client's own header lines, on a new connection each as\n"
                "  the client opens here, TLS verified with the same CA bundle, the box's through the same tunnel,\n"
                "  opened anew in every round; its connections close after the step's clock stops, as the client's\n"
                "  close after the reply is on. The tunnel step's replay opens a tunnel over the relay byte by byte\n"
                "  on blocking sockets: the directory's request with the client's body (TLS sessions resumed as\n"
                "  the client resumes them), 103/104, 119/120 and 106 with the client's fields, 300/301, the key\n"
                "  exchange, 108 and 115, a listening port; nothing else the client does (no threads, no other\n"
                "  method tried).\n");
}

int main(int argc, char **argv)
{
    std::printf("load at the start (/proc/loadavg): %s\n", loadAverage().c_str());
    SigninPeers peers;
    if (!peers.start(1))
        return 1;
    QCoreApplication app(argc, argv);
    peers.box().addUser("alice", "pw");
    peers.box().putFile("share/hello.txt", "hello");
    const boxsim::SimSession session = peers.box().signIn("alice", "bench-client");
    g_config.sessionInfo.token = QString::fromStdString(session.accessToken);
    g_config.sessionInfo.uuid = QStringLiteral("bench-client");
    g_config.sessionInfo.ip = QStringLiteral("127.0.0.1");
    const QString sid = QStringLiteral("sid-") + peers.serial();
    const QString domain = QString::fromStdString(peers.tunnel().directoryDomain());

    M2mThread thread;

    // 1. Tunnel to first listing.
    std::vector<double> tunnelled, direct;
    for (int run = 0; run < 20; ++run) {
        thread.stopAndWait(10000);
        g_config.sessionInfo.port = QString::number(peers.localPort());
        QElapsedTimer clock;
        clock.start();
        if (!GlobalReqMgrTools::instance()->m2mConnect(sid, domain) || !listShare()) {
            std::printf("run %d failed\n", run);
            continue;
        }
        tunnelled.push_back(msSince(clock));

        g_config.sessionInfo.port = QString::number(peers.box().port());
        clock.restart();
        if (listShare())
            direct.push_back(msSince(clock));
    }
    std::printf("tunnel connect to first listing, median of %zu runs: %.1f ms\n", tunnelled.size(),
                median(tunnelled));
    std::printf("baseline, the same listing straight to the box:       %.1f ms\n", median(direct));
    std::printf("waits the client imposes on this path: none (nothing pauses between opening the tunnel\n"
                "and the listing; the 30 s limit only bounds a tunnel that never answers)\n\n");

    // 2. The whole road, box awake, login accepted.
    Road road{peers, thread, {}};
    std::map<std::string, std::vector<double>> perStep;
    std::vector<double> totals;
    for (int run = 0; run < 20; ++run) {
        std::map<std::string, double> steps;
        if (!road.run(steps)) {
            std::printf("road run %d failed\n", run);
            continue;
        }
        double total = 0;
        for (const auto &step : steps) {
            perStep[step.first].push_back(step.second);
            total += step.second;
        }
        totals.push_back(total);
    }
    std::printf("whole sign-in road, box awake, median of %zu runs: %.1f ms\n", totals.size(), median(totals));
    for (const auto &step : perStep)
        std::printf("  %-18s %8.1f ms\n", step.first.c_str(), median(step.second));
    std::printf("  waits imposed on this road: 0 ms (no wake-up polls, no login repeats)\n\n");

    // 3. The road with the pauses the sign-in must make.
    std::vector<double> slowTotals, imposedWaits;
    for (int run = 0; run < 3; ++run) {
        peers.box().setAsleep(peers.box().serial(), 2);
        boxsim::Fault expired;
        expired.errorCode = -40001;
        expired.times = 1;
        peers.box().setFault("/nexum/user:access", expired);
        peers.box().clearRequests();
        std::map<std::string, double> steps;
        if (!road.run(steps)) {
            std::printf("slow road run %d failed\n", run);
            continue;
        }
        double total = 0;
        for (const auto &step : steps)
            total += step.second;
        // What the request log shows was asked for: one 3 s pause before every status poll after
        // the first wake request (except the immediate poll that follows each wake request), and
        // one 1 s pause before each repeated login.
        const int wakes = countRoute(peers, "/corehub/api/v2/device/wakeup");
        const int polls = countRoute(peers, "/corehub/api/v2/device/status");
        const int logins = countRoute(peers, "/nexum/user:access");
        const int pauses = polls - 1 - wakes;  // minus the first query and the query after each wake
        const double imposed = double(pauses) * WakeUpThread::pollPauseMs + double(logins - 1) * kLoginPauseMs;
        slowTotals.push_back(total);
        imposedWaits.push_back(imposed);
    }
    thread.stopAndWait(10000);
    const double slow = median(slowTotals);
    const double imposed = median(imposedWaits);
    std::printf("sign-in road, box asleep until its 2nd wake request, first login expired, median of %zu:\n",
                slowTotals.size());
    std::printf("  total %.1f ms = waits the sign-in must make %.1f ms + everything else %.1f ms\n", slow, imposed,
                slow - imposed);

    // 4. The awake road beside a replay of its requests.
    compareWithReplay(peers, thread, road);
    std::printf("load at the end (/proc/loadavg): %s\n", loadAverage().c_str());
    return 0;
}
