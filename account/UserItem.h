#pragma once

#include "HoverOutlineRow.h"
#include "ListRecords.h"

#include <QByteArray>
#include <QString>

class QLabel;
class QPushButton;

// One row of the member list: avatar, name, role and, for the signed-in user's own row,
// "当前使用". An administrator of the box can open a member who is not an administrator, with the
// ">" button or a click anywhere on the row. The list fetches the avatar and hands it over with
// onGetUserAvaterOver(); until then the row shows the default head.
class UserItem : public HoverOutlineRow
{
    Q_OBJECT
public:
    UserItem(QWidget *parent, const QuorixPC::ServerUserInfo &info);

    // The rows' look, given once to the list that holds them: a style sheet of each row's own
    // would be parsed and applied again for every one of a box's hundreds of members.
    static const QString &styleSheetRules();

    const QuorixPC::ServerUserInfo &info() const { return m_info; }
    // Whether a click opens the member (an administrator looking at a non-administrator).
    bool opensMember() const;

signals:
    void rightbtnclicked(QString uid, QString userName, bool isDeleted);

public slots:
    void OnDpiChangedSlot();
    void onGetUserAvaterOver(QByteArray picture);
    void onRightBtnSlot();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QuorixPC::ServerUserInfo m_info;
    QLabel *m_avatarLabel = nullptr;
    QLabel *m_avatarFrame = nullptr;
    QLabel *m_nameLabel = nullptr;
    QLabel *m_roleLabel = nullptr;
    QLabel *m_currentLabel = nullptr;
    QPushButton *m_openButton = nullptr;
};
