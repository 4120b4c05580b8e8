#pragma once
// What the signed-in window tests do to the whole client as a person would: start the main window
// on settings that do or do not show the first-use guide, press 登录 at the login window, log out
// from the account pop-up.

#include "GlobalConfig.h"
#include "LoginWidget.h"
#include "MainWidget.h"
#include "ModalDialogDriver.h"

#include <QCheckBox>
#include <QPushButton>
#include <QTest>

#include <memory>

// The main window as the client starts it, online. The guide's flags are set around the
// constructor because it reads the settings into them.
inline std::unique_ptr<MainWidget> startMainWindow(bool firstUse)
{
    g_config.isFirstUse = firstUse;
    g_config.isFirstUseMini = false;
    auto window = std::make_unique<MainWidget>();
    g_config.isFirstUse = firstUse;
    g_config.isFirstUseMini = false;
    window->OnNetWorkStatusChanged(true);
    return window;
}

// The main window as the client starts it for a user who has used it before and keeps it in the
// tray, before the sign-in, online.
inline std::unique_ptr<MainWidget> startSignedOutMainWindow()
{
    g_config.isFirstUse = false;
    g_config.isShowTray = true;
    g_config.isFirstUseMini = false;
    g_config.isLoggedIn = false;
    g_config.startHidden = false;
    g_config.showMode = 0;
    auto window = std::make_unique<MainWidget>();
    g_config.isFirstUse = false;
    g_config.isFirstUseMini = false;
    g_config.isShowTray = true;
    window->OnNetWorkStatusChanged(true);
    g_config.isOnline = true;
    return window;
}

// The agreement ticked where it is not yet, then 登录.
inline void pressLogin(LoginWidget *login)
{
    if (auto *agree = login->findChild<QCheckBox *>(QStringLiteral("agreeBox")); agree && !agree->isChecked())
        QTest::mouseClick(agree, Qt::LeftButton, Qt::NoModifier, QPoint(4, agree->height() / 2));
    QTest::mouseClick(login->loginButtonWidget(), Qt::LeftButton);
}

// The log-out as the account pop-up starts it, its question answered 登出; true once the login
// window is back within `timeoutMs`.
inline bool logOutAnsweringYes(MainWidget *window, int timeoutMs = 60000)
{
    ModalDialogDriver::whenModal([](QWidget *modal) {
        if (auto *logout = modal->findChild<QPushButton *>(QStringLiteral("logout")))
            QTest::mouseClick(logout, Qt::LeftButton);
    });
    window->onUnBind();
    return QTest::qWaitFor([window] { return window->getLoginWidget()->isVisible(); }, timeoutMs);
}
