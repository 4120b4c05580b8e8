#pragma once

#include "ListRecords.h"
#include "SDragableShadowWidget.h"

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QString>
#include <QStringList>
#include <QVariant>

class DeviceItem;
class MemberItemPanel;
class QLabel;
class QListWidget;
class QPushButton;
class QTimer;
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
    // The member rows in list order; a row whose widget is not made yet is null (see
    // allRowsMade()).
    QList<UserItem *> userRows() const;
    // Whether every member's row widget exists: the rows that show are made with the list, the
    // rest a few at a time from the event loop or as soon as a scroll brings them into view.
    bool allRowsMade() const { return m_rowsMade == m_members.size(); }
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
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    // The checked clients' uuids in list order, never this client's; sets isShift and tells
    // whether this client was among the checked ones.
    QStringList collectCheckedClients(bool *ownChecked);
    void deregister(const QStringList &uuids);
    void startClientDeletion(const QString &cmd, const QStringList &uuids, bool thenRemoveInCloud);
    int ask(const QString &title, const QString &text);
    // Makes the row widgets up to (not including) row `end`.
    void makeRowsUpTo(int end);
    void makeNextRows();
    void makeRowsInView();
    // A member row's height and the spacing between two rows, at the current scale.
    static int rowPitch();
    int rowsPerView() const;
    void avatarArrived(const QString &memberUid, const QImage &picture);

    QWidget *m_titleBand = nullptr;
    QLabel *m_titleLabel = nullptr;
    SPushButton *m_closeButton = nullptr;
    QListWidget *m_userList = nullptr;
    MemberItemPanel *m_memberPanel = nullptr;
    QPushButton *m_inviteButton = nullptr;
    QListWidget *m_deviceList = nullptr;
    QLabel *m_hintLabel = nullptr;
    QPushButton *m_deregisterButton = nullptr;
    QPushButton *m_deleteButton = nullptr;
    // The members in list order (administrators first); rows [0, m_rowsMade) have their widget.
    QuorixPC::ServerUserList m_members;
    int m_rowsMade = 0;
    QTimer *m_rowTimer = nullptr;
    // The rest of the rows are made once the list has painted those in view.
    bool m_restAfterPaint = false;
    // Row of each member by uid, and avatars that arrived before their row was made.
    QHash<QString, int> m_rowOfMember;
    QHash<QString, QImage> m_earlyAvatars;
    QString userName;
    QString uid;
    bool m_isShift = false;
    bool isDelete = false;
};
