#pragma once
// What the options and safebox tests share: the box and cloud double with the client's session
// pointed at it and a main window that keeps a login window; the dialog watcher comes from the
// tests' support folder.

#include "../support/ModalScript.h"
#include "GlobalConfig.h"
#include "LoginHost.h"
#include "LoginWidget.h"
#include "SmbiosReader.h"

#include <boxsim/BoxSim.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <memory>

namespace optionskit {

using testkit::click;
using testkit::Message;
using testkit::ModalScript;
using testkit::pointAtCloud;
using testkit::type;

// The main window as the dialogs see it: a plain window that keeps a login window.
class TestMainWindow : public QWidget, public LoginHost
{
public:
    explicit TestMainWindow(const QString &firmwareFolder)
    {
        QDir().mkpath(firmwareFolder);
        m_login = std::make_unique<LoginWidget>(nullptr, this,
                                                SmbiosReader(firmwareFolder, firmwareFolder + "/machine-id"));
    }
    bool isOnline() const override { return true; }
    bool isQuitting() const override { return false; }
    void showCode2Widget(const QString &) override {}
    void OnStartAppUpdateCheck() override {}
    void MouseReleaseSlot() override {}
    void showWidgetFromLogin() override {}
    QWidget *getLoginWidget() const override { return m_login.get(); }

private:
    std::unique_ptr<LoginWidget> m_login;
};

using testkit::useSession;

inline QString screenshotPath(const QString &name)
{
    QDir().mkpath(QStringLiteral(OPTIONS_SCREENSHOT_DIR));
    return QStringLiteral(OPTIONS_SCREENSHOT_DIR "/") + name;
}

} // namespace optionskit
