#pragma once
// What the account tests share: the box and cloud double with the client's session pointed at a
// signed-in member, and a watcher (built on the tests' shared one) that answers the modal boxes
// the dialogs open.

#include "../support/ModalScript.h"
#include "GlobalConfig.h"

#include <boxsim/BoxSim.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QDir>
#include <QTest>
#include <QWidget>

namespace accountkit {

using testkit::Message;

// Answers every message box: records its title and text as shown, then presses "确认" or, when
// told so, closes it with the title bar's button. Other modal dialogs go to `onDialog` (closed
// when unset).
class ModalWatcher : public testkit::ModalScript
{
public:
    ModalWatcher() { keepLineBreaks = true; }
    QStringList &dialogs = dialogsSeen;
};

// Points the client's session at the double for one signed-in account on the default box.
inline void useSession(boxsim::BoxSim &sim, const std::string &account, const QString &uuid, bool admin)
{
    const boxsim::SimSession s = sim.signIn(account, uuid.toStdString());
    testkit::useSession(sim, s, uuid, QString::fromStdString(s.uid));
    QuorixPC::SessionInfo &info = g_config.sessionInfo;
    info.isAdmin = admin;
    g_config.currentUser = QuorixPC::UserConfig();
    g_config.currentUser.uid = info.uid;
    g_config.currentUser.device.sn = info.device.sn;
}

using testkit::pointAtCloud;

inline int countRoute(const boxsim::BoxSim &sim, const std::string &route)
{
    int n = 0;
    for (const auto &r : sim.requests())
        n += r.route == route ? 1 : 0;
    return n;
}

inline boxsim::RequestRecord lastRoute(const boxsim::BoxSim &sim, const std::string &route)
{
    const auto all = sim.requests();
    for (auto it = all.rbegin(); it != all.rend(); ++it)
        if (it->route == route)
            return *it;
    return {};
}

// Grabs a widget at the current scale into the build's screenshot folder.
inline void screenshot(QWidget *w, const QString &name)
{
    QDir().mkpath(QStringLiteral(ACCOUNT_SCREENSHOT_DIR));
    w->grab().save(QStringLiteral(ACCOUNT_SCREENSHOT_DIR "/") + name);
}

} // namespace accountkit
