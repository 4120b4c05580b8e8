// Feeds arbitrary reply bodies, as a hostile cloud or box (or anyone on the plain-HTTP path to the
// box) could send them, to the request threads of the sign-in road that make exchanges of their
// own: the space query, the device PIN's query and check, the wake-up with its state polls, the
// token refresh (cloud, then box), the user's removal (box, then cloud) and the member removals,
// and the device list's reading. A box double on loopback, which is the cloud as well, answers the
// thread's requests with the input; the thread's work runs on this thread, as its run() would.
//
// Input: [class][length high][length low], then the first route's body (length bytes), then the
// second route's body (the rest). A thread with one route gets the first body.
#include "DeviceListReply.h"
#include "DelUserThread.h"
#include "GetSpaceThread.h"
#include "GlobalConfig.h"
#include "MetaTypes.h"
#include "PinInfoThread.h"
#include "RefreshTokenThread.h"
#include "ScratchFolder.h"
#include "StrictJson.h"
#include "WakeUpThread.h"
#include "boxsim/BoxSim.h"
#include "delDeviceUser.h"
#include "delUserDevices.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>
#include <QThread>

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// A thread's work, reachable without starting the thread.
template <class Thread>
class Fed : public Thread
{
public:
    using Thread::Thread;
    void work() { this->perform(); }
};

struct Case
{
    std::vector<std::string> routes;
    std::function<void()> run;
};

template <class Thread, class... Args>
std::function<void()> runner(Args... args)
{
    return [args...] {
        Fed<Thread> thread(args...);
        thread.work();
    };
}

boxsim::BoxSim *g_sim = nullptr;
std::vector<Case> g_cases;

void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    qInstallMessageHandler(quiet);
    fuzzscratch::Folder("signin-reply-fuzz");
    curl_global_init(CURL_GLOBAL_DEFAULT);
    QuorixPC::registerMetaTypes();
    g_sim = new boxsim::BoxSim;  // lives as long as the process; its folder goes with the process's
    if (!g_sim->start())
        std::abort();
    g_sim->addUser("alice", "pw", "Alice");
    const boxsim::SimSession session = g_sim->signIn("alice", "AAAA1111-2222-3333-4444-555566667777");
    qputenv("TESSARO_CLOUD_HOST", QByteArray("127.0.0.1:") + QByteArray::number(g_sim->cloudPort()));
    qputenv("TESSARO_CA_BUNDLE", QByteArray::fromStdString(g_sim->caCertFile()));
    // Waits and timeouts shortened alike: the polls' pauses to a few milliseconds, the requests'
    // time limits to a second or more, which loopback always meets.
    qputenv("TESSARO_TEST_WAIT_DIVISOR", "20");
    {
        QMutexLocker lock(&g_config.mutex);
        g_config.sessionInfo.ip = QStringLiteral("127.0.0.1");
        g_config.sessionInfo.port = QString::number(g_sim->port());
        g_config.sessionInfo.token = QString::fromStdString(session.accessToken);
        g_config.sessionInfo.refreshToken = QStringLiteral("refresh-token");
        g_config.sessionInfo.uuid = QStringLiteral("AAAA1111-2222-3333-4444-555566667777");
        g_config.sessionInfo.device.sn = QString::fromStdString(g_sim->serial());
        g_config.isOnline = true;
    }
    const QString sn = QString::fromStdString(g_sim->serial());
    const std::string cloud = "/corehub/api/";
    g_cases = {
        {{"/nexum/v1/sys:space"}, runner<GetSpaceThread>()},
        // The PIN's query; its check derives the key first, which takes seconds under the sanitizers.
        {{cloud + "v2/device/pin"},
         runner<PinInfoThread>(sn, QString(), QString())},
        {{cloud + "v2/device/status", cloud + "v2/device/wakeup"}, runner<WakeUpThread>(sn)},
        {{cloud + "v1/user/refresh/token", "/nexum/v1/user:access"}, runner<RefreshTokenThread>()},
        {{"/nexum/user:delete", cloud + "v1/user/remove"},
         runner<DelUserThread>(QStringLiteral("1001"), 1, QStringLiteral("pc-1"))},
        {{cloud + "v1/user/remove"}, runner<delDeviceUser>(QStringLiteral("1001"), QStringLiteral("0"))},
        {{"/nexum/v1/user:delete"},
         runner<delUserDevices>(QStringLiteral("1001"), QStringList{QStringLiteral("pc-1")}, QStringLiteral("del"))},
    };
    // With TESSARO_FUZZ_ROUTES set, each class runs once against the double's own answers and the
    // routes it asked for are printed: the fault routes above come from this.
    if (qEnvironmentVariableIsSet("TESSARO_FUZZ_ROUTES")) {
        g_sim->clearRequests();
        for (const Case &run : g_cases) {
            run.run();
            QThread::msleep(300);
        }
        QThread::msleep(500);  // the double logs a request after it answered it
        for (const auto &request : g_sim->requests())
            std::fprintf(stderr, "route: %s %s\n", request.server.c_str(), request.route.c_str());
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, size_t size)
{
    if (size < 3)
        return 0;
    // The device list's reading, as the sign-in road's device step takes it.
    const size_t classes = g_cases.size() + 1;
    const size_t chosen = data[0] % classes;
    const size_t first = std::min(size - 3, (size_t(data[1]) << 8) | data[2]);
    const std::string body1(reinterpret_cast<const char *>(data) + 3, first);
    const std::string body2(reinterpret_cast<const char *>(data) + 3 + first, size - 3 - first);
    if (chosen == g_cases.size()) {
        const QJsonDocument document = StrictJson::parse(QByteArray::fromStdString(body1));
        QList<QuorixPC::DevInfo> list;
        DeviceListReply::appendSupported(document.object().value(QStringLiteral("data")), list);
        return 0;
    }
    const Case &run = g_cases[chosen];
    for (size_t i = 0; i < run.routes.size(); ++i) {
        boxsim::Fault fault;
        fault.replyBody = i == 0 ? body1 : body2;
        // Once each: a thread that asks again (the wake-up's state polls) then gets the double's
        // own answer and ends, instead of polling a state that never changes.
        fault.times = 1;
        if (fault.replyBody.empty())
            continue;
        g_sim->setFault(run.routes[i], fault);
    }
    run.run();
    g_sim->clearFaults();
    g_sim->clearRequests();
    QCoreApplication::processEvents();
    return 0;
}
