#pragma once

#include "ListRecords.h"
#include "SDragableShadowWidget.h"

#include <QVariant>

class QHBoxLayout;
class QLabel;
class QListWidget;
class QVBoxLayout;
class SPushButton;

// The list "重置保险箱密码" of the client safeboxes of the box's users, from which the user picks
// the one whose PIN to reset. exec() is 1 once a row's "重置" was pressed, 0 when closed.
class ClientSafeboxDlg : public SDragableShadowWidget
{
    Q_OBJECT

public:
    explicit ClientSafeboxDlg(QWidget *parent);

    // One row per record, in list order.
    void setSafeboxList(const QuorixPC::ClientSafeboxList &list);
    QuorixPC::ClientSafeboxInfo selectedSafebox() const { return m_selected; }
    QListWidget *listWidget() const { return m_list; }

public slots:
    void OnDpiChangedSlot();
    void OnResetSlot(QVariant info);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QuorixPC::ClientSafeboxInfo m_selected;
    QWidget *m_titleBar = nullptr;
    QLabel *m_titleLabel = nullptr;
    SPushButton *m_closeButton = nullptr;
    QListWidget *m_list = nullptr;
    QLabel *m_hintLabel = nullptr;
};
