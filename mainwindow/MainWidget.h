#pragma once

#include "LoginHost.h"

#include <QWidget>

class LoginWidget;

// The client's main window. For now it is the frameless window that start-up builds and shows,
// with the process-wide wiring that lives in its constructor and destructor: settings, the debug
// log, the start-with-the-session entry, the network state and the display scale.
class MainWidget : public QWidget, public LoginHost
{
    Q_OBJECT
public:
    explicit MainWidget(QWidget *parent = nullptr);
    ~MainWidget() override;

    // The login window, built with the main window and kept for the life of the process.
    QWidget *getLoginWidget() const;
    // The first show after start-up: stays hidden when started with "hide".
    void showFirstLogin();

    static void MessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message);
    static void installMessageHandler(bool on);
    // The logical DPI ratio snapped to 1, 1.25, 1.5, 1.75 or 2.
    static double snapDpiScale(double ratio);

    // What the login window asks of the main window.
    bool isOnline() const override;
    bool isQuitting() const override;
    void showCode2Widget(const QString &url) override;
    void OnStartAppUpdateCheck() override;
    void MouseReleaseSlot() override;
    void showWidgetFromLogin() override;

signals:
    void delayappupdate();

public slots:
    void messageReceived(const QString &message);
    void OnNetWorkStatusChanged(bool online);

private:
    void initDpiScale();
    void raiseWindow();

    double m_dpiScale = 1.0;
    bool m_netStatus = true;
    LoginWidget *m_loginWidget = nullptr;
};
