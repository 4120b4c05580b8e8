// Every request class against the box and cloud double, whatever the peer answers: the transfer
// breaks off, the reply is empty, the reply is no JSON, the request is refused with a code or
// without one, or it succeeds. Each run ends with exactly one signal of the class (the access-PIN
// query: its failure message, then its end; the profile picture: nothing when the download
// failed), carrying the code and the text the user sees. The table holds them all, so a change to
// how requests are started, run or reported that changes any of them shows up here. The debug
// lines each run writes are pinned the same way.
// Each class is also deleted while the box holds its request back, as its owner may do.
#include "BakUserListThread.h"
#include "ClientFolders.h"
#include "CreateDirThread.h"
#include "DelFileThread.h"
#include "DelUserThread.h"
#include "FileAttributesThread.h"
#include "FileDBThread.h"
#include "FileInfoListThread.h"
#include "GetDirAttributes.h"
#include "GetSpaceThread.h"
#include "GetUserListFromServer.h"
#include "GlobalConfig.h"
#include "HostInfoThread.h"
#include "HttpThread.h"
#include "InvitateThread.h"
#include "JoinDeviceThread.h"
#include "MetaTypes.h"
#include "OperateFileThread.h"
#include "OperateShareListThread.h"
#include "PinInfoThread.h"
#include "RefreshTokenThread.h"
#include "RenameThread.h"
#include "ReqDeviceUserSafebox.h"
#include "SafeBoxPinInfoThread.h"
#include "SearchFileInfoListThread.h"
#include "ServerGetUserInfo.h"
#include "ThreadRun.h"
#include "UploadThumbThread.h"
#include "WakeUpThread.h"
#include "delDeviceUser.h"
#include "delUserDevices.h"
#include "downloadUserAvatat.h"
#include "getBackupMsgListThread.h"
#include "getBackupMsgThread.h"
#include "getUserDevices.h"
#include "newBackupMsgThread.h"
#include "operaSpaceTaskThread.h"
#include "updateBackupMsgThread.h"

#include <boxsim/BoxSim.h>

#include <QHash>
#include <QImage>
#include <QLoggingCategory>
#include <QMutex>
#include <QMetaMethod>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <curl/curl.h>

#include <functional>
#include <memory>
#include <vector>

namespace {

// Points at the double that main() keeps on its stack, so nothing here owns or deletes it. main()
// sets it after start() has succeeded and before the tests run, which is why the factories,
// signIn() and the test functions use it without a null check. It is shared state: a fault set
// through it stays until it is used up or cleared.
boxsim::BoxSim *g_sim = nullptr;
// Filled by main() with the user the double returns. Its uid goes into the avatar row's factory,
// which reads this variable when it is called and not when the table of requests is built.
boxsim::SimUser g_alice;
// A picture of the uploaded size, made once for the preview upload's rows.
QString g_picture;

// What the peer does to the request's route.
enum class Answer { TransferFailed, Empty, Unreadable, RefusedWithCode, RefusedWithoutCode, Success };

// The returned text is the second half of a data tag and so part of the key into both expectation
// tables: class "FileDBThread" with Answer::Empty gives "FileDBThread: empty reply". Rewording a
// text here without rewording the keys makes the lookups end in "(no row)" and the rows fail.
const char *answerName(Answer a)
{
    // The switch has no default, so a compiler that checks enum switches can point out an
    // enumerator added without a text. A new answer also needs a case in faultFor(), a place in
    // the loop of oneSignalPerAnswer_data() and a row per class in both tables.
    switch (a) {
    case Answer::TransferFailed: return "transfer failed";
    case Answer::Empty: return "empty reply";
    case Answer::Unreadable: return "unreadable reply";
    case Answer::RefusedWithCode: return "refused with code";
    case Answer::RefusedWithoutCode: return "refused without code";
    case Answer::Success: return "success";
    }
    // Reached only by a value that is no enumerator, for example a wrong integer cast to Answer;
    // it keeps the function returning a valid string.
    return "";
}

// A request class: the route its (first) request takes at the double, a reply that the double
// gives for a success, and how it is made. One request per run: the classes of two steps are
// answered at their first step, so a success there goes on to the real second step.
struct RequestClass
{
    // The first half of the data tag, and in the deletion test the whole tag. It must be unique in
    // the table, since the expectations are looked up by it: a class that is run in two modes
    // therefore carries a suffix, as in "HostInfoThread query" and "HostInfoThread set".
    const char *name;
    // The key handed to setFault(). Where one path serves several methods, the method from the
    // request body follows a colon: the HttpThread row posts to a path ending in /nexum/v1/file
    // with "method":"list" and is caught as "/nexum/v1/file:list". The corehub routes in the table
    // are the bare path. For a class of several steps this has to be the first step's route.
    std::string route;
    // faultFor() copies this text into the fault for Answer::Success. When it is empty the two
    // per-answer tests set no fault at all for that answer, so the request meets the double as it
    // normally behaves, and the expected outcome then depends on the users and the picture that
    // main() prepared.
    std::string successReply;  // empty: the double's own answer
    // Makes a new request that has not been started and hands its ownership to the caller, which
    // either gives it to runUntilDeleted() or deletes it itself. It is called inside the test
    // function, after init() has signed in, so what a constructor reads from g_config belongs to
    // the current row.
    std::function<QThread *()> make;
    // The signals of a run stopped while the box holds its request, when they are not those of
    // a failed transfer (a class that tries again after a failure).
    const char *stoppedSignals = nullptr;
};

// The reply for classes whose success needs no more than "result" being true. Rows using it expect
// signals that carry nothing from the reply, such as myfinished() or, for OperateShareListThread,
// myfinished(true).
const std::string kAccepted = R"({"result":true,"data":{}})";

// Builds the table anew on each call. The data functions store just an index into it, and the test
// functions call it again and pick the same index, so it must give the same rows in the same order
// each time within a run. The lambdas capture nothing and read the globals when they are called.
// Rows can be reordered freely, because the expectations hang on the names and not on the
// positions.
std::vector<RequestClass> requestClasses()
{
    // Mind the two levels of escaping in paths. Inside these raw strings a double backslash is
    // JSON's escape for one, so FileAttributesThread receives share\a.txt; the expectation is an
    // ordinary literal, where the same double backslash is C++'s escape for one. Some replies mix
    // number forms on purpose of the check: GetDirAttributes gets size "1048576" and files "12" as
    // strings and dirs 3 as a number, and must report (1048576, 3, 12).
    return {
        {"FileInfoListThread", "/nexum/v1/file:list",
         R"({"result":true,"data":{"pages":3,"files":[{"name":"a.txt","path":"share\\docs\\a.txt","type":"txt","size":5}]}})",
         [] { return new FileInfoListThread(1, "share/docs", "share/docs", "all", "none", 0, 200); }},
        {"FileDBThread", "/nexum/v1/file:listdb",
         R"({"result":true,"data":{"pages":2,"files":[{"name":"a.jpg","path":"share\\a.jpg","type":"pic","size":7}]}})",
         [] { return new FileDBThread({1}, QString(), "pic", "time_desc", 0, 200); }},
        {"SearchFileInfoListThread", "/nexum/file:searchdb",
         R"({"result":true,"data":{"pages":1,"files":[{"name":"a.txt","path":"share\\a.txt","type":"txt","size":5}]}})",
         [] { return new SearchFileInfoListThread("a", {}, QString(), "all", "all", "none"); }},
        {"FileAttributesThread", "/nexum/v1/file:manage",
         R"({"result":true,"data":{"path":"share\\a.txt","name":"a.txt","size":5}})",
         [] { return new FileAttributesThread("share/a.txt"); }},
        {"GetDirAttributes", "/nexum/v1/file:manage", R"({"result":true,"data":{"size":"1048576","dirs":3,"files":"12"}})",
         [] { return new GetDirAttributes("share/docs"); }},
        {"CreateDirThread", "/nexum/v1/file:manage", R"({"result":true,"data":{"path":"share\\new"}})",
         [] { return new CreateDirThread("share/new", 0); }},
        {"DelFileThread", "/nexum/v1/file:manage", kAccepted, [] { return new DelFileThread({"share/a.txt"}); }},
        {"RenameThread", "/nexum/v1/file:manage", kAccepted, [] { return new RenameThread("share/a.txt", "b.txt"); }},
        {"OperateFileThread", "/nexum/v1/file:manage", R"({"result":true,"data":{"id":"7"}})",
         [] { return new OperateFileThread("share/a.txt", "share/docs", true, 0); }},
        {"operaSpaceTaskThread", "/nexum/v1/file/task:manage", kAccepted,
         [] { return new operaSpaceTaskThread({"7"}, "delete"); }},
        {"OperateShareListThread", "/nexum/v1/sys:share", kAccepted,
         [] { return new OperateShareListThread("add", {"share/docs"}, "docs"); }},
        {"GetSpaceThread", "/nexum/v1/sys:space", R"({"result":true,"data":{"total":1000,"used":400,"available":600}})",
         [] { return new GetSpaceThread; }},
        {"BakUserListThread", "/nexum/v1/backup:list",
         R"({"result":true,"data":[{"uuid":"u1","client_name":"windows","display_name":"pc"}]})",
         [] { return new BakUserListThread; }},
        {"getBackupMsgThread", "/nexum/v1/backup:info",
         R"({"result":true,"data":{"uuid":"u1","client_name":"windows","display_name":"pc"}})",
         [] { return new getBackupMsgThread("u1"); }},
        {"getBackupMsgListThread", "/nexum/v1/backup:list",
         R"({"result":true,"data":[{"uuid":"u1","client_name":"windows","display_name":"pc"}]})",
         [] { return new getBackupMsgListThread; }},
        {"newBackupMsgThread", "/nexum/v1/backup:new", kAccepted,
         [] { return new newBackupMsgThread("u1", "windows", "pc"); }},
        {"updateBackupMsgThread", "/nexum/v1/backup:update", kAccepted,
         [] { return new updateBackupMsgThread("u1", "windows", "pc"); }},
        {"delUserDevices", "/nexum/v1/user:delete", kAccepted,
         [] { return new delUserDevices("10002", {"u2"}, "del_uuid"); }},
        {"DelUserThread", "/nexum/user:delete", kAccepted, [] { return new DelUserThread("10002", 1, "u2"); }},
        {"downloadUserAvatat", "/nexum/v1/user/avatar", std::string(), [] { return new downloadUserAvatat(QString::fromStdString(g_alice.uid)); }},
        {"HostInfoThread query", "/corehub/api/v1/device", std::string(),
         [] { return new HostInfoThread(QString()); }},
        {"HostInfoThread set", "/corehub/api/v1/device/info", kAccepted,
         [] { return new HostInfoThread("new name"); }},
        {"GetUserListFromServer", "/corehub/api/v1/user/device/members",
         R"({"result":true,"data":[{"uid":"10001","nickname":"alice","admin":1}]})",
         [] { return new GetUserListFromServer; }},
        {"ServerGetUserInfo", "/corehub/api/v1/user/info", std::string(),
         [] { return new ServerGetUserInfo("10001"); }},
        {"delDeviceUser", "/corehub/api/v1/user/remove", kAccepted, [] { return new delDeviceUser("10002", "0"); }},
        {"InvitateThread", "/corehub/api/v1/user/invite/gen/code", R"({"result":true,"data":{"code":"123456"}})",
         [] { return new InvitateThread; }},
        {"JoinDeviceThread", "/corehub/api/v1/user/invite/code/join", R"({"result":true,"data":{"name":"NVX-PRO"}})",
         [] { return new JoinDeviceThread("123456"); }},
        {"getUserDevices", "/corehub/api/v2/device/user/clients",
         R"({"result":true,"data":[{"uuid":"u1","name":"pc","create_at":12.5}]})",
         [] { return new getUserDevices("10001"); }},
        {"ReqDeviceUserSafebox", "/corehub/api/v2/device/user/safebox",
         R"({"result":true,"data":[{"uuid":"u1","create_at":12,"update_at":13}]})",
         [] { return new ReqDeviceUserSafebox; }},
        {"PinInfoThread query", "/corehub/api/v2/device/pin", R"({"result":true,"data":{"salt":"c2FsdA=="}})",
         [] { return new PinInfoThread(QString::fromStdString(g_sim->serial()), QString(), QString()); }},
        {"SafeBoxPinInfoThread get", "/corehub/api/v2/client/safebox/pin",
         R"({"result":true,"data":{"salt":"c2FsdA==","oauth":{"uid":"10001","plat_username":"alice"}}})",
         [] {
             // The first argument chooses the operation and with it the route, the signal and the
             // failure texts, hence two rows for this class. "get" goes to a corehub route and
             // reports salt, uid and user name in mygetfinished(); the salt is expected in exactly
             // the text the reply carries. The four empty strings are arguments this operation
             // gets no values for; the serial comes last.
             return new SafeBoxPinInfoThread("get", QString(), QString(), QString(), QString(),
                                             QString::fromStdString(g_sim->serial()));
         }},
        {"SafeBoxPinInfoThread new", "/nexum/v1/safebox:new", kAccepted,
         [] {
             // "new" goes to a box route, unlike "get", and ends in myfinished() without
             // arguments. Its failure texts differ from those of "get" as well: a failed transfer
             // is reported with code 18 in both, but here with the class's own text instead of the
             // general connection text.
             return new SafeBoxPinInfoThread("new", QString(), QString(), QString(), QString(),
                                             QString::fromStdString(g_sim->serial()));
         }},
        {"RefreshTokenThread", "/corehub/api/v1/user/refresh/token", std::string(),
         [] { return new RefreshTokenThread; }},
        // The box is awake once the cloud has been asked to wake it: one failed state query costs
        // one wake request and one more query, without a pause.
        {"WakeUpThread", "/corehub/api/v2/device/status", R"({"result":true,"data":{"M2MState":1}})",
         [] { return new WakeUpThread(QString::fromStdString(g_sim->serial())); }, "myerror()"},
        {"HttpThread", "/nexum/v1/file:list", R"({"result":true,"data":{"pages":1,"files":[]}})",
         [] {
             // This class is given its whole URL, where the other factories pass no address and
             // leave that to the session. The port is read from the running double when the
             // factory is called. The URL stops before the method, which travels in the body.
             const QByteArray url = "http://127.0.0.1:" + QByteArray::number(g_sim->port()) + "/nexum/v1/file";
             // The "method" here completes the route in this row: path /nexum/v1/file plus "list"
             // is "/nexum/v1/file:list". If one of the two is changed, the other has to follow, or
             // the fault is set for a route this request does not take. The session is a plain
             // literal and not the token that signIn() stored.
             const QByteArray body = R"({"method":"list","session":"x","params":{"path":"share"}})";
             // The shared buffer is created in the call and the test keeps no handle on it. The
             // row can therefore check that hfinished() comes once and which debug lines are
             // written, but not the bytes of the reply; that is why its six outcomes look alike.
             return new HttpThread(url, body, QSharedPointer<QByteArray>::create(), 10, true);
         }},
        // Tries once more after any failure; a stopped upload is reported as a failed one.
        {"UploadThumbThread", "/nexum/v1/file/uploadthumb", std::string(),
         [] { return new UploadThumbThread(g_picture, "share/a.jpg"); }, "upthumberror()"},
    };
}

// The one outcome of each request class for each answer, as the user's side receives it. A class
// reports a failed transfer, an empty reply, a reply it cannot read and a refusal without a code
// with its own texts; a refusal with a code with the error table's text for it (-40005: "已存在")
// unless the class keeps one text for every failure. The profile picture is raw bytes, not a JSON
// reply: a failed download says nothing, and whatever else the box answers is handed on as the
// picture (its decoder refuses what is none). The generic request hands every reply back as it is.
// Tokens that the cloud makes up anew each time are written <token>.
const QHash<QString, QString> &expectedOutcomes()
{
    // Built once, on the first call. A key is the data tag and a value is what
    // SignalRecorder::emitted() gives, joined with " ; ". An empty value means that no signal may
    // come, as for a failed avatar download, whereas a missing key yields "(no row)" and fails.
    // Code 18 is libcurl's code for a partial file, whose library text stands in the
    // GetUserListFromServer row. Strings are quoted and numbers are not, so "7" and 7 are
    // different outcomes.
    static const QHash<QString, QString> table{
        {"FileInfoListThread: transfer failed", "myerror(18, \"网络连接失败\")"},
        {"FileInfoListThread: empty reply", "myerror(0, \"获取文件列表失败\")"},
        {"FileInfoListThread: unreadable reply", "myerror(0, \"获取文件列表失败\")"},
        {"FileInfoListThread: refused with code", "myerror(-40005, \"已存在\")"},
        {"FileInfoListThread: refused without code", "myerror(0, \"获取文件列表失败\")"},
        {"FileInfoListThread: success", "myfinished(QuorixPC::FileInfoList[1], 3)"},

        {"FileDBThread: transfer failed", "myerror(18, \"网络连接失败\")"},
        {"FileDBThread: empty reply", "myerror(0, \"获取分类文件失败\")"},
        {"FileDBThread: unreadable reply", "myerror(0, \"获取分类文件失败\")"},
        {"FileDBThread: refused with code", "myerror(-40005, \"已存在\")"},
        {"FileDBThread: refused without code", "myerror(0, \"获取分类文件失败\")"},
        {"FileDBThread: success", "myfinished(QuorixPC::FileInfoList[1], 2)"},

        {"SearchFileInfoListThread: transfer failed", "myerror(18, \"网络连接失败\")"},
        {"SearchFileInfoListThread: empty reply", "myerror(0, \"搜索文件失败\")"},
        {"SearchFileInfoListThread: unreadable reply", "myerror(0, \"搜索文件失败\")"},
        {"SearchFileInfoListThread: refused with code", "myerror(-40005, \"已存在\")"},
        {"SearchFileInfoListThread: refused without code", "myerror(0, \"搜索文件失败\")"},
        {"SearchFileInfoListThread: success", "myfinished(QuorixPC::FileInfoList[1], 1)"},

        {"FileAttributesThread: transfer failed", "myerror(18, \"网络连接失败\")"},
        {"FileAttributesThread: empty reply", "myerror(0, \"无效的返回信息\")"},
        {"FileAttributesThread: unreadable reply", "myerror(0, \"无效的返回信息\")"},
        {"FileAttributesThread: refused with code", "myerror(-40005, \"已存在\")"},
        {"FileAttributesThread: refused without code", "myerror(0, \"无效的返回信息\")"},
        {"FileAttributesThread: success", "myfinished(\"share\\a.txt\", \"a.txt\", 5)"},

        {"GetDirAttributes: transfer failed", "myerror(18, \"网络连接失败\")"},
        {"GetDirAttributes: empty reply", "myerror(0, \"invalid response\")"},
        {"GetDirAttributes: unreadable reply", "myerror(0, \"invalid response\")"},
        {"GetDirAttributes: refused with code", "myerror(-40005, \"已存在\")"},
        {"GetDirAttributes: refused without code", "myerror(0, \"invalid response\")"},
        {"GetDirAttributes: success", "myfinished(1048576, 3, 12)"},

        {"CreateDirThread: transfer failed", "myerror(18, \"网络连接失败\")"},
        {"CreateDirThread: empty reply", "myerror(0, \"invalid response\")"},
        {"CreateDirThread: unreadable reply", "myerror(0, \"invalid response\")"},
        {"CreateDirThread: refused with code", "myerror(-40005, \"已存在\")"},
        {"CreateDirThread: refused without code", "myerror(0, \"invalid response\")"},
        {"CreateDirThread: success", "myfinished(\"share\\new\")"},

        {"DelFileThread: transfer failed", "myerror(18, \"网络连接失败\")"},
        {"DelFileThread: empty reply", "myerror(0, \"invalid response\")"},
        {"DelFileThread: unreadable reply", "myerror(0, \"invalid response\")"},
        {"DelFileThread: refused with code", "myerror(-40005, \"已存在\")"},
        {"DelFileThread: refused without code", "myerror(0, \"invalid response\")"},
        {"DelFileThread: success", "myfinished()"},

        {"RenameThread: transfer failed", "myerror(18, \"网络连接失败\")"},
        {"RenameThread: empty reply", "myerror(0, \"invalid response\")"},
        {"RenameThread: unreadable reply", "myerror(0, \"invalid response\")"},
        {"RenameThread: refused with code", "myerror(-40005, \"已存在\")"},
        {"RenameThread: refused without code", "myerror(0, \"invalid response\")"},
        {"RenameThread: success", "myfinished()"},

        {"OperateFileThread: transfer failed", "OnOperateFileResultSignal(true, false, \"网络连接失败\")"},
        {"OperateFileThread: empty reply", "OnOperateFileResultSignal(true, false, \"无效的返回信息\")"},
        {"OperateFileThread: unreadable reply", "OnOperateFileResultSignal(true, false, \"无效的返回信息\")"},
        {"OperateFileThread: refused with code", "OnOperateFileResultSignal(true, false, \"已存在\")"},
        {"OperateFileThread: refused without code", "OnOperateFileResultSignal(true, false, \"无效的返回信息\")"},
        {"OperateFileThread: success", "OnOperateFileResultSignal(true, true, \"7\")"},

        {"operaSpaceTaskThread: transfer failed", "myerror(18, \"网络连接失败\")"},
        {"operaSpaceTaskThread: empty reply", "myerror(0, \"invalid response\")"},
        {"operaSpaceTaskThread: unreadable reply", "myerror(0, \"invalid response\")"},
        {"operaSpaceTaskThread: refused with code", "myerror(-40005, \"已存在\")"},
        {"operaSpaceTaskThread: refused without code", "myerror(0, \"invalid response\")"},
        {"operaSpaceTaskThread: success", "myfinished()"},

        {"OperateShareListThread: transfer failed", "myerror(18, \"网络连接失败\")"},
        {"OperateShareListThread: empty reply", "myerror(0, \"操作分享文件失败\")"},
        {"OperateShareListThread: unreadable reply", "myerror(0, \"操作分享文件失败\")"},
        {"OperateShareListThread: refused with code", "myerror(-40005, \"共享文件/文件夹已经存在。\")"},
        {"OperateShareListThread: refused without code", "myerror(0, \"操作分享文件失败\")"},
        {"OperateShareListThread: success", "myfinished(true)"},

        {"GetSpaceThread: transfer failed", "myerror(18, \"网络连接失败\")"},
        {"GetSpaceThread: empty reply", "myerror(0, \"获取空间失败\")"},
        {"GetSpaceThread: unreadable reply", "myerror(-1, \"获取空间失败\")"},
        {"GetSpaceThread: refused with code", "myerror(-40005, \"已存在\")"},
        {"GetSpaceThread: refused without code", "myerror(0, \"获取空间失败\")"},
        {"GetSpaceThread: success", "myfinished(1000, 400, 600)"},

        {"BakUserListThread: transfer failed", "myerror(18, \"网络连接失败\")"},
        {"BakUserListThread: empty reply", "myerror(0, \"操作备份文件夹失败\")"},
        {"BakUserListThread: unreadable reply", "myerror(0, \"操作备份文件夹失败\")"},
        {"BakUserListThread: refused with code", "myerror(-40005, \"已存在\")"},
        {"BakUserListThread: refused without code", "myerror(0, \"操作备份文件夹失败\")"},
        {"BakUserListThread: success", "myfinished(QuorixPC::UuidnameInfoList)"},

        {"getBackupMsgThread: transfer failed", "myerror(18, \"网络连接失败\")"},
        {"getBackupMsgThread: empty reply", "myerror(0, \"无效的返回信息\")"},
        {"getBackupMsgThread: unreadable reply", "myerror(0, \"无效的返回信息\")"},
        {"getBackupMsgThread: refused with code", "myerror(-40005, \"已存在\")"},
        {"getBackupMsgThread: refused without code", "myerror(0, \"无效的返回信息\")"},
        {"getBackupMsgThread: success", "mybackupmsg(QuorixPC::BackupMsgInfo)"},

        {"getBackupMsgListThread: transfer failed", "myerror(18, \"网络连接失败\")"},
        {"getBackupMsgListThread: empty reply", "myerror(0, \"无效的返回信息\")"},
        {"getBackupMsgListThread: unreadable reply", "myerror(0, \"无效的返回信息\")"},
        {"getBackupMsgListThread: refused with code", "myerror(-40005, \"已存在\")"},
        {"getBackupMsgListThread: refused without code", "myerror(0, \"无效的返回信息\")"},
        {"getBackupMsgListThread: success", "mybackupmsglist(QuorixPC::BackupMsgInfoList[1])"},

        {"newBackupMsgThread: transfer failed", "myerror(18, \"网络连接失败\")"},
        {"newBackupMsgThread: empty reply", "myerror(0, \"无效的返回信息\")"},
        {"newBackupMsgThread: unreadable reply", "myerror(0, \"无效的返回信息\")"},
        {"newBackupMsgThread: refused with code", "myerror(-40005, \"已存在\")"},
        {"newBackupMsgThread: refused without code", "myerror(0, \"无效的返回信息\")"},
        {"newBackupMsgThread: success", "myfinished()"},

        {"updateBackupMsgThread: transfer failed", "myerror(18, \"网络连接失败\")"},
        {"updateBackupMsgThread: empty reply", "myerror(0, \"无效的返回信息\")"},
        {"updateBackupMsgThread: unreadable reply", "myerror(0, \"无效的返回信息\")"},
        {"updateBackupMsgThread: refused with code", "myerror(-40005, \"已存在\")"},
        {"updateBackupMsgThread: refused without code", "myerror(0, \"无效的返回信息\")"},
        {"updateBackupMsgThread: success", "myfinished()"},

        {"delUserDevices: transfer failed", "myerror(18, \"网络连接失败\")"},
        {"delUserDevices: empty reply", "myerror(0, \"invalid response\")"},
        {"delUserDevices: unreadable reply", "myerror(0, \"invalid response\")"},
        {"delUserDevices: refused with code", "myerror(-40005, \"已存在\")"},
        {"delUserDevices: refused without code", "myerror(0, \"invalid response\")"},
        {"delUserDevices: success", "myfinished()"},

        {"DelUserThread: transfer failed", "myerror(18, \"网络连接失败\")"},
        {"DelUserThread: empty reply", "myerror(0, \"网络连接失败\")"},
        {"DelUserThread: unreadable reply", "myerror(0, \"网络连接失败\")"},
        {"DelUserThread: refused with code", "myerror(-40005, \"已存在\")"},
        {"DelUserThread: refused without code", "myerror(0, \"网络连接失败\")"},
        {"DelUserThread: success", "myfinished()"},

        {"downloadUserAvatat: transfer failed", ""},
        {"downloadUserAvatat: empty reply", ""},
        {"downloadUserAvatat: unreadable reply", "loadover(bytes[80])"},
        {"downloadUserAvatat: refused with code", "loadover(bytes[63])"},
        {"downloadUserAvatat: refused without code", "loadover(bytes[50])"},
        {"downloadUserAvatat: success", "loadover(bytes[13])"},

        {"HostInfoThread query: transfer failed", "myQueryError(18, \"网络连接失败\")"},
        {"HostInfoThread query: empty reply", "myQueryError(0, \"获取设备信息失败\")"},
        {"HostInfoThread query: unreadable reply", "myQueryError(-1, \"获取设备信息失败\")"},
        {"HostInfoThread query: refused with code", "myQueryError(-40005, \"已存在\")"},
        {"HostInfoThread query: refused without code", "myQueryError(0, \"获取设备信息失败\")"},
        {"HostInfoThread query: success", "myQueryFinished(\"NVX-PRO\")"},

        {"HostInfoThread set: transfer failed", "mySetError(18, \"网络连接失败\")"},
        {"HostInfoThread set: empty reply", "mySetError(0, \"修改设备名称失败\")"},
        {"HostInfoThread set: unreadable reply", "mySetError(-1, \"修改设备名称失败\")"},
        {"HostInfoThread set: refused with code", "mySetError(-40005, \"修改设备名称失败\")"},
        {"HostInfoThread set: refused without code", "mySetError(0, \"修改设备名称失败\")"},
        {"HostInfoThread set: success", "mySetFinished()"},

        {"GetUserListFromServer: transfer failed", "myerror(18, \"Transferred a partial file\")"},
        {"GetUserListFromServer: empty reply", "myerror(0, \"invalid response\")"},
        {"GetUserListFromServer: unreadable reply", "myerror(0, \"invalid response\")"},
        {"GetUserListFromServer: refused with code", "myerror(-40005, \"已存在\")"},
        {"GetUserListFromServer: refused without code", "myerror(0, \"invalid response\")"},
        {"GetUserListFromServer: success", "myfinished(QuorixPC::ServerUserList)"},

        {"ServerGetUserInfo: transfer failed", "myerror(18, \"网络连接失败\")"},
        {"ServerGetUserInfo: empty reply", "myerror(0, \"invalid response\")"},
        {"ServerGetUserInfo: unreadable reply", "myerror(0, \"invalid response\")"},
        {"ServerGetUserInfo: refused with code", "myerror(-40005, \"已存在\")"},
        {"ServerGetUserInfo: refused without code", "myerror(0, \"invalid response\")"},
        {"ServerGetUserInfo: success", "myfinished(\"alice\")"},

        {"delDeviceUser: transfer failed", "myerror(18, \"服务器删除用户失败\")"},
        {"delDeviceUser: empty reply", "myerror(0, \"服务器删除用户失败\")"},
        {"delDeviceUser: unreadable reply", "myerror(0, \"服务器删除用户失败\")"},
        {"delDeviceUser: refused with code", "myerror(-40005, \"服务器删除用户失败\")"},
        {"delDeviceUser: refused without code", "myerror(0, \"服务器删除用户失败\")"},
        {"delDeviceUser: success", "myfinished()"},

        {"InvitateThread: transfer failed", "myerror(18, \"网络连接失败\")"},
        {"InvitateThread: empty reply", "myerror(0, \"生成邀请码失败\")"},
        {"InvitateThread: unreadable reply", "myerror(-1, \"生成邀请码失败\")"},
        {"InvitateThread: refused with code", "myerror(-40005, \"已存在\")"},
        {"InvitateThread: refused without code", "myerror(0, \"生成邀请码失败\")"},
        {"InvitateThread: success", "myfinished(\"123456\")"},

        {"JoinDeviceThread: transfer failed", "myerror(18, \"网络连接失败\")"},
        {"JoinDeviceThread: empty reply", "myerror(0, \"邀请码加入设备失败\")"},
        {"JoinDeviceThread: unreadable reply", "myerror(-1, \"邀请码加入设备失败\")"},
        {"JoinDeviceThread: refused with code", "myerror(-40005, \"已存在\")"},
        {"JoinDeviceThread: refused without code", "myerror(0, \"邀请码加入设备失败\")"},
        {"JoinDeviceThread: success", "myfinished(\"NVX-PRO\")"},

        {"getUserDevices: transfer failed", "myerror(\"获取用户设备列表失败\")"},
        {"getUserDevices: empty reply", "myerror(\"获取用户设备列表失败\")"},
        {"getUserDevices: unreadable reply", "myerror(\"获取用户设备列表失败\")"},
        {"getUserDevices: refused with code", "myerror(\"获取用户设备列表失败\")"},
        {"getUserDevices: refused without code", "myerror(\"获取用户设备列表失败\")"},
        {"getUserDevices: success", "myfinished(QuorixPC::UserDeviceInfoList)"},

        {"ReqDeviceUserSafebox: transfer failed", "myerror(\"获取保险箱列表失败\")"},
        {"ReqDeviceUserSafebox: empty reply", "myerror(\"获取保险箱列表失败\")"},
        {"ReqDeviceUserSafebox: unreadable reply", "myerror(\"获取保险箱列表失败\")"},
        {"ReqDeviceUserSafebox: refused with code", "myerror(\"获取保险箱列表失败\")"},
        {"ReqDeviceUserSafebox: refused without code", "myerror(\"获取保险箱列表失败\")"},
        {"ReqDeviceUserSafebox: success", "myfinished(QuorixPC::ClientSafeboxList[1])"},

        {"PinInfoThread query: transfer failed", "myerrormsg(\"查询PIN码连接失败\") ; myfinished()"},
        {"PinInfoThread query: empty reply", "myerrormsg(\"获取PIN码信息失败\") ; myfinished()"},
        {"PinInfoThread query: unreadable reply", "myerrormsg(\"获取PIN码信息失败\") ; myfinished()"},
        {"PinInfoThread query: refused with code", "myerrormsg(\"获取PIN码信息失败\") ; myfinished()"},
        {"PinInfoThread query: refused without code", "myerrormsg(\"获取PIN码信息失败\") ; myfinished()"},
        {"PinInfoThread query: success", "myfinished()"},

        {"SafeBoxPinInfoThread get: transfer failed", "myerror(18, \"网络连接失败\")"},
        {"SafeBoxPinInfoThread get: empty reply", "myerror(0, \"获取保险箱PIN码信息失败\")"},
        {"SafeBoxPinInfoThread get: unreadable reply", "myerror(-1, \"获取保险箱PIN码信息失败\")"},
        {"SafeBoxPinInfoThread get: refused with code", "myerror(-40005, \"已存在\")"},
        {"SafeBoxPinInfoThread get: refused without code", "myerror(0, \"网络连接失败\")"},
        {"SafeBoxPinInfoThread get: success", "mygetfinished(\"c2FsdA==\", \"10001\", \"alice\")"},

        {"SafeBoxPinInfoThread new: transfer failed", "myerror(18, \"新建客户端保险箱信息失败\")"},
        {"SafeBoxPinInfoThread new: empty reply", "myerror(0, \"新建客户端保险箱信息失败\")"},
        {"SafeBoxPinInfoThread new: unreadable reply", "myerror(0, \"新建客户端保险箱信息失败\")"},
        {"SafeBoxPinInfoThread new: refused with code", "myerror(-40005, \"已存在\")"},
        {"SafeBoxPinInfoThread new: refused without code", "myerror(0, \"网络连接失败\")"},
        {"SafeBoxPinInfoThread new: success", "myfinished()"},

        {"RefreshTokenThread: transfer failed", "refreshtokenerror()"},
        {"RefreshTokenThread: empty reply", "refreshtokenerror()"},
        {"RefreshTokenThread: unreadable reply", "refreshtokenerror()"},
        {"RefreshTokenThread: refused with code", "refreshtokenerror()"},
        {"RefreshTokenThread: refused without code", "refreshtokenerror()"},
        {"RefreshTokenThread: success", "refreshtokenfinish(<token>, <token>, 7200)"},

        {"WakeUpThread: transfer failed", "myfinished()"},
        {"WakeUpThread: empty reply", "myfinished()"},
        {"WakeUpThread: unreadable reply", "myfinished()"},
        {"WakeUpThread: refused with code", "myfinished()"},
        {"WakeUpThread: refused without code", "myfinished()"},
        {"WakeUpThread: success", "myfinished()"},

        {"HttpThread: transfer failed", "hfinished()"},
        {"HttpThread: empty reply", "hfinished()"},
        {"HttpThread: unreadable reply", "hfinished()"},
        {"HttpThread: refused with code", "hfinished()"},
        {"HttpThread: refused without code", "hfinished()"},
        {"HttpThread: success", "hfinished()"},

        // The preview upload judges the HTTP status alone, and a first failed transfer is tried
        // once more (the answer is given once).
        {"UploadThumbThread: transfer failed", "upthumbfinished()"},
        {"UploadThumbThread: empty reply", "upthumbfinished()"},
        {"UploadThumbThread: unreadable reply", "upthumbfinished()"},
        {"UploadThumbThread: refused with code", "upthumbfinished()"},
        {"UploadThumbThread: refused without code", "upthumbfinished()"},
        {"UploadThumbThread: success", "upthumbfinished()"},
    };
    // The table lives until the program ends and is not changed after it is built, so handing out
    // a reference costs no copy; the callers take single values out of it.
    return table;
}

// The debug lines of each request class for each answer, in their shapes.
const QHash<QString, QStringList> &expectedLogLines()
{
    // Same keys as the table of outcomes, because both tests share one data function. A value is
    // the list from LogRecorder::shapes(), in the order the lines were written. An empty list
    // means no debug line at all, which differs from "<empty>", a line written with no text. The
    // "NetWorkBase curl_reader" line appears where reply bytes came in, so a failed transfer or an
    // empty reply lacks it unless a further request follows, as with WakeUpThread.
    static const QHash<QString, QStringList> table{
        {"FileInfoListThread: transfer failed", {"<empty>", "error msg for list file:Transferred a partial file"}},
        {"FileInfoListThread: empty reply", {"<empty>"}},
        {"FileInfoListThread: unreadable reply", {"NetWorkBase curl_reader", "<html><head><title>502 Bad Gateway</title></head><body>bad gateway</body></html>"}},
        {"FileInfoListThread: refused with code", {"NetWorkBase curl_reader", "<json>"}},
        {"FileInfoListThread: refused without code", {"NetWorkBase curl_reader", "<json>"}},
        {"FileInfoListThread: success", {"NetWorkBase curl_reader", "<json>"}},

        {"FileDBThread: transfer failed", {"error msg for filedb:Transferred a partial file"}},
        {"FileDBThread: empty reply", {}},
        {"FileDBThread: unreadable reply", {"NetWorkBase curl_reader"}},
        {"FileDBThread: refused with code", {"NetWorkBase curl_reader"}},
        {"FileDBThread: refused without code", {"NetWorkBase curl_reader"}},
        {"FileDBThread: success", {"NetWorkBase curl_reader"}},

        {"SearchFileInfoListThread: transfer failed", {"search "}},
        {"SearchFileInfoListThread: empty reply", {"search "}},
        {"SearchFileInfoListThread: unreadable reply", {"NetWorkBase curl_reader", "search <html><head><title>502 Bad Gateway</title></head><body>bad gateway</body></html>"}},
        {"SearchFileInfoListThread: refused with code", {"NetWorkBase curl_reader", "search <json>"}},
        {"SearchFileInfoListThread: refused without code", {"NetWorkBase curl_reader", "search <json>"}},
        {"SearchFileInfoListThread: success", {"NetWorkBase curl_reader", "search <json>"}},

        {"FileAttributesThread: transfer failed", {"<url>", "<json>", "<empty>"}},
        {"FileAttributesThread: empty reply", {"<url>", "<json>", "<empty>"}},
        {"FileAttributesThread: unreadable reply", {"NetWorkBase curl_reader", "<url>", "<json>", "<html><head><title>502 Bad Gateway</title></head><body>bad gateway</body></html>"}},
        {"FileAttributesThread: refused with code", {"NetWorkBase curl_reader", "<url>", "<json>", "<json>"}},
        {"FileAttributesThread: refused without code", {"NetWorkBase curl_reader", "<url>", "<json>", "<json>"}},
        {"FileAttributesThread: success", {"NetWorkBase curl_reader", "<url>", "<json>", "<json>"}},

        {"GetDirAttributes: transfer failed", {"error msg for get dir attributes:Transferred a partial file", "get dir attributes thread del"}},
        {"GetDirAttributes: empty reply", {"invalid response:", "get dir attributes thread del"}},
        {"GetDirAttributes: unreadable reply", {"NetWorkBase curl_reader", "invalid response:", "get dir attributes thread del"}},
        {"GetDirAttributes: refused with code", {"NetWorkBase curl_reader", "error msg:已存在", "get dir attributes thread del"}},
        {"GetDirAttributes: refused without code", {"NetWorkBase curl_reader", "error msg:invalid response", "get dir attributes thread del"}},
        {"GetDirAttributes: success", {"NetWorkBase curl_reader", "get dir attributes thread del"}},

        {"CreateDirThread: transfer failed", {"error msg for CreateDirThread:Transferred a partial file", "CreateDirThread del"}},
        {"CreateDirThread: empty reply", {"invalid response:", "CreateDirThread del"}},
        {"CreateDirThread: unreadable reply", {"NetWorkBase curl_reader", "invalid response:", "CreateDirThread del"}},
        {"CreateDirThread: refused with code", {"NetWorkBase curl_reader", "error msg:已存在", "CreateDirThread del"}},
        {"CreateDirThread: refused without code", {"NetWorkBase curl_reader", "error msg:invalid response", "CreateDirThread del"}},
        {"CreateDirThread: success", {"NetWorkBase curl_reader", "CreateDirThread del"}},

        {"DelFileThread: transfer failed", {"error msg for DelFileThread:Transferred a partial file", "DelFileThread del"}},
        {"DelFileThread: empty reply", {"invalid response:", "DelFileThread del"}},
        {"DelFileThread: unreadable reply", {"NetWorkBase curl_reader", "invalid response:", "DelFileThread del"}},
        {"DelFileThread: refused with code", {"NetWorkBase curl_reader", "error msg:已存在", "DelFileThread del"}},
        {"DelFileThread: refused without code", {"NetWorkBase curl_reader", "error msg:invalid response", "DelFileThread del"}},
        {"DelFileThread: success", {"NetWorkBase curl_reader", "DelFileThread del"}},

        {"RenameThread: transfer failed", {"error msg for RenameThread:Transferred a partial file"}},
        {"RenameThread: empty reply", {"invalid response:"}},
        {"RenameThread: unreadable reply", {"NetWorkBase curl_reader", "invalid response:"}},
        {"RenameThread: refused with code", {"NetWorkBase curl_reader", "error msg:已存在"}},
        {"RenameThread: refused without code", {"NetWorkBase curl_reader", "error msg:invalid response"}},
        {"RenameThread: success", {"NetWorkBase curl_reader"}},

        {"OperateFileThread: transfer failed", {"<url>", "<json>", "<empty>", "delete OperateFileThread"}},
        {"OperateFileThread: empty reply", {"<url>", "<json>", "<empty>", "delete OperateFileThread"}},
        {"OperateFileThread: unreadable reply", {"NetWorkBase curl_reader", "<url>", "<json>", "<html><head><title>502 Bad Gateway</title></head><body>bad gateway</body></html>", "delete OperateFileThread"}},
        {"OperateFileThread: refused with code", {"NetWorkBase curl_reader", "<url>", "<json>", "<json>", "delete OperateFileThread"}},
        {"OperateFileThread: refused without code", {"NetWorkBase curl_reader", "<url>", "<json>", "<json>", "delete OperateFileThread"}},
        {"OperateFileThread: success", {"NetWorkBase curl_reader", "<url>", "<json>", "<json>", "delete OperateFileThread"}},

        {"operaSpaceTaskThread: transfer failed", {"error msg for operaSpaceTaskThread:Transferred a partial file", "delete operaSpaceTaskThread"}},
        {"operaSpaceTaskThread: empty reply", {"invalid response:", "delete operaSpaceTaskThread"}},
        {"operaSpaceTaskThread: unreadable reply", {"NetWorkBase curl_reader", "invalid response:", "delete operaSpaceTaskThread"}},
        {"operaSpaceTaskThread: refused with code", {"NetWorkBase curl_reader", "error msg:已存在", "delete operaSpaceTaskThread"}},
        {"operaSpaceTaskThread: refused without code", {"NetWorkBase curl_reader", "error msg:invalid response", "delete operaSpaceTaskThread"}},
        {"operaSpaceTaskThread: success", {"NetWorkBase curl_reader", "delete operaSpaceTaskThread"}},

        {"OperateShareListThread: transfer failed", {"<empty>", "error msg for OperateShareListThread:Transferred a partial file"}},
        {"OperateShareListThread: empty reply", {"<empty>"}},
        {"OperateShareListThread: unreadable reply", {"NetWorkBase curl_reader", "<html><head><title>502 Bad Gateway</title></head><body>bad gateway</body></html>"}},
        {"OperateShareListThread: refused with code", {"NetWorkBase curl_reader", "<json>"}},
        {"OperateShareListThread: refused without code", {"NetWorkBase curl_reader", "<json>"}},
        {"OperateShareListThread: success", {"NetWorkBase curl_reader", "<json>"}},

        {"GetSpaceThread: transfer failed", {"<url>", "<json>", "<empty>", "Transferred a partial file", "delete getSpaceThread"}},
        {"GetSpaceThread: empty reply", {"<url>", "<json>", "<empty>", "delete getSpaceThread"}},
        {"GetSpaceThread: unreadable reply", {"NetWorkBase curl_reader", "<url>", "<json>", "<html><head><title>502 Bad Gateway</title></head><body>bad gateway</body></html>", "delete getSpaceThread"}},
        {"GetSpaceThread: refused with code", {"NetWorkBase curl_reader", "<url>", "<json>", "<json>", "delete getSpaceThread"}},
        {"GetSpaceThread: refused without code", {"NetWorkBase curl_reader", "<url>", "<json>", "<json>", "delete getSpaceThread"}},
        {"GetSpaceThread: success", {"NetWorkBase curl_reader", "<url>", "<json>", "<json>", "delete getSpaceThread"}},

        {"BakUserListThread: transfer failed", {"<empty>", "error msg for BakUserListThread:Transferred a partial file"}},
        {"BakUserListThread: empty reply", {"<empty>"}},
        {"BakUserListThread: unreadable reply", {"NetWorkBase curl_reader", "<html><head><title>502 Bad Gateway</title></head><body>bad gateway</body></html>"}},
        {"BakUserListThread: refused with code", {"NetWorkBase curl_reader", "<json>"}},
        {"BakUserListThread: refused without code", {"NetWorkBase curl_reader", "<json>"}},
        {"BakUserListThread: success", {"NetWorkBase curl_reader", "<json>"}},

        {"getBackupMsgThread: transfer failed", {"<url>", "<json>", "<empty>"}},
        {"getBackupMsgThread: empty reply", {"<url>", "<json>", "<empty>"}},
        {"getBackupMsgThread: unreadable reply", {"NetWorkBase curl_reader", "<url>", "<json>", "<html><head><title>502 Bad Gateway</title></head><body>bad gateway</body></html>"}},
        {"getBackupMsgThread: refused with code", {"NetWorkBase curl_reader", "<url>", "<json>", "<json>"}},
        {"getBackupMsgThread: refused without code", {"NetWorkBase curl_reader", "<url>", "<json>", "<json>"}},
        {"getBackupMsgThread: success", {"NetWorkBase curl_reader", "<url>", "<json>", "<json>"}},

        {"getBackupMsgListThread: transfer failed", {"<url>", "<json>", "<empty>"}},
        {"getBackupMsgListThread: empty reply", {"<url>", "<json>", "<empty>"}},
        {"getBackupMsgListThread: unreadable reply", {"NetWorkBase curl_reader", "<url>", "<json>", "<html><head><title>502 Bad Gateway</title></head><body>bad gateway</body></html>"}},
        {"getBackupMsgListThread: refused with code", {"NetWorkBase curl_reader", "<url>", "<json>", "<json>"}},
        {"getBackupMsgListThread: refused without code", {"NetWorkBase curl_reader", "<url>", "<json>", "<json>"}},
        {"getBackupMsgListThread: success", {"NetWorkBase curl_reader", "<url>", "<json>", "<json>"}},

        {"newBackupMsgThread: transfer failed", {"<url>", "<json>", "<empty>"}},
        {"newBackupMsgThread: empty reply", {"<url>", "<json>", "<empty>"}},
        {"newBackupMsgThread: unreadable reply", {"NetWorkBase curl_reader", "<url>", "<json>", "<html><head><title>502 Bad Gateway</title></head><body>bad gateway</body></html>"}},
        {"newBackupMsgThread: refused with code", {"NetWorkBase curl_reader", "<url>", "<json>", "<json>"}},
        {"newBackupMsgThread: refused without code", {"NetWorkBase curl_reader", "<url>", "<json>", "<json>"}},
        {"newBackupMsgThread: success", {"NetWorkBase curl_reader", "<url>", "<json>", "<json>"}},

        {"updateBackupMsgThread: transfer failed", {"<url>", "<json>", "<empty>"}},
        {"updateBackupMsgThread: empty reply", {"<url>", "<json>", "<empty>"}},
        {"updateBackupMsgThread: unreadable reply", {"NetWorkBase curl_reader", "<url>", "<json>", "<html><head><title>502 Bad Gateway</title></head><body>bad gateway</body></html>"}},
        {"updateBackupMsgThread: refused with code", {"NetWorkBase curl_reader", "<url>", "<json>", "<json>"}},
        {"updateBackupMsgThread: refused without code", {"NetWorkBase curl_reader", "<url>", "<json>", "<json>"}},
        {"updateBackupMsgThread: success", {"NetWorkBase curl_reader", "<url>", "<json>", "<json>"}},

        {"delUserDevices: transfer failed", {"delUserDevices:", "error msg for delUserDevices:Transferred a partial file", "delete delUserDevices"}},
        {"delUserDevices: empty reply", {"delUserDevices:", "invalid response:", "delete delUserDevices"}},
        {"delUserDevices: unreadable reply", {"NetWorkBase curl_reader", "delUserDevices:<html><head><title>502 Bad Gateway</title></head><body>bad gateway</body></html>", "invalid response:", "delete delUserDevices"}},
        {"delUserDevices: refused with code", {"NetWorkBase curl_reader", "delUserDevices:<json>", "error msg:已存在", "delete delUserDevices"}},
        {"delUserDevices: refused without code", {"NetWorkBase curl_reader", "delUserDevices:<json>", "error msg:invalid response", "delete delUserDevices"}},
        {"delUserDevices: success", {"NetWorkBase curl_reader", "delUserDevices:<json>", "delete delUserDevices"}},

        {"DelUserThread: transfer failed", {"DelUserThread box:", "DelUserThread del"}},
        {"DelUserThread: empty reply", {"DelUserThread box:", "DelUserThread del"}},
        {"DelUserThread: unreadable reply", {"NetWorkBase curl_reader", "DelUserThread box:<html><head><title>502 Bad Gateway</title></head><body>bad gateway</body></html>", "DelUserThread del"}},
        {"DelUserThread: refused with code", {"NetWorkBase curl_reader", "DelUserThread box:<json>", "DelUserThread del"}},
        {"DelUserThread: refused without code", {"NetWorkBase curl_reader", "DelUserThread box:<json>", "DelUserThread del"}},
        {"DelUserThread: success", {"NetWorkBase curl_reader", "DelUserThread box:<json>", "NetWorkBase curl_reader", "DelUserThread cloud:<json>", "DelUserThread del"}},

        {"downloadUserAvatat: transfer failed", {"downloadUserAvatat thread del"}},
        {"downloadUserAvatat: empty reply", {"downloadUserAvatat thread del"}},
        {"downloadUserAvatat: unreadable reply", {"NetWorkBase curl_reader", "downloadUserAvatat thread del"}},
        {"downloadUserAvatat: refused with code", {"NetWorkBase curl_reader", "downloadUserAvatat thread del"}},
        {"downloadUserAvatat: refused without code", {"NetWorkBase curl_reader", "downloadUserAvatat thread del"}},
        {"downloadUserAvatat: success", {"NetWorkBase curl_reader", "downloadUserAvatat thread del"}},

        {"HostInfoThread query: transfer failed", {"QueryHostInfo:", "error msg for QueryHostInfo:Transferred a partial file", "HostInfoThread thread del"}},
        {"HostInfoThread query: empty reply", {"QueryHostInfo:", "invalid response:", "HostInfoThread thread del"}},
        {"HostInfoThread query: unreadable reply", {"NetWorkBase curl_reader", "QueryHostInfo:<html><head><title>502 Bad Gateway</title></head><body>bad gateway</body></html>", "HostInfoThread thread del"}},
        {"HostInfoThread query: refused with code", {"NetWorkBase curl_reader", "QueryHostInfo:<json>", "error msg:已存在", "HostInfoThread thread del"}},
        {"HostInfoThread query: refused without code", {"NetWorkBase curl_reader", "QueryHostInfo:<json>", "error msg:获取设备信息失败", "HostInfoThread thread del"}},
        {"HostInfoThread query: success", {"NetWorkBase curl_reader", "QueryHostInfo:<json>", "HostInfoThread thread del"}},

        {"HostInfoThread set: transfer failed", {"QueryHostInfo:", "error msg for QueryHostInfo:Transferred a partial file", "HostInfoThread thread del"}},
        {"HostInfoThread set: empty reply", {"QueryHostInfo:", "invalid response:", "HostInfoThread thread del"}},
        {"HostInfoThread set: unreadable reply", {"NetWorkBase curl_reader", "QueryHostInfo:<html><head><title>502 Bad Gateway</title></head><body>bad gateway</body></html>", "HostInfoThread thread del"}},
        {"HostInfoThread set: refused with code", {"NetWorkBase curl_reader", "QueryHostInfo:<json>", "error msg:修改设备名称失败", "HostInfoThread thread del"}},
        {"HostInfoThread set: refused without code", {"NetWorkBase curl_reader", "QueryHostInfo:<json>", "error msg:修改设备名称失败", "HostInfoThread thread del"}},
        {"HostInfoThread set: success", {"NetWorkBase curl_reader", "QueryHostInfo:<json>", "HostInfoThread thread del"}},

        {"GetUserListFromServer: transfer failed", {"GetUserListFromServer:", "error msg for GetUserListFromServer:Transferred a partial file", "GetUserListFromServer thread del"}},
        {"GetUserListFromServer: empty reply", {"GetUserListFromServer:", "invalid response:", "GetUserListFromServer thread del"}},
        {"GetUserListFromServer: unreadable reply", {"NetWorkBase curl_reader", "GetUserListFromServer:<html><head><title>502 Bad Gateway</title></head><body>bad gateway</body></html>", "invalid response:", "GetUserListFromServer thread del"}},
        {"GetUserListFromServer: refused with code", {"NetWorkBase curl_reader", "GetUserListFromServer:<json>", "error msg:已存在", "GetUserListFromServer thread del"}},
        {"GetUserListFromServer: refused without code", {"NetWorkBase curl_reader", "GetUserListFromServer:<json>", "error msg:invalid response", "GetUserListFromServer thread del"}},
        {"GetUserListFromServer: success", {"NetWorkBase curl_reader", "GetUserListFromServer:<json>", "GetUserListFromServer thread del"}},

        {"ServerGetUserInfo: transfer failed", {"ServerGetUserInfo:", "error msg for server get userlist:Transferred a partial file", "ServerGetUserInfo thread del"}},
        {"ServerGetUserInfo: empty reply", {"ServerGetUserInfo:", "invalid response:", "ServerGetUserInfo thread del"}},
        {"ServerGetUserInfo: unreadable reply", {"NetWorkBase curl_reader", "ServerGetUserInfo:<html><head><title>502 Bad Gateway</title></head><body>bad gateway</body></html>", "invalid response:", "ServerGetUserInfo thread del"}},
        {"ServerGetUserInfo: refused with code", {"NetWorkBase curl_reader", "ServerGetUserInfo:<json>", "error msg:已存在", "ServerGetUserInfo thread del"}},
        {"ServerGetUserInfo: refused without code", {"NetWorkBase curl_reader", "ServerGetUserInfo:<json>", "error msg:invalid response", "ServerGetUserInfo thread del"}},
        {"ServerGetUserInfo: success", {"NetWorkBase curl_reader", "ServerGetUserInfo:<json>", "ServerGetUserInfo thread del"}},

        {"delDeviceUser: transfer failed", {"delDeviceUser:", "error msg for delDeviceUser:Transferred a partial file", "delete delDeviceUser"}},
        {"delDeviceUser: empty reply", {"delDeviceUser:", "delete delDeviceUser"}},
        {"delDeviceUser: unreadable reply", {"NetWorkBase curl_reader", "delDeviceUser:<html><head><title>502 Bad Gateway</title></head><body>bad gateway</body></html>", "delete delDeviceUser"}},
        {"delDeviceUser: refused with code", {"NetWorkBase curl_reader", "delDeviceUser:<json>", "delete delDeviceUser"}},
        {"delDeviceUser: refused without code", {"NetWorkBase curl_reader", "delDeviceUser:<json>", "delete delDeviceUser"}},
        {"delDeviceUser: success", {"NetWorkBase curl_reader", "delDeviceUser:<json>", "delete delDeviceUser"}},

        {"InvitateThread: transfer failed", {"<empty>", "delete InvitateThread"}},
        {"InvitateThread: empty reply", {"<empty>", "delete InvitateThread"}},
        {"InvitateThread: unreadable reply", {"NetWorkBase curl_reader", "<html><head><title>502 Bad Gateway</title></head><body>bad gateway</body></html>", "delete InvitateThread"}},
        {"InvitateThread: refused with code", {"NetWorkBase curl_reader", "<json>", "delete InvitateThread"}},
        {"InvitateThread: refused without code", {"NetWorkBase curl_reader", "<json>", "delete InvitateThread"}},
        {"InvitateThread: success", {"NetWorkBase curl_reader", "<json>", "delete InvitateThread"}},

        {"JoinDeviceThread: transfer failed", {"<empty>", "delete JoinDeviceThread"}},
        {"JoinDeviceThread: empty reply", {"<empty>", "delete JoinDeviceThread"}},
        {"JoinDeviceThread: unreadable reply", {"NetWorkBase curl_reader", "<html><head><title>502 Bad Gateway</title></head><body>bad gateway</body></html>", "delete JoinDeviceThread"}},
        {"JoinDeviceThread: refused with code", {"NetWorkBase curl_reader", "<json>", "delete JoinDeviceThread"}},
        {"JoinDeviceThread: refused without code", {"NetWorkBase curl_reader", "<json>", "delete JoinDeviceThread"}},
        {"JoinDeviceThread: success", {"NetWorkBase curl_reader", "<json>", "delete JoinDeviceThread"}},

        {"getUserDevices: transfer failed", {"getUserDevices:", "error msg for getUserDevices:Transferred a partial file", "getUserDevices 18 网络连接失败", "delete getUserDevices"}},
        {"getUserDevices: empty reply", {"getUserDevices:", "getUserDevices 0 获取用户设备列表失败", "delete getUserDevices"}},
        {"getUserDevices: unreadable reply", {"NetWorkBase curl_reader", "getUserDevices:<html><head><title>502 Bad Gateway</title></head><body>bad gateway</body></html>", "getUserDevices -1 获取用户设备列表失败", "delete getUserDevices"}},
        {"getUserDevices: refused with code", {"NetWorkBase curl_reader", "getUserDevices:<json>", "getUserDevices -40005 已存在", "delete getUserDevices"}},
        {"getUserDevices: refused without code", {"NetWorkBase curl_reader", "getUserDevices:<json>", "getUserDevices 0 获取用户设备列表失败", "delete getUserDevices"}},
        {"getUserDevices: success", {"NetWorkBase curl_reader", "getUserDevices:<json>", "delete getUserDevices"}},

        {"ReqDeviceUserSafebox: transfer failed", {"ReqDeviceUserSafebox:", "error msg for ReqDeviceUserSafebox:Transferred a partial file", "delete ReqDeviceUserSafebox"}},
        {"ReqDeviceUserSafebox: empty reply", {"ReqDeviceUserSafebox:", "delete ReqDeviceUserSafebox"}},
        {"ReqDeviceUserSafebox: unreadable reply", {"NetWorkBase curl_reader", "ReqDeviceUserSafebox:<html><head><title>502 Bad Gateway</title></head><body>bad gateway</body></html>", "delete ReqDeviceUserSafebox"}},
        {"ReqDeviceUserSafebox: refused with code", {"NetWorkBase curl_reader", "ReqDeviceUserSafebox:<json>", "delete ReqDeviceUserSafebox"}},
        {"ReqDeviceUserSafebox: refused without code", {"NetWorkBase curl_reader", "ReqDeviceUserSafebox:<json>", "delete ReqDeviceUserSafebox"}},
        {"ReqDeviceUserSafebox: success", {"NetWorkBase curl_reader", "ReqDeviceUserSafebox:<json>", "delete ReqDeviceUserSafebox"}},

        {"PinInfoThread query: transfer failed", {"error msg for QueryPin:Transferred a partial file", "PinInfoThread thread del"}},
        {"PinInfoThread query: empty reply", {"PinInfoThread thread del"}},
        {"PinInfoThread query: unreadable reply", {"NetWorkBase curl_reader", "QueryPin:<html><head><title>502 Bad Gateway</title></head><body>bad gateway</body></html>", "PinInfoThread thread del"}},
        {"PinInfoThread query: refused with code", {"NetWorkBase curl_reader", "QueryPin:<json>", "PinInfoThread thread del"}},
        {"PinInfoThread query: refused without code", {"NetWorkBase curl_reader", "QueryPin:<json>", "PinInfoThread thread del"}},
        {"PinInfoThread query: success", {"NetWorkBase curl_reader", "QueryPin:<json>", "PinInfoThread thread del"}},

        {"SafeBoxPinInfoThread get: transfer failed", {"QuerySafeBoxPin:", "error msg for QueryPin:Transferred a partial file", "SafeBoxPinInfoThread del"}},
        {"SafeBoxPinInfoThread get: empty reply", {"QuerySafeBoxPin:", "SafeBoxPinInfoThread del"}},
        {"SafeBoxPinInfoThread get: unreadable reply", {"NetWorkBase curl_reader", "QuerySafeBoxPin:<html><head><title>502 Bad Gateway</title></head><body>bad gateway</body></html>", "SafeBoxPinInfoThread del"}},
        {"SafeBoxPinInfoThread get: refused with code", {"NetWorkBase curl_reader", "QuerySafeBoxPin:<json>", "SafeBoxPinInfoThread del"}},
        {"SafeBoxPinInfoThread get: refused without code", {"NetWorkBase curl_reader", "QuerySafeBoxPin:<json>", "SafeBoxPinInfoThread del"}},
        {"SafeBoxPinInfoThread get: success", {"NetWorkBase curl_reader", "QuerySafeBoxPin:<json>", "SafeBoxPinInfoThread del"}},

        {"SafeBoxPinInfoThread new: transfer failed", {"NewSafeBox:", "error msg for NewSafeBox:Transferred a partial file", "SafeBoxPinInfoThread del"}},
        {"SafeBoxPinInfoThread new: empty reply", {"NewSafeBox:", "SafeBoxPinInfoThread del"}},
        {"SafeBoxPinInfoThread new: unreadable reply", {"NetWorkBase curl_reader", "NewSafeBox:<html><head><title>502 Bad Gateway</title></head><body>bad gateway</body></html>", "SafeBoxPinInfoThread del"}},
        {"SafeBoxPinInfoThread new: refused with code", {"NetWorkBase curl_reader", "NewSafeBox:<json>", "error msg for NewSafeBox:<json>", "SafeBoxPinInfoThread del"}},
        {"SafeBoxPinInfoThread new: refused without code", {"NetWorkBase curl_reader", "NewSafeBox:<json>", "error msg for NewSafeBox:<json>", "SafeBoxPinInfoThread del"}},
        {"SafeBoxPinInfoThread new: success", {"NetWorkBase curl_reader", "NewSafeBox:<json>", "SafeBoxPinInfoThread del"}},

        {"RefreshTokenThread: transfer failed", {"刷新session <url>"}},
        {"RefreshTokenThread: empty reply", {"刷新session <url>"}},
        {"RefreshTokenThread: unreadable reply", {"NetWorkBase curl_reader", "刷新session <url>"}},
        {"RefreshTokenThread: refused with code", {"NetWorkBase curl_reader", "刷新session <url>"}},
        {"RefreshTokenThread: refused without code", {"NetWorkBase curl_reader", "刷新session <url>"}},
        {"RefreshTokenThread: success", {"NetWorkBase curl_reader", "刷新session <url>", "NetWorkBase curl_reader", "刷新session到设备 <url>"}},

        {"WakeUpThread: transfer failed", {"checkwakeup:", "error msg for checkwakeup:Transferred a partial file", "NetWorkBase curl_reader", "todowakeup:<json>", "NetWorkBase curl_reader", "checkwakeup:<json>", "WakeUpThread del"}},
        {"WakeUpThread: empty reply", {"checkwakeup:", "NetWorkBase curl_reader", "todowakeup:<json>", "NetWorkBase curl_reader", "checkwakeup:<json>", "WakeUpThread del"}},
        {"WakeUpThread: unreadable reply", {"NetWorkBase curl_reader", "checkwakeup:<html><head><title>502 Bad Gateway</title></head><body>bad gateway</body></html>", "NetWorkBase curl_reader", "todowakeup:<json>", "NetWorkBase curl_reader", "checkwakeup:<json>", "WakeUpThread del"}},
        {"WakeUpThread: refused with code", {"NetWorkBase curl_reader", "checkwakeup:<json>", "NetWorkBase curl_reader", "todowakeup:<json>", "NetWorkBase curl_reader", "checkwakeup:<json>", "WakeUpThread del"}},
        {"WakeUpThread: refused without code", {"NetWorkBase curl_reader", "checkwakeup:<json>", "NetWorkBase curl_reader", "todowakeup:<json>", "NetWorkBase curl_reader", "checkwakeup:<json>", "WakeUpThread del"}},
        {"WakeUpThread: success", {"NetWorkBase curl_reader", "checkwakeup:<json>", "WakeUpThread del"}},

        {"HttpThread: transfer failed", {}},
        {"HttpThread: empty reply", {}},
        {"HttpThread: unreadable reply", {"NetWorkBase curl_reader"}},
        {"HttpThread: refused with code", {"NetWorkBase curl_reader"}},
        {"HttpThread: refused without code", {"NetWorkBase curl_reader"}},
        {"HttpThread: success", {"NetWorkBase curl_reader"}},

        {"UploadThumbThread: transfer failed", {"thumbnail upload failed: Transferred a partial file", "UploadThumbThread del"}},
        {"UploadThumbThread: empty reply", {"UploadThumbThread del"}},
        {"UploadThumbThread: unreadable reply", {"UploadThumbThread del"}},
        {"UploadThumbThread: refused with code", {"UploadThumbThread del"}},
        {"UploadThumbThread: refused without code", {"UploadThumbThread del"}},
        {"UploadThumbThread: success", {"UploadThumbThread del"}},
    };
    // Classes of several steps show their steps here. In the success row of DelUserThread the
    // reader line stands twice, once before the box reply and once before the cloud reply; since
    // another line lies between them, shapes() keeps both.
    return table;
}

// One emitted signal as text: its name and its arguments, values of plain types as they are,
// records by their type (and size, for lists).
QString describeArgument(const QVariant &v)
{
    // userType() gives the id of the stored type, also for types registered at run time. The
    // record types of the program have ids outside this list and take the default branch. A plain
    // type that is not listed, such as an unsigned number, would go there too and show its type
    // name instead of its value, so a signal with such an argument needs a case of its own.
    switch (v.userType()) {
    case QMetaType::QString:
        // The quotes keep an empty string visible and tell a text from a number: OperateFileThread
        // reports its id as "7", GetDirAttributes its file count as 12. Quotes inside the text are
        // not escaped.
        return QLatin1Char('"') + v.toString() + QLatin1Char('"');
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Double:
    case QMetaType::Bool:
        // The four cases share Qt's own conversion, so a bool appears as true or false and an
        // integer as its decimal digits. An int and a 64-bit number of the same value look the
        // same in the expectation.
        return v.toString();
    case QMetaType::QByteArray:
        // Just the size is written, which is enough to tell the avatar answers apart: the picture
        // set in main() is 13 bytes long and shows as bytes[13], while the unreadable page shows
        // as bytes[80].
        return QStringLiteral("bytes[%1]").arg(v.toByteArray().size());
    case QMetaType::QVariant:
        // An argument declared as QVariant arrives as a variant inside a variant. One layer is
        // taken off per call, so the recursion ends at the value itself, which is then written by
        // its own type.
        return describeArgument(v.value<QVariant>());
    default:
        break;
    }
    // The name under which the type is registered, for example QuorixPC::BackupMsgInfo. Renaming
    // or re-registering a type therefore changes the expected texts. The fields of the record are
    // not written and so not compared.
    QString text = QString::fromLatin1(v.typeName());
    // Holds for list types that Qt can walk through generically. A FileInfoList with the one file
    // of the success reply becomes "QuorixPC::FileInfoList[1]". UuidnameInfoList and
    // ServerUserList stand in the table without a size, as they offer no such conversion.
    if (v.canConvert<QVariantList>())
        text += QStringLiteral("[%1]").arg(v.value<QSequentialIterable>().size());
    // For a record this is the bare type name, which still proves that the success signal was
    // emitted with an argument of that type.
    return text;
}

// Spies on every signal the class itself declares (its own and its request base's, not
// QThread's), in emission order.
class SignalRecorder : public QObject
{
public:
    // Has to be built after the request exists and before it starts, so that no emission is
    // missed. The target is not owned and may be deleted while the recorder lives: the spies keep
    // what they have recorded, which is what lets the tests read the signals after the request is
    // gone.
    explicit SignalRecorder(QObject *target)
    {
        // metaObject() is virtual, so a QThread pointer from a factory still leads to the signals
        // of the concrete class.
        const QMetaObject *meta = target->metaObject();
        // Method indices run through the inheritance chain from the base down, and methodCount()
        // includes the inherited methods. Starting at QThread's count skips the methods of QObject
        // and QThread, among them started(), finished() and destroyed(), which would otherwise
        // turn up in the outcomes beside the request's own signals. Classes between QThread and
        // the concrete one are covered.
        for (int i = QThread::staticMetaObject.methodCount(); i < meta->methodCount(); ++i) {
            const QMetaMethod method = meta->method(i);
            // A signal with default arguments is listed once more per default; one spy is enough.
            if (method.methodType() != QMetaMethod::Signal || (method.attributes() & QMetaMethod::Cloned))
                continue;
            // Held by pointer because a QSignalSpy is a QObject and can be neither copied nor
            // moved, while the vector moves its elements as it grows. The spy connects directly,
            // so an emission is stored in the thread that emits it.
            auto spy = std::make_unique<QSignalSpy>(target, method);
            // name() is the signal's name without its parameter list; emitted() adds the
            // parentheses and the actual arguments. Overloads of one signal would each get a spy
            // and share this name.
            m_spies.push_back({QString::fromLatin1(method.name()), std::move(spy)});
        }
    }

    // Every emission as "name(arg, arg)"; emissions of different signals are in the order of
    // their declaration, which is enough for the one class that emits two.
    QStringList emitted() const
    {
        // Call this once the request has ended and been deleted. The spies are filled from the
        // request's thread and no lock is taken here, so reading during a run could meet a list
        // that is being extended.
        QStringList all;
        for (const auto &entry : m_spies) {
            // A spy is a list with one entry per emission. A signal sent twice therefore gives two
            // texts, and the comparison fails because the expected text has one; this is how the
            // rule of a single closing signal is checked, not just that the signal came.
            for (const QList<QVariant> &arguments : *entry.second) {
                // Collects the arguments in the order of the signal's parameters.
                QStringList texts;
                for (const QVariant &a : arguments)
                    texts << describeArgument(a);
                // A signal without arguments joins an empty list and comes out as "myfinished()".
                // One with two arguments, such as -40005 and a text, becomes "myerror(-40005,
                // "text")", the form used in the table of outcomes.
                all << entry.first + QLatin1Char('(') + texts.join(QStringLiteral(", ")) + QLatin1Char(')');
            }
        }
        return all;
    }

private:
    // In the order of the meta-object's indices, so signals of a base class come before those of
    // the class itself. emitted() walks it in this order, which fixes the sequence in rows with
    // two signals.
    std::vector<std::pair<QString, std::unique_ptr<QSignalSpy>>> m_spies;
};

// The debug lines written while one request runs, from its own thread and from the test's.
class LogRecorder
{
public:
    // Built after the request has been made, so lines written by the request's constructor are not
    // recorded. At most one recorder may exist at a time, because the message handler finds it
    // through a single static pointer. It takes over the debug output of the whole process until
    // it is destroyed.
    explicit LogRecorder(QThread *request) : m_request(request)
    {
        // Set before the handler is installed, so the first message that reaches the handler
        // already finds its recorder.
        s_current = this;
        // main() has switched the debug lines off. setFilterRules() replaces the earlier rules as
        // a whole, so this turns them on for the default category, the one plain qDebug() writes
        // to.
        QLoggingCategory::setFilterRules(QStringLiteral("default.debug=true"));
        // The handler that was active is kept to be put back later. In the meantime it is not
        // called, so messages of other kinds, such as warnings, are not printed while a recorder
        // lives.
        m_previous = qInstallMessageHandler(&LogRecorder::handle);
    }
    // Runs also when a QVERIFY in the recorder's scope fails and returns, so the handler and the
    // rules do not stay changed for the following rows.
    ~LogRecorder()
    {
        // The handler goes first and the pointer last, so that no message starts through handle()
        // after the recorder has been given up.
        qInstallMessageHandler(m_previous);
        // This is the rule main() sets, repeated as a literal and not a saved value. If the
        // general rule in main() changes, this line has to change with it.
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
        s_current = nullptr;
    }

    // Every line in its shape: URLs, JSON and the peer's tokens and ports stand as placeholders,
    // fixed texts and the texts of failures as they are.
    QStringList shapes() const
    {
        // Lines are added under this mutex from the request's thread and from the test's, so
        // reading takes it too. The tests call this after the request has been deleted, when lines
        // written during its destruction have been recorded as well.
        QMutexLocker lock(&m_mutex);
        QStringList all;
        // The check for a repeated reader line compares the raw line with the last shaped one.
        // That works because this text holds no URL, bracket or token, so its shape is the text
        // itself. Repeats are dropped just when they follow one another: three pieces of one reply
        // give one entry, but the reader lines of two requests with a label between them give two.
        for (const QString &line : m_lines) {
            // The transfer library hands a reply over in as many pieces as the network made.
            if (line == QLatin1String("NetWorkBase curl_reader") && !all.isEmpty() && all.last() == line)
                continue;
            // Shaping happens when the lines are read and not when they are written, which keeps
            // the time under the lock in the message handler short.
            all << shape(line);
        }
        return all;
    }

private:
    // The steps build on one another: cut to the first line, replace URLs, cut at the first
    // bracket, replace tokens. A session line with an address behind it becomes "刷新session <url>",
    // and "DelUserThread box:" followed by a reply object becomes "DelUserThread box:<json>".
    static QString shape(const QString &line)
    {
        // Just the first line of a message counts, so a text spread over several lines is compared
        // by its beginning. A message that starts with a line break is treated like one with no
        // text and becomes "<empty>".
        QString first = line.section(QLatin1Char('\n'), 0, 0);
        if (first.isEmpty())
            return QStringLiteral("<empty>");
        // The match runs to the next white space, so the port, the path and a query go with it,
        // and so does anything written directly behind the address. It comes before the search for
        // brackets, because a bracket inside an address would otherwise cut the line there.
        first.replace(QRegularExpression(QStringLiteral("https?://\\S+")), QStringLiteral("<url>"));
        // Looks for the first opening brace or square bracket. From there to the end everything is
        // replaced, including text behind the JSON, which makes the result independent of field
        // order and content. A fixed label containing such a bracket would be cut at it as well.
        const int json = first.indexOf(QRegularExpression(QStringLiteral("[{\\[]")));
        if (json >= 0)
            first = first.left(json) + QStringLiteral("<json>");
        // Exactly 32 lower-case hexadecimal digits make one placeholder, so a run of 64 would
        // become "<token><token>" and a shorter or upper-case one stays as it is. Tokens inside
        // JSON are gone already; this is for those standing in the text before it.
        first.replace(QRegularExpression(QStringLiteral("[0-9a-f]{32}")), QStringLiteral("<token>"));
        return first;
    }

    // Static because Qt takes a plain function as its message handler; the recorder is therefore
    // reached through s_current. It runs in whichever thread writes the message.
    static void handle(QtMsgType type, const QMessageLogContext &, const QString &message)
    {
        // Read once into a local variable, so the check and the use below refer to the same
        // recorder.
        LogRecorder *self = s_current;
        if (!self || type != QtDebugMsg)
            return;
        // Inside run() the current thread is the request object itself, which makes the pointer
        // comparison work. Slots, and a destructor called by the test, run in the application's
        // thread. Lines from other threads are dropped, since their timing would make the recorded
        // order change from run to run.
        QThread *thread = QThread::currentThread();
        if (thread != self->m_request && thread != qApp->thread())
            return;
        // The request's thread and the test's thread may both be writing, so the list is changed
        // under the lock. The order of the lock is then the order of the lines.
        QMutexLocker lock(&self->m_mutex);
        self->m_lines << message;
    }

    // The link between the static handler and the living recorder; null when there is none. A
    // second recorder created while one lives would take its place.
    static LogRecorder *s_current;
    // Used for comparison with the current thread and not dereferenced, so it may outlast the
    // request, which is deleted before shapes() is called.
    QThread *const m_request;
    // What qInstallMessageHandler() returned on installing; the destructor gives it back.
    QtMessageHandler m_previous = nullptr;
    // Mutable so that shapes(), which is const, can lock it.
    mutable QMutex m_mutex;
    // The raw messages in the order they arrived, from both threads and with repeats; shapes()
    // reduces them.
    QStringList m_lines;
};

// The static member needs this definition outside the class. Null until the first recorder is
// built, which handle() takes as nothing to record.
LogRecorder *LogRecorder::s_current = nullptr;

// Turns an answer into the double's instruction for one request. The caller has to leave out
// Answer::Success for a class whose successReply is empty: that case is meant to run without a
// fault, and the fault made here would carry an empty replyBody.
boxsim::Fault faultFor(Answer answer, const RequestClass &request)
{
    // Starts from the double's defaults; each case changes the one field that makes its answer, so
    // the cases cannot mix.
    boxsim::Fault fault;
    switch (answer) {
    // libcurl sees the connection end before the promised length has arrived and reports code 18,
    // "Transferred a partial file". This is where the 18 in the outcomes and that text in the
    // debug lines come from. No body byte arrives, so the reader line is missing too.
    case Answer::TransferFailed:
        // The header promises a body that never comes.
        fault.dropAfterBytes = 0;
        break;
    case Answer::Empty:
        // Here the transfer itself succeeds and there is just nothing to read, so classes report
        // code 0 with their own text and not the 18 of a broken transfer.
        fault.body = boxsim::Fault::Body::Empty;
        break;
    case Answer::Unreadable:
        // The double sends a short HTML page, whose text can be read in the expected debug lines;
        // it is 80 bytes long, which the avatar row shows as bytes[80]. Some classes report this
        // with code 0 and others with -1, and the table pins which does what.
        fault.body = boxsim::Fault::Body::NotJson;
        break;
    case Answer::RefusedWithCode:
        // A code the error table has a text for, so the rows show whether a class uses that text
        // or its own. OperateShareListThread, for instance, has a special text for this same code,
        // and delDeviceUser keeps its general one.
        fault.errorCode = -40005;
        break;
    case Answer::RefusedWithoutCode:
        // The message inside is there to be ignored: no expected outcome contains "no reason
        // given", since the classes fall back on a text of their own. The reply is 50 bytes long,
        // which is the bytes[50] of the avatar row, where refusals are passed on like any other
        // content.
        fault.replyBody = R"({"result":false,"error":{"msg":"no reason given"}})";
        break;
    case Answer::Success:
        // Replaces what the double would have answered, so the row does not depend on files or
        // users existing there.
        fault.replyBody = request.successReply;
        break;
    }
    // One use, then the double answers by itself again. The classes that go on after the first
    // reply rely on this: WakeUpThread fails its first query, sends the wake request and succeeds
    // with the second query, and UploadThumbThread succeeds on its second try. With a fault that
    // stayed, both would see failures throughout.
    fault.times = 1;
    return fault;
}

// Gives the row a new session and writes it into the global configuration, since the factories,
// apart from HttpThread's, pass neither address nor token. It needs the double running and the
// user added, both done in main(), and it must come before the factory is called.
void signIn()
{
    const boxsim::SimSession s = g_sim->signIn("alice", "a11ce0000000000000000000000000a1");
    // A reference, so the assignments below change g_config itself and not a copy.
    QuorixPC::SessionInfo &session = g_config.sessionInfo;
    // Resets the whole record first. Fields not assigned below then hold their defaults, and
    // nothing a previous row left there, such as tokens renewed by a refresh, reaches this one.
    session = QuorixPC::SessionInfo();
    session.ip = QStringLiteral("127.0.0.1");
    // Read from the double on each sign-in and kept as text, the form the session record uses.
    session.port = QString::number(g_sim->port());
    // Access and refresh token belong to the same sign-in; the success row of RefreshTokenThread
    // relies on the double accepting them, as no prepared reply stands in for it.
    session.token = QString::fromStdString(s.accessToken);
    session.refreshToken = QString::fromStdString(s.refreshToken);
    session.uid = QString::fromStdString(s.uid);
    session.uuid = QString::fromStdString(s.uuid);
    // The same serial that the PIN, safe box and wake-up factories pass as an argument, so the
    // session and the request name one device.
    session.device.sn = QString::fromStdString(g_sim->serial());
    // The user record is reset in the same way and then given the uid and serial of the session,
    // so the two records agree about who is signed in and to which device.
    g_config.currentUser = QuorixPC::UserConfig();
    g_config.currentUser.uid = session.uid;
    g_config.currentUser.device.sn = session.device.sn;
}

} // namespace

// Qt Test calls the private slots by name: a function ending in _data fills the rows, and its
// partner then runs once per row, with init() before it and cleanup() after it. The rows share the
// double and g_config, and these two functions keep one row from affecting the next. The slots of
// this class need main() to have prepared the double first.
class RequestOutcomesTest : public QObject
{
    Q_OBJECT

private slots:
    // Signs in before each row and not once for the whole run, because a row may use up or replace
    // the tokens.
    void init() { signIn(); }
    // Runs after a row that failed and returned early as well. A fault the request did not use up
    // would otherwise answer a later row's request on the same route, and several classes share
    // "/nexum/v1/file:manage".
    void cleanup() { g_sim->clearFaults(); }
    void oneSignalPerAnswer_data();
    void oneSignalPerAnswer();
    // The same rows with the same tags, so that both expectation tables can use one set of keys
    // and a class added to the table is asked for in both.
    void logLinesPerAnswer_data() { oneSignalPerAnswer_data(); }
    void logLinesPerAnswer();
    void deletedWhileTheBoxHoldsIt_data();
    void deletedWhileTheBoxHoldsIt();
};

void RequestOutcomesTest::oneSignalPerAnswer_data()
{
    // The row holds two plain integers, an index into requestClasses() and the answer's value;
    // neither RequestClass nor Answer is registered as a type that test data could carry. The type
    // named here must match the one in QFETCH.
    QTest::addColumn<int>("request");
    QTest::addColumn<int>("answer");

    const std::vector<RequestClass> all = requestClasses();
    // The index is cast to int for the column and is turned back into a table position by the test
    // function.
    for (int i = 0; i < int(all.size()); ++i) {
        // Lists the answers by hand, so a new enumerator is tested only once it is added here.
        for (Answer a : {Answer::TransferFailed, Answer::Empty, Answer::Unreadable, Answer::RefusedWithCode,
                         Answer::RefusedWithoutCode, Answer::Success}) {
            // Puts together the key for the expectation tables, for example "GetSpaceThread" and
            // "success" to "GetSpaceThread: success". The colon and the blank are part of the key.
            // The same tag can be given on the command line to run one row alone.
            const QByteArray tag = QByteArray(all[size_t(i)].name) + ": " + answerName(a);
            QTest::newRow(tag.constData()) << i << int(a);
        }
    }
}

// The order of steps matters: the fault is set before the request can start, the recorder is
// attached to the finished but not yet started object, and the signals are read once the object is
// gone. The result is one text, so a missing, an extra and a wrong signal all show up in the same
// comparison.
void RequestOutcomesTest::oneSignalPerAnswer()
{
    QFETCH(int, request);
    QFETCH(int, answer);
    // A copy and not a reference, because the vector returned by requestClasses() is gone at the
    // end of this statement.
    const RequestClass r = requestClasses().at(size_t(request));
    const Answer a = Answer(answer);
    // The one combination without a fault: the class is to succeed and has no prepared reply, as
    // with ServerGetUserInfo, so the double answers from its own data.
    if (!(a == Answer::Success && r.successReply.empty()))
        g_sim->setFault(r.route, faultFor(a, r));

    QThread *thread = r.make();
    // Attached before the thread runs. The recorder stands on this function's stack and outlives
    // the request.
    SignalRecorder recorder(thread);
    // The request is not started here; it is handed over and must be taken as gone afterwards.
    // From this point on the pointer is not used again. A false result fails the row before
    // anything is compared.
    QVERIFY(runUntilDeleted(thread, 60000));
    // Several signals become one text in the form of the table, as in the PIN query's
    // "myerrormsg(...) ; myfinished()"; no signal gives an empty text.
    const QString emitted = recorder.emitted().join(QStringLiteral(" ; "));
    // The fallback text can match no real outcome, so a class added without expectations fails
    // here instead of passing as one that says nothing.
    const QString expected =
        expectedOutcomes().value(QString::fromUtf8(QTest::currentDataTag()), QStringLiteral("(no row)"));
    // The pattern includes the quotes, so a token loses them: two new tokens come out as
    // refreshtokenfinish(<token>, <token>, 7200). The replacement works on a copy because
    // replace() changes the string it is called on.
    QCOMPARE(QString(emitted).replace(QRegularExpression(QStringLiteral("\"[0-9a-f]{32}\"")), QStringLiteral("<token>")),
             expected);
}

// The debug lines of every class for every answer, in their shapes (see LogRecorder): the labels
// and fixed texts the log's readers search for, and which of URL, body and reply are written.
void RequestOutcomesTest::logLinesPerAnswer()
{
    QFETCH(int, request);
    QFETCH(int, answer);
    // Copied out of the temporary table, as in the test of the signals; the fault rule below is
    // the same too, so both tests see the same exchange.
    const RequestClass r = requestClasses().at(size_t(request));
    const Answer a = Answer(answer);
    if (!(a == Answer::Success && r.successReply.empty()))
        g_sim->setFault(r.route, faultFor(a, r));

    QThread *thread = r.make();
    // Declared outside the inner block so that the lines outlast the recorder.
    QStringList lines;
    {
        // The inner block ends the recorder's life before the result is judged. While it lives,
        // its handler swallows whatever is not a debug line, and the warning with the full row
        // below would be lost.
        LogRecorder recorder(thread);
        // The recorder stays in place until the object is deleted, because the lists include lines
        // such as "CreateDirThread del" at the very end. If this fails and returns, the recorder's
        // destructor still restores the output.
        QVERIFY(runUntilDeleted(thread, 60000));
        // Read while the recorder exists but after the request is gone, so the list is complete.
        lines = recorder.shapes();
    }
    const QString tag = QString::fromUtf8(QTest::currentDataTag());
    // The same fallback as for the signals, here as a list of one entry. It keeps a missing row
    // apart from a row that expects an empty list, as "HttpThread: empty reply" does.
    const QStringList expected = expectedLogLines().value(tag, {QStringLiteral("(no row)")});
    // A list comparison names only the first difference; the whole row tells more.
    if (lines != expected)
        qWarning().noquote() << "written:" << lines.join(QStringLiteral(" | "));
    QCOMPARE(lines, expected);
}

// One row per class and no answer column, since the peer does just one thing here: it holds the
// request back. The tag is the bare class name.
void RequestOutcomesTest::deletedWhileTheBoxHoldsIt_data()
{
    QTest::addColumn<int>("request");
    const std::vector<RequestClass> all = requestClasses();
    for (int i = 0; i < int(all.size()); ++i)
        QTest::newRow(all[size_t(i)].name) << i;
}

// A request whose owner goes while the box still holds it back (a window closed during a slow
// listing): deleting it stops the transfer and waits for it, and the request still reports as a
// failed transfer does, through the whole object, before it is gone.
void RequestOutcomesTest::deletedWhileTheBoxHoldsIt()
{
    // The table index again; the fault for this test is made below and not by faultFor(), as a
    // held request is not one of the answers.
    QFETCH(int, request);
    const RequestClass r = requestClasses().at(size_t(request));
    boxsim::Fault stall;
    // The double takes the request and keeps it without answering, so the thread is caught in the
    // middle of its transfer.
    stall.stall = true;
    g_sim->setFault(r.route, stall);

    QThread *thread = r.make();
    // Must be in place before start(), and must outlive the deletion below, since the signals of
    // interest are emitted during it.
    SignalRecorder recorder(thread);
    // Started directly, without runUntilDeleted(), because deleting the request at a chosen moment
    // is the very thing under test.
    thread->start();
    // Waits, with events being processed, until the double holds exactly one request. Deleting
    // earlier could hit a thread that has not sent anything yet, which would be a different case.
    // The count must start from zero, which the end of this function takes care of for the next
    // row.
    QTRY_VERIFY_WITH_TIMEOUT(g_sim->stalledRequests() == 1, 60000);
    // Makes sure the request has not given up by itself, for then the deletion below would have
    // nothing to stop.
    QVERIFY(thread->isRunning());
    // QThread's own destructor ends the program if the thread is still running, so the class has
    // to stop and join its thread before that one is reached. Once this line returns, no further
    // signal can come.
    delete thread;

    // The signals of a failed transfer, without their arguments (the code is the stop's own).
    QStringList expected = r.stoppedSignals
        ? QString::fromLatin1(r.stoppedSignals).split(QStringLiteral(" ; "))
        : expectedOutcomes()
              .value(QString::fromLatin1(r.name) + QStringLiteral(": transfer failed"))
              .split(QStringLiteral(" ; "), Qt::SkipEmptyParts);
    // Read after the deletion; the spies hold their own copies of the arguments. The expectation
    // above comes from stoppedSignals if the class has one and otherwise from its "transfer
    // failed" row, where skipping empty parts turns the avatar's empty text into an empty list.
    QStringList emitted = recorder.emitted();
    // Cuts both lists in place at the first parenthesis, so "myerror(18, ...)" and the same signal
    // with another code both become "myerror". The row of the PIN query becomes "myerrormsg" and
    // "myfinished", which still checks number and order of the signals.
    for (QStringList *signalList : {&expected, &emitted}) {
        for (QString &s : *signalList)
            s.truncate(s.indexOf(QLatin1Char('(')));
    }
    QCOMPARE(emitted, expected);
    // Takes the stall back here, and not just in cleanup(), because the wait below depends on it.
    g_sim->clearFaults();
    // The double may need a moment to let go of the held connection. Waiting for zero keeps it out
    // of the next row's count, which expects exactly one held request.
    QTRY_VERIFY_WITH_TIMEOUT(g_sim->stalledRequests() == 0, 60000);
}

// Prepares what the rows share, in an order that counts: libcurl and the application object first,
// then the running double with its users, then the picture, then the environment that leads cloud
// requests to the double. The tests run last, and the teardown goes in the opposite direction.
int main(int argc, char **argv)
{
    // Done while the program still has one thread. Requests run libcurl in threads of their own,
    // and its global set-up should not be left to whichever comes first.
    curl_global_init(CURL_GLOBAL_ALL);
    // Needed for event delivery between the threads, and by LogRecorder, which compares against
    // the application's thread. QImage needs no graphical application for filling and saving a
    // picture.
    QCoreApplication app(argc, argv);
    // Has to come before the first SignalRecorder: a spy can store an argument of a record type
    // only if the type is registered. The names in the expected outcomes, such as
    // QuorixPC::UserDeviceInfoList, are the registered ones.
    QuorixPC::registerMetaTypes();
    // Keeps the test output free of debug lines, except while a LogRecorder is alive. The
    // recorder's destructor sets this same rule again.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));

    // On the stack of main(), so it lives through all rows and g_sim stays valid for them.
    boxsim::BoxSim sim;
    // The ports used below and in the rows belong to a running double, so without it no row could
    // mean anything; qFatal() ends the program instead of letting them all fail one by one.
    if (!sim.start())
        qFatal("the box double did not start");
    g_sim = &sim;
    // The user signIn() uses for each row. The ServerGetUserInfo row asks the double itself about
    // uid 10001 and expects the name alice, which ties that row to the users made here.
    g_alice = sim.addUser("alice");
    sim.addUser("bob");
    // These 13 bytes are what the success row of the avatar expects as bytes[13]. They need not be
    // a real image, since the request hands on whatever it receives; a text of another length
    // means changing that row.
    sim.setAvatar(g_alice.uid, "picture bytes");
    // The directory is removed when main() returns, so the picture is there for the upload rows
    // during the whole run.
    QTemporaryDir pictures;
    g_picture = pictures.filePath(QStringLiteral("a.jpg"));
    // The pixels of a new QImage are not initialised; the fill below gives them one defined colour
    // before the picture is saved.
    QImage picture(1200, 900, QImage::Format_RGB32);
    picture.fill(qRgb(40, 90, 160));
    // Both steps are checked here, as a picture that could not be written, for example without
    // JPEG support, would otherwise show up as a puzzling failure of the upload rows. The order of
    // the condition means that the picture is not saved if the folder could not be made.
    if (!ClientFolders::ensureBase() || !picture.save(g_picture, "JPG"))
        qFatal("the picture of the preview upload could not be made");
    // Set before the first request is made, so that the corehub routes reach the double and not a
    // real service. Host and port are given without a scheme. The port is the cloud side's own,
    // separate from the box port that signIn() stores.
    qputenv("TESSARO_CLOUD_HOST", QByteArray("127.0.0.1:") + QByteArray::number(sim.cloudPort()));
    // Names the certificate file that comes with the double's cloud side, for the connections that
    // go there.
    qputenv("TESSARO_CA_BUNDLE", QByteArray::fromStdString(sim.caCertFile()));

    RequestOutcomesTest test;
    // Runs the rows and returns the number of failed tests, with 0 for success. The value is kept
    // and not returned at once, so that the teardown below still happens.
    const int result = QTest::qExec(&test, argc, argv);
    // Stops the double after the last row has finished and before libcurl is taken down, while the
    // application object still exists.
    sim.stop();
    // The counterpart of the call at the start of main(). By now the rows have deleted their
    // requests, so no transfer is left that could still need the library.
    curl_global_cleanup();
    return result;
}
#include "tst_request_outcomes.moc"
