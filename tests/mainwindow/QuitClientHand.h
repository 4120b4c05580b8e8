#pragma once
// What the quit tests share about the real program they start (quit_client): the lines it writes
// on its standard error, the clock those lines are stamped with, and the settings of a client that
// signed in before, which it starts from.
#include "GlobalConfig.h"
#include "GlobalReqMgrTools.h"
#include "SigninPeers.h"

#include <QByteArray>
#include <QList>
#include <QtTest>

#include <ctime>

namespace quithand {

// The clock quit_client stamps its lines with, so that a test measures to the same clock.
inline long long monotonicNs()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000000000LL + now.tv_nsec;
}

// The child's lines of one kind ("quit-at 123" -> "123"). A kind is a whole word: "held" does not
// take the lines of "held-after-click".
inline QList<QByteArray> said(const QByteArray &errors, const QByteArray &what)
{
    QList<QByteArray> found;
    const QByteArray prefix = "QUIT-CLIENT " + what;
    for (const QByteArray &line : errors.split('\n'))
        if (line.startsWith(prefix) && (line.size() == prefix.size() || line.at(prefix.size()) == ' '))
            found << line.mid(prefix.size()).trimmed();
    return found;
}

// What a client that signed in before keeps in its settings: alice's session and the box.
inline void saveSignedInSession(SigninPeers &peers, const QString &uuid)
{
    const boxsim::SimSession saved = peers.box().signIn("alice", uuid.toStdString());
    g_config.sessionInfo.uuid = uuid;
    g_config.sessionInfo.token = QString::fromStdString(saved.accessToken);
    g_config.sessionInfo.refreshToken = QString::fromStdString(saved.refreshToken);
    QList<QuorixPC::DevInfo> devices;
    QString message;
    QVERIFY2(GlobalReqMgrTools::instance()->getDeviceList(devices, message), qPrintable(message));
    for (const QuorixPC::DevInfo &d : devices)
        if (d.sn == peers.serial())
            g_config.currentUser.device = d.m2m;
    g_config.currentUser.device.sn = peers.serial();
    g_config.currentUser.uid = QString::fromStdString(saved.uid);
    g_config.currentUser.userName = QStringLiteral("alice");
    g_config.currentUser.session = g_config.sessionInfo.token;
    g_config.currentUser.refreshToken = g_config.sessionInfo.refreshToken;
    g_config.isFirstUse = false;
    g_config.isFirstUseMini = false;
    g_config.saveCurrentUser();
    g_config.lastUser = g_config.currentUser.userName;
    g_config.lastSN = g_config.currentUser.device.sn;
    QVERIFY(g_config.save());
}

}  // namespace quithand
