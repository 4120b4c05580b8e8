// Feeds arbitrary reply bodies, as a hostile box or cloud (or anyone on the plain-HTTP path) could
// send them, through the request threads' reply handling: the reading of the reply, the reply
// check with its error-code table, and each class's mapping of "data" into the records the windows
// get, through a class's own one-pass reader where it has one. The first byte picks the class and
// the HTTP status; the rest is the body. Every body is also read into a listing page both ways:
// whenever the one-pass reading answers, it must be the general reading, or the run stops; and
// whenever the debug log would write a body's bytes as they are, the body read as text and masked
// must be those bytes.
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
#include "JsonFields.h"
#include "ListingRules.h"
#include "LogRedactor.h"
#include "MetaTypes.h"
#include "OperateShareListThread.h"
#include "ReqDeviceUserSafebox.h"
#include "SearchFileInfoListThread.h"
#include "ServerGetUserInfo.h"
#include "StrictJson.h"
#include "getBackupMsgListThread.h"
#include "getUserDevices.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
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
    void feed(int status, const QByteArray &body)
    {
        this->handleExchange(ApiExchange::read(
            0, status, body, [this](const QByteArray &reply) { return this->readOwnReply(reply); }));
    }
};

using Feeder = std::function<void(int status, const QByteArray &body)>;

template <class Thread, class... Args>
Feeder feeder(Args... args)
{
    auto thread = std::make_shared<Fed<Thread>>(args...);
    return [thread](int status, const QByteArray &body) { thread->feed(status, body); };
}

std::vector<Feeder> &feeders()
{
    static std::vector<Feeder> all;
    return all;
}

std::optional<QuorixPC::FileInfo> folderEntry(const ListingRules::EntryFields &fields)
{
    if (JsonFields::integer(fields.value(ListingRules::Field::Fdelete)) == 1)
        return std::nullopt;
    return ListingRules::fileInfo(fields, ListingRules::Listing::Folder);
}

bool sameNumber(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

bool samePage(const ListingRules::Page &a, const ListingRules::Page &b)
{
    if (a.pages != b.pages || a.files.size() != b.files.size())
        return false;
    for (int i = 0; i < a.files.size(); ++i) {
        const QuorixPC::FileInfo &x = a.files.at(i), &y = b.files.at(i);
        if (x.id != y.id || x.name != y.name || x.path != y.path || x.type != y.type
            || !sameNumber(x.displayTime, y.displayTime) || !sameNumber(x.size, y.size)
            || x.uid != y.uid || x.gid != y.gid || x.udelete != y.udelete || x.dir != y.dir)
            return false;
    }
    return true;
}

// A page the one-pass reading answers for must read the same through the general reader.
void compareReadings(const QByteArray &body)
{
    const std::optional<ListingRules::Page> own = ListingRules::readPage(body, folderEntry);
    if (!own)
        return;
    const QJsonDocument document = StrictJson::parse(body);
    const QJsonObject root = document.object();
    if (document.isNull() || !root.value(QStringLiteral("result")).toBool(false)
        || !samePage(*own, ListingRules::page(root.value(QStringLiteral("data")), folderEntry)))
        std::abort();
}

// The reply line's record from the bytes must be the record of the masked text.
void compareLogLine(const QByteArray &body)
{
    if (!Utf8LoggedAsIs(body.constData(), body.size()))
        return;
    if (RedactSecrets(QString::fromUtf8(body.constData(), body.size())).toUtf8() != body)
        std::abort();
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
    feed(status, body);
    compareReadings(body);
    compareLogLine(body);
    // Queued signals of the threads (none are connected) and the reply check's are dropped here.
    QCoreApplication::processEvents();
    return 0;
}
