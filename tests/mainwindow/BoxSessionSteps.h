#pragma once
// What the login window does once the user has picked the box: the cloud's tokens, the device
// list, the tunnel, the box login and the backup client record, saved as the login window saves
// them. The main window's road tests start their sessions with it and hand over themselves.

#include "GlobalConfig.h"
#include "GlobalReqMgrTools.h"
#include "SignedInBox.h"
#include "SigninPeers.h"

#include <QString>

#include <string>

// Empty when every step worked, else the step that failed and why. `session` receives the
// cloud's sign-in when given.
inline QString takeBoxSession(SigninPeers &peers, const char *account, const char *client,
                              boxsim::SimSession *session = nullptr)
{
    const boxsim::SimSession signedIn = peers.box().signIn(account, client);
    if (session)
        *session = signedIn;
    QuorixPC::SessionInfo &s = g_config.sessionInfo;
    s.token = QString::fromStdString(signedIn.accessToken);
    s.refreshToken = QString::fromStdString(signedIn.refreshToken);
    s.uuid = QString::fromLatin1(client);
    GlobalReqMgrTools *tools = GlobalReqMgrTools::instance();
    QList<QuorixPC::DevInfo> devices;
    QString message;
    if (!tools->getDeviceList(devices, message))
        return QStringLiteral("device list: ") + message;
    const QuorixPC::DevInfo box = devices.value(0);
    if (!tools->m2mConnect(box.m2m.sid, box.m2m.domain))
        return QStringLiteral("tunnel to the box");
    s.ip = QStringLiteral("127.0.0.1");
    s.port = QString::number(peers.localPort());
    if (!tools->loginDevice(message))
        return QStringLiteral("box login: ") + message;
    if (!tools->checkBackupClient(message))
        return QStringLiteral("backup client: ") + message;
    noteSignedInBox(QString::fromLatin1(account), box);
    g_config.saveCurrentUser();
    if (!g_config.save())
        return QStringLiteral("settings not saved");
    return QString();
}
