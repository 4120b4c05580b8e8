#pragma once

#include "HoverOutlineRow.h"
#include "ListRecords.h"

#include <QByteArray>
#include <QFont>
#include <QImage>
#include <QPixmap>
#include <QString>

class QPushButton;

// One row of the member list: avatar, name, role and, for the signed-in user's own row,
// "当前使用". An administrator of the box can open a member who is not an administrator, with the
// ">" button or a click anywhere on the row. The list fetches the avatar and hands it over with
// setAvatar() (or its bytes with onGetUserAvaterOver()); until then the row shows the default head.
//
// A box can have hundreds of members, so the row paints its picture and texts itself instead of
// holding a widget for each: only the ">" button is a widget of its own.
class UserItem : public HoverOutlineRow
{
    Q_OBJECT
public:
    UserItem(QWidget *parent, const QuorixPC::ServerUserInfo &info);

    const QuorixPC::ServerUserInfo &info() const { return m_info; }
    // Whether a click opens the member (an administrator looking at a non-administrator).
    bool opensMember() const;

    // What the row shows: the name as it fits, the role, "当前使用" on the signed-in user's own
    // row (empty elsewhere) and the avatar picture before it is scaled into its circle.
    QString shownName() const { return m_shownName; }
    QString roleText() const { return m_roleText; }
    QString currentText() const { return m_currentText; }
    QPixmap avatar() const { return m_avatar; }
    // A null picture leaves the one shown.
    void setAvatar(const QImage &picture);

signals:
    void rightbtnclicked(QString uid, QString userName, bool isDeleted);

public slots:
    void OnDpiChangedSlot();
    void onGetUserAvaterOver(QByteArray picture);
    void onRightBtnSlot();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void placeOpenButton();

    QuorixPC::ServerUserInfo m_info;
    QPushButton *m_openButton = nullptr;
    QPixmap m_avatar;
    QPixmap m_scaledAvatar; // m_avatar at the avatar's size, made on first paint
    QString m_shownName;
    QString m_roleText;
    QString m_currentText;
    QFont m_nameFont;
    QFont m_smallFont;
};
