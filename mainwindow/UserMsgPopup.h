#pragma once

#include "SDragableShadowWidget.h"
#include "SessionRecords.h"

#include <QList>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <functional>

class MainWidget;
class QLabel;
class QPushButton;
class QTimer;

// The account pop-up under the title bar's avatar: who and where the user is (box, this computer,
// user, role) and the account menu (switch box, users, options, about, help, deregister, log out).
// It is a parentless top-level window that closes itself once the mouse is neither over it nor
// over the avatar, and at once when the main window moves or is resized.
class UserMsgPopup : public SDragableShadowWidget
{
    Q_OBJECT
public:
    // titleBar: the title bar that owns the pop-up; it provides the avatar's hot flag and takes the
    // avatar and box name the information threads fetch.
    UserMsgPopup(QObject *titleBar, MainWidget *mainWidget);
    ~UserMsgPopup() override;

    void showAt(QPoint globalTopLeft);
    void updateDpi(double s);
    void setUpdateNotice(bool pending, const QString &version);
    void updateDeregisterButton();
    void setThisPcName(const QString &name);

    // The labels the title bar writes directly.
    QLabel *serverValue() const { return m_serverValue; }
    QLabel *thisPcValue() const { return m_thisPcValue; }
    QLabel *userValue() const { return m_userValue; }
    QLabel *roleValue() const { return m_roleValue; }
    QLabel *redDot() const { return m_redDot; }
    bool isInside() const { return m_inside; }
    bool isUpdatePending() const { return m_updatePending; }
    qint64 lastRefresh() const { return m_lastRefresh; }
    const QList<QuorixPC::DevInfo> &devices() const { return m_devices; }
    QTimer *hideCheckTimer() const { return m_hideCheckTimer; }
    QTimer *leaveTimer() const { return m_leaveTimer; }
    // The wall clock in milliseconds since the epoch; tests put their own in.
    void setClock(std::function<qint64()> clock) { m_clock = std::move(clock); }

signals:
    void OnDeleteOwnSignal(QString serverName);
    // Each opening that starts the information threads (at most once per 10 s).
    void informationRefreshStarted();

public slots:
    void OnMyClientBtnClickedSlot();
    void OnUsersBtnClickedSlot();
    void OnOptionBtnBtnClickedSlot();
    void OnAboutBtnBtnClickedSlot();
    void OnHelpBtnBtnClickedSlot();
    void OnDeleteOwnSlot();
    void OnDeviceIDModifySlot(QString name);
    void OnQueryHostNameSlot(QVariant record);
    void OnQuerHostNameErrorSlot(int code, QString message);
    void onMyQuit();

protected:
    void mouseMoveEvent(QMouseEvent *event) override;
    void enterEvent(QEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void buildContent();
    void elideValueLabels();
    bool loadDevices();
    bool titleAvatarHot() const;
    void logOut();

    QList<QuorixPC::DevInfo> m_devices;
    qint64 m_lastRefresh = 0;
    bool m_updatePending = false;
    QString m_pendingVersion;
    QLabel *m_serverCaption = nullptr;
    QLabel *m_serverValue = nullptr;
    QLabel *m_thisPcCaption = nullptr;
    QLabel *m_thisPcValue = nullptr;
    QLabel *m_userCaption = nullptr;
    QLabel *m_userValue = nullptr;
    QLabel *m_roleCaption = nullptr;
    QLabel *m_roleValue = nullptr;
    MainWidget *m_mainWidget = nullptr;
    QPointer<QObject> m_titleBar;
    QPushButton *m_myDevicesButton = nullptr;
    QPushButton *m_usersButton = nullptr;
    QPushButton *m_optionsButton = nullptr;
    QPushButton *m_aboutButton = nullptr;
    QPushButton *m_helpButton = nullptr;
    QPushButton *m_logoutButton = nullptr;
    QPushButton *m_deregisterButton = nullptr;
    QLabel *m_redDot = nullptr;
    bool m_inside = false;
    QTimer *m_hideCheckTimer = nullptr;
    QTimer *m_leaveTimer = nullptr;
    std::function<qint64()> m_clock;
};
