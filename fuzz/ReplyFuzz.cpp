// Feeds arbitrary reply bodies, as a hostile box or cloud (or anyone on the plain-HTTP path) could
// send them, through the request threads' reply handling: the reading of the reply, the reply
// check with its error-code table, and each class's mapping of "data" into the records the windows
// get. The first byte picks the class and the HTTP status; the rest is the body.
#include "ApiExchange.h"
#include "BakUserListThread.h"
#include "ErrorHandle.h"
#include "FileAttributesThread.h"
#include "FileDBThread.h"
#include "FileInfoListThread.h"
#include "GetDirAttributes.h"
#include "GetUserListFromServer.h"
#include "HostInfoThread.h"
#include "InvitateThread.h"
#include "JoinDeviceThread.h"
#include "MetaTypes.h"
#include "OperateShareListThread.h"
#include "ReqDeviceUserSafebox.h"
#include "SearchFileInfoListThread.h"
#include "ServerGetUserInfo.h"
#include "getBackupMsgListThread.h"
#include "getUserDevices.h"

#include <QCoreApplication>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace {

// The reply handling of a request class, reachable without sending anything.
template <class Thread>
class Fed : public Thread
{
public:
    using Thread::Thread;
    void feed(const ApiExchange &exchange) { this->handleExchange(exchange); }
};

template <class Thread, class... Args>
std::function<void(const ApiExchange &)> feeder(Args... args)
{
    auto thread = std::make_shared<Fed<Thread>>(args...);
    return [thread](const ApiExchange &exchange) { thread->feed(exchange); };
}

std::vector<std::function<void(const ApiExchange &)>> &feeders()
{
    static std::vector<std::function<void(const ApiExchange &)>> all;
    return all;
}

void messageSink(QtMsgType, const QMessageLogContext &, const QString &) {}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    qInstallMessageHandler(messageSink);
    QuorixPC::registerMetaTypes();
    const QStringList clients{QStringLiteral("pc-1")};
    auto &all = feeders();
    all.push_back(feeder<FileInfoListThread>(1, QStringLiteral("share/a"), QStringLiteral("share/a"),
                                             QStringLiteral("all"), QStringLiteral("none"), 0, 200));
    all.push_back(feeder<FileInfoListThread>(2, clients, QStringLiteral("/"), QStringLiteral("pc-1"),
                                             QStringLiteral("all"), QStringLiteral("none"), 0, 200));
    all.push_back(feeder<SearchFileInfoListThread>(QStringLiteral("a"), clients, QStringLiteral("/"),
                                                   QStringLiteral("pc-1"), QStringLiteral("all"),
                                                   QStringLiteral("none")));
    all.push_back(feeder<FileDBThread>(QList<int>{1, 2}, QStringLiteral("pc-1"), QStringLiteral("all"),
                                       QStringLiteral("none"), 0, 200));
    all.push_back(feeder<BakUserListThread>());
    all.push_back(feeder<FileAttributesThread>(QStringLiteral("share/a")));
    all.push_back(feeder<GetDirAttributes>(QStringLiteral("share/a")));
    all.push_back(feeder<GetUserListFromServer>());
    all.push_back(feeder<HostInfoThread>(QString()));
    all.push_back(feeder<HostInfoThread>(QStringLiteral("box")));
    all.push_back(feeder<InvitateThread>());
    all.push_back(feeder<JoinDeviceThread>(QStringLiteral("123456")));
    all.push_back(feeder<OperateShareListThread>(QStringLiteral("add"), QStringList{QStringLiteral("share/a")},
                                                 QStringLiteral("a")));
    all.push_back(feeder<ReqDeviceUserSafebox>());
    all.push_back(feeder<ServerGetUserInfo>(QStringLiteral("u1")));
    all.push_back(feeder<getUserDevices>(QStringLiteral("u1")));
    all.push_back(feeder<getBackupMsgListThread>());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    auto &all = feeders();
    const auto &feed = all[data[0] % all.size()];
    const int status = (data[0] & 0x80) ? 500 : 200;
    const QByteArray body(reinterpret_cast<const char *>(data + 1), int(size - 1));
    feed(ApiExchange::read(0, status, body));
    // Queued signals of the threads (none are connected) and the reply check's are dropped here.
    QCoreApplication::processEvents();
    return 0;
}
