#pragma once
// What the login window keeps once the box has taken the client, for tests that bring a session
// up by its steps themselves.

#include "GlobalConfig.h"

#include <QString>

// The session's box and the signed-in user's record, as the login window keeps them once the box
// has taken the client.
inline void noteSignedInBox(const QString &account, const QuorixPC::DevInfo &box)
{
    QuorixPC::SessionInfo &s = g_config.sessionInfo;
    s.device = box;
    s.isLogin = true;
    QuorixPC::UserConfig &user = g_config.currentUser;
    user.userName = account;
    user.uid = s.uid;
    user.session = s.token;
    user.refreshToken = s.refreshToken;
    user.device.sn = box.sn;
    user.device.sid = box.m2m.sid;
    user.device.domain = box.m2m.domain;
}
