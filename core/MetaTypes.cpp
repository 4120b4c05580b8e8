/*
 * Registers the shared record types with Qt's meta-type system at run time, once per process.
 * Records go through a helper that registers two names for one type; the enums and QVariant get a
 * single name each.
 */
#include "MetaTypes.h"

#include "FileRecords.h"
#include "ListRecords.h"
#include "NavigationTypes.h"
#include "SessionRecords.h"

#include <QVariant>

#include <mutex>

namespace QuorixPC {

namespace {

template <typename T>
void registerBoth(const char *qualified, const char *shortName)
{
    // Qt looks up a queued signal's parameter by the name spelled in its declaration, so DevInfo
    // and QuorixPC::DevInfo must both lead to the same type.
    qRegisterMetaType<T>(qualified);
    qRegisterMetaType<T>(shortName);
}

}  // namespace

void registerMetaTypes()
{
    static std::once_flag once;
    // Callers that arrive during the first run wait for it to finish, so the names are in place
    // whenever this function returns.
    std::call_once(once, [] {
        registerBoth<DevInfo>("QuorixPC::DevInfo", "DevInfo");
        registerBoth<UuidnameInfoList>("QuorixPC::UuidnameInfoList", "UuidnameInfoList");
        registerBoth<FileInfo>("QuorixPC::FileInfo", "FileInfo");
        registerBoth<FileInfoList>("QuorixPC::FileInfoList", "FileInfoList");
        registerBoth<TransfFileInfo>("QuorixPC::TransfFileInfo", "TransfFileInfo");
        registerBoth<TransfFileInfoList>("QuorixPC::TransfFileInfoList", "TransfFileInfoList");
        registerBoth<BakFileInfo>("QuorixPC::BakFileInfo", "BakFileInfo");
        registerBoth<ClientSafeboxInfo>("QuorixPC::ClientSafeboxInfo", "ClientSafeboxInfo");
        registerBoth<ClientSafeboxList>("QuorixPC::ClientSafeboxList", "ClientSafeboxList");
        registerBoth<ServerUserList>("QuorixPC::ServerUserList", "ServerUserList");
        registerBoth<BackupMsgInfo>("QuorixPC::BackupMsgInfo", "BackupMsgInfo");
        registerBoth<BackupMsgInfoList>("QuorixPC::BackupMsgInfoList", "BackupMsgInfoList");
        registerBoth<SpaceTaskInfoList>("QuorixPC::SpaceTaskInfoList", "SpaceTaskInfoList");
        registerBoth<UserDeviceInfoList>("QuorixPC::UserDeviceInfoList", "UserDeviceInfoList");
        qRegisterMetaType<TransferState>("TransferState");
        qRegisterMetaType<TransferListKind>("TransferListKind");
        qRegisterMetaType<QVariant>("QVariant");
        // WorkStation and PathChangedReason are declared outside the namespace, so there is no
        // qualified name to add.
        qRegisterMetaType<WorkStation>("WorkStation");
        qRegisterMetaType<PathChangedReason>("PathChangedReason");
    });
}

}  // namespace QuorixPC
