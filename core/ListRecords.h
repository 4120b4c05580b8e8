/*
 * Plain value records for list entries, each with a QList alias, followed by the Qt meta-type
 * declarations that let them be held in a QVariant. The structs have no methods and check nothing:
 * a text that is not filled in stays a null QString, and a number stays 0 through its initializer.
 */
#pragma once

// Entries of the lists that the cloud and the box return.

#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

namespace QuorixPC {

// A client device's safebox.
struct ClientSafeboxInfo {
    QString sn;
    QString uid;
    QString uuid;
    QString client;
    QString model;
    QString name;
    QString display_name;
    QString ouid;
    QString opid;
    QString ouname;
    // Whole-number times here and in ServerUserInfo, while the other records keep theirs as
    // double.
    qint64 create_at = 0;
    qint64 update_at = 0;
};
using ClientSafeboxList = QList<ClientSafeboxInfo>;

// A member of the box.
struct ServerUserInfo {
    QString uid;
    QString userName;
    QString phone;
    QString nation;
    bool admin = false;
    QString avatar;
    QString nickname;
    int auth = 0;
    QString invitor;
    int registed = 0;
    qint64 create_at = 0;
    qint64 update_at = 0;
    qint64 login_at = 0;
    bool is_delete = false;
};
using ServerUserList = QList<ServerUserInfo>;

// The box's record of a backup client.
struct BackupMsgInfo {
    QString uid;
    QString uuid;
    QString client_name;
    QString display_name;
    QString name;
    // A double holds whole numbers exactly only up to 2^53, and a fraction survives here that a
    // conversion to the qint64 of ClientSafeboxInfo would cut off.
    double create_at = 0;
    double update_at = 0;
    int udelete = 0;
};
using BackupMsgInfoList = QList<BackupMsgInfo>;

// One of the box's own file-move tasks.
struct SpaceTaskInfo {
    int id = 0;
    int uid = 0;
    int gid = 0;
    QString username;
    QString pid;
    QString client;
    QString type;
    QStringList paths;
    int from_area = 0;
    int to_area = 0;
    QString to_dir;
    int overwrite = 0;
    double size = 0;
    double len = 0;
    int total = 0;
    int count = 0;
    int state = 0;
    double speed = 0;
    double create_at = 0;
    double start_at = 0;
    double end_at = 0;
};
using SpaceTaskInfoList = QList<SpaceTaskInfo>;

// One client device of a user.
struct UserDeviceInfo {
    QString sn;
    QString uid;
    QString uuid;
    QString client;
    QString model;
    QString name;
    QString display_name;
    double create_at = 0;
    double update_at = 0;
};
using UserDeviceInfoList = QList<UserDeviceInfo>;

}  // namespace QuorixPC

// The macro specializes a Qt template, so it stands outside the namespace, after the complete
// types, with qualified names. ServerUserInfo, SpaceTaskInfo and UserDeviceInfo are declared only
// through their lists.
Q_DECLARE_METATYPE(QuorixPC::ClientSafeboxInfo)
Q_DECLARE_METATYPE(QuorixPC::ClientSafeboxList)
Q_DECLARE_METATYPE(QuorixPC::ServerUserList)
Q_DECLARE_METATYPE(QuorixPC::BackupMsgInfo)
Q_DECLARE_METATYPE(QuorixPC::BackupMsgInfoList)
Q_DECLARE_METATYPE(QuorixPC::SpaceTaskInfoList)
Q_DECLARE_METATYPE(QuorixPC::UserDeviceInfoList)
