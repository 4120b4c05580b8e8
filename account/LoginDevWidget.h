#pragma once

#include "SDragableShadowWidget.h"
#include "SessionRecords.h"

#include <QList>
#include <QVariant>

class DevItem;
class LoginHost;
class QLabel;
class QListWidget;
class QPushButton;
class SPushButton;

// The modal list of the account's boxes. Choosing one runs the device connection sequence:
// tunnel, device login, access password, backup-client record, then the box becomes the user's
// current box and the dialog is accepted. Opened after sign-in (LoginUse) and from the account
// pop-up to switch boxes (ChangeUse).
class LoginDevWidget : public SDragableShadowWidget
{
    Q_OBJECT

public:
    enum Mode { LoginUse = 1, ChangeUse = 2 };

    LoginDevWidget(QWidget *parent, QList<QuorixPC::DevInfo> devices, int mode, LoginHost *mainWidget);
    ~LoginDevWidget() override;

    // The tunnel already points at this box: choosing it skips the tunnel step.
    void setConnectedTunnel(const QuorixPC::M2mInfo &tunnel);
    // The box this dialog last opened the tunnel to.
    const QuorixPC::DevInfo &connectedDevice() const { return m_curDevInfo; }
    bool isConnecting() const { return m_bConnecting; }
    QList<DevItem *> rows() const;
    void reloadDevices();

public slots:
    void OnToUse(QVariant device);
    void OnDpiResize();
    void OnJoinOtherBtnClickedSlot();
    void OnForceCloseSlot();
    void reject() override;

signals:
    void m2mconnected(int state);

protected:
    void paintEvent(QPaintEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    // Rows the list shows whole before it scrolls.
    static constexpr int kRowsInSight = 2;

    void setConnecting(bool busy);
    void buildRows();
    // False when the box has an access password and it was not given.
    bool checkAccessPassword(DevItem *row);
    // What closing does besides closing: false while a sequence runs; sends the tunnel back to
    // the box in use after a failed switch.
    bool mayClose();

    QuorixPC::DevInfo m_curDevInfo;
    bool m_bRestoreTunnel = false;
    QList<QuorixPC::DevInfo> m_devList;
    QLabel *m_pTitleLabel = nullptr;
    SPushButton *m_pCloseBtn = nullptr;
    QWidget *m_pTitleWidget = nullptr;
    QListWidget *m_pDevListWidget = nullptr;
    QPushButton *m_pJoinOtherBtn = nullptr;
    DevItem *m_pCurrentItem = nullptr;
    qint8 m_nUseMode = LoginUse;
    bool m_bConnecting = false;
    LoginHost *m_pMainWidget = nullptr;
    bool m_bForceClosed = false;
};
