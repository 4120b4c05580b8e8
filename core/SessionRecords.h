#pragma once

// Who is signed in, to which box, and the saved per-user entries of the settings file.

#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

namespace QuorixPC {

// The tunnel part of a box entry of the cloud's device list.
struct M2mInfo {
    QString sid;
    QString domain;
    QString sn;
    QString tag;
    int state = 0;
    double create_at = 0;
    double update_at = 0;
};

// One box bound to the account.
struct DevInfo {
    bool admin = false;
    QString sn;
    QString mac;
    QString name;
    QString brand;
    QString product;
    QString model;
    int max_users = 0;
    QString version;
    int verno = 0;
    QString build;
    QString addr;
    QString lanip;
    int capacity = 0;
    int available = 0;
    double create_at = 0;
    double update_at = 0;
    double access_at = 0;
    double online_at = 0;
    double offline_at = 0;
    M2mInfo m2m;
};

// The signed-in session. Its live instance is g_config.sessionInfo.
struct SessionInfo {
    QString ip;
    QString port;
    QString token;
    QString refreshToken;
    int expiresIn = 0;
    QString uid;
    QString userName;
    QString nickName;
    QString invitor;
    QString uuid;
    double createAt = 0;
    double updateAt = 0;
    double loginAt = 0;
    bool isAdmin = false;
    DevInfo device;
    bool isLogin = false;
};

// One saved user and box pair. Two entries are the same entry when user name and box serial match.
struct UserConfig {
    QString userName;
    QString uid;
    QString refreshToken;
    QString session;
    bool joinPlan = true;
    M2mInfo device;  // only sid, domain and sn are persisted
    int bakMaxSize = 0;
    QStringList fileExtList;
    bool overwriting = true;
    bool isContinue = false;

    bool operator==(const UserConfig &other) const
    {
        return userName == other.userName && device.sn == other.device.sn;
    }
    bool operator!=(const UserConfig &other) const { return !(*this == other); }
};

// One backup client known to the box; "all" stands for every client.
struct UuidnameInfo {
    UuidnameInfo() = default;
    UuidnameInfo(const QString &uuid_, const QString &displayName_, bool flag_)
        : uuid(uuid_), displayName(displayName_), flag(flag_) {}

    QString uuid;
    QString client;
    QString displayName;
    bool flag = false;
};
using UuidnameInfoList = QList<UuidnameInfo>;

}  // namespace QuorixPC

Q_DECLARE_METATYPE(QuorixPC::DevInfo)
Q_DECLARE_METATYPE(QuorixPC::UuidnameInfoList)
