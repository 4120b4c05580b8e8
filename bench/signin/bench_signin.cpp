// Time from "open the tunnel" to the first listing answered through the mapped port, over the
// relay on loopback, beside the same listing made straight to the box (the baseline: no tunnel).
#include "FileInfoListThread.h"
#include "GlobalConfig.h"
#include "GlobalReqMgrTools.h"
#include "M2mThread.h"
#include "SigninPeers.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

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

} // namespace

int main(int argc, char **argv)
{
    SigninPeers peers;
    if (!peers.start(1))
        return 1;
    QCoreApplication app(argc, argv);
    peers.box().addUser("alice", "pw");
    peers.box().putFile("share/hello.txt", "hello");
    const boxsim::SimSession session = peers.box().signIn("alice", "bench-client");
    g_config.sessionInfo.token = QString::fromStdString(session.accessToken);
    g_config.sessionInfo.ip = QStringLiteral("127.0.0.1");
    const QString sid = QStringLiteral("sid-") + peers.serial();
    const QString domain = QString::fromStdString(peers.tunnel().directoryDomain());

    M2mThread thread;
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
        tunnelled.push_back(clock.nsecsElapsed() / 1e6);

        g_config.sessionInfo.port = QString::number(peers.box().port());
        clock.restart();
        if (listShare())
            direct.push_back(clock.nsecsElapsed() / 1e6);
    }
    thread.stopAndWait(10000);
    std::printf("tunnel connect to first listing, median of %zu runs: %.1f ms\n", tunnelled.size(),
                median(tunnelled));
    std::printf("baseline, the same listing straight to the box:       %.1f ms\n", median(direct));
    std::printf("fixed waits on this path: none (the 30 s limit only bounds a silent tunnel)\n");
    return 0;
}
