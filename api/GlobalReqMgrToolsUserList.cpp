// The facade's member-list operation: who administers the box in use.
#include "GlobalReqMgrTools.h"

#include "GetUserListFromServer.h"
#include "GlobalConfig.h"
#include "ListRecords.h"
#include "NestedWait.h"

bool GlobalReqMgrTools::getUserList()
{
    // A call that finds the guard already held returns false before any thread is made.
    ReentryGuard guard(m_busy.userList);
    if (!guard.entered())
        return false;
    bool ok = true;
    QuorixPC::ServerUserList list;
    auto *thread = new GetUserListFromServer;
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    {
        NestedWait wait;
        // The lambdas capture locals by reference, so they hang on wait.context() as receiver and
        // are disconnected when that object is destroyed.
        connect(thread, &GetUserListFromServer::myfinished, wait.context(), [&](const QVariant &members) {
            list = members.value<QuorixPC::ServerUserList>();
            wait.done();
        });
        connect(thread, &GetUserListFromServer::myerror, wait.context(), [&](int, const QString &) {
            ok = false;
            wait.done();
        });
        wait.run(thread);
    }
    // After myerror alone the list is still empty, so isAdmin keeps its old value; it does too
    // when no uid matches.
    for (const QuorixPC::ServerUserInfo &member : qAsConst(list)) {
        if (member.uid == g_config.currentUser.uid) {
            g_config.sessionInfo.isAdmin = member.admin;
            break;
        }
    }
    return ok;
}
