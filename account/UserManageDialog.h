#pragma once

#include "SDragableShadowWidget.h"

#include <QString>
#include <QStringList>
#include <QVariant>

class DeviceItem;
class QLabel;
class QListWidget;
class QPushButton;
class SPushButton;
class UserItem;

// The members of the box in use, administrators first. An administrator opens a member who is
// not one to see that member's clients, deletes the data of the checked clients on the box, or
// deregisters the member (box first, then the cloud), and invites new members. Nothing is kept
// between openings: every opening fetches the list again.
class UserManageDialog : public SDragableShadowWidget
{
    Q_OBJECT
public:
    explicit UserManageDialog(QWidget *parent);

    QListWidget *memberList() const { return m_userList; }
    QListWidget *clientList() const { return m_deviceList; }
    QList<UserItem *> userRows() const;
    QList<DeviceItem *> deviceRows() const;
    bool isShift() const { return m_isShift; }

public slots:
    void OnDipChangedSlot();
    void OnInviteBtnClickedSlot();
    void onUpDateUserListOver(QVariant list);
    void onUpDateUserListError(int code, QString message);
    void onRightClicked(QString uid, QString name, bool isDeleted);
    void onGetUserDevices(QVariant list);
    void onGetUserDeviceError(QString message);
    void onDelUserDev();
    void onDelData();
    void onDelUserDevOver();
    void onDelUserDevError(int code, QString message);
    void onDelUserDevOver2();
    void onDelUserDevError2(int code, QString message);
    void OnOnlyDelDevOver();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    // The checked clients' uuids in list order, never this client's; sets isShift and tells
    // whether this client was among the checked ones.
    QStringList collectCheckedClients(bool *ownChecked);
    void deregister(const QStringList &uuids);
    void startClientDeletion(const QString &cmd, const QStringList &uuids, bool thenRemoveInCloud);
    int ask(const QString &title, const QString &text);

    QWidget *m_titleBand = nullptr;
    QLabel *m_titleLabel = nullptr;
    SPushButton *m_closeButton = nullptr;
    QListWidget *m_userList = nullptr;
    QPushButton *m_inviteButton = nullptr;
    QListWidget *m_deviceList = nullptr;
    QLabel *m_hintLabel = nullptr;
    QPushButton *m_deregisterButton = nullptr;
    QPushButton *m_deleteButton = nullptr;
    QString userName;
    QString uid;
    bool m_isShift = false;
    bool isDelete = false;
};
