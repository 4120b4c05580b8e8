#pragma once

#include "SessionRecords.h"

#include <QVariant>
#include <QWidget>

class QLabel;
class QPushButton;

// One box of the device list: its picture and name, two tip lines for progress and failures, and
// the button that chooses it.
class DevItem : public QWidget
{
    Q_OBJECT

public:
    DevItem(QWidget *parent, const QuorixPC::DevInfo &device, int mode);

    void setStatusText(const QString &text);
    // The outcome of a connection attempt on this row: a failure's message, then what to do
    // about it, "请稍后重试" when nothing else is known.
    void showResult(bool ok, const QString &message, const QString &whatToDo = QString());
    // The row of the box in use (switch mode).
    void setCurrent(bool current);

    const QuorixPC::DevInfo &device() const { return m_devInfo; }
    QPushButton *useButton() const { return m_pUseBtn; }
    QString firstTip() const;
    QString secondTip() const;

signals:
    void touse(QVariant device);

public slots:
    void OnToUse();
    void RetranslateUi();
    void OnDipChanged();

private:
    QLabel *m_pTipLabel1 = nullptr;
    QLabel *m_pTipLabel2 = nullptr;
    QLabel *m_pNameLabel = nullptr;
    QPushButton *m_pUseBtn = nullptr;
    QLabel *m_pPicLabel = nullptr;
    QuorixPC::DevInfo m_devInfo;
    QVariant m_devVariant;
    qint8 m_nUseMode = 1;
};
