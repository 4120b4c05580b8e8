#pragma once

#include "SDragableShadowWidget.h"

#include <QString>

class QLabel;
class QPushButton;
class SPushButton;

// The account check of the PIN reset: which account must be signed in, and after a mismatch the
// offer to try again. exec() is 1 for the left button ("验证" or "重试"), 0 for "取消" or close.
class ResetSafeBoxPinAlertBox : public SDragableShadowWidget
{
    Q_OBJECT

public:
    explicit ResetSafeBoxPinAlertBox(QWidget *parent);

    // account: already masked. failed: the signed-in account was not the initial one.
    void setTexts(const QString &message, const QString &account, bool failed);
    QString iconPath() const { return m_iconPath; }

public slots:
    void OnDpiChangeSlots();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void applyIcon();

    QString m_iconPath;
    QWidget *m_titleBar = nullptr;
    QLabel *m_titleLabel = nullptr;
    SPushButton *m_closeButton = nullptr;
    QLabel *m_iconLabel = nullptr;
    QLabel *m_messageLabel = nullptr;
    QLabel *m_accountLabel = nullptr;
    QPushButton *m_okButton = nullptr;
    QPushButton *m_cancelButton = nullptr;
};
