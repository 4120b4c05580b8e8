#pragma once

#include "HoverOutlineRow.h"
#include "ListRecords.h"

#include <QString>

class QCheckBox;
class QLabel;

// One row of a member's client list: the client's kind, its name and a check box. A press
// anywhere on the row toggles the check box.
class DeviceItem : public HoverOutlineRow
{
    Q_OBJECT
public:
    DeviceItem(QWidget *parent, const QuorixPC::UserDeviceInfo &info);

    bool isChecked() const;
    QString uuid() const { return m_info.uuid; }
    const QuorixPC::UserDeviceInfo &info() const { return m_info; }
    QCheckBox *checkBox() const { return m_checkBox; }

signals:
    void OnItemCheckChanged(bool checked);

public slots:
    void OnDpiChangedSlot();
    void OnCheckBoxStateChangedSlot(int state);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QuorixPC::UserDeviceInfo m_info;
    QLabel *m_iconLabel = nullptr;
    QLabel *m_nameLabel = nullptr;
    QCheckBox *m_checkBox = nullptr;
};
