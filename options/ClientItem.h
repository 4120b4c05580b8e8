#pragma once

#include "ListRecords.h"

#include <QVariant>
#include <QWidget>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

// One client safebox in the reset list: the device's icon, its name, its initial account (masked)
// and the button that picks it.
class ClientItem : public QWidget
{
    Q_OBJECT

public:
    ClientItem(QWidget *parent, QuorixPC::ClientSafeboxInfo info);

    const QuorixPC::ClientSafeboxInfo &info() const { return m_info; }
    // The icon's resource, by the client's type.
    QString iconPath() const;

signals:
    // A QuorixPC::ClientSafeboxInfo.
    void OnResetSignal(QVariant info);

public slots:
    void OnDpiChangedSlot();
    void OnResetBtnClicked();

private:
    QuorixPC::ClientSafeboxInfo m_info;
    QLabel *m_iconLabel = nullptr;
    QLabel *m_nameLabel = nullptr;
    QLabel *m_accountLabel = nullptr;
    QPushButton *m_resetButton = nullptr;
    QHBoxLayout *m_rowLayout = nullptr;
    QVBoxLayout *m_textColumn = nullptr;
};
