#pragma once

#include "SDragableShadowWidget.h"

class QLabel;
class QPushButton;
class SPushButton;

// The question "确定登出吗？" between the account pop-up's log-out entry and the log-out itself.
// Accepted only through its "登出" button.
class UnBindWidget : public SDragableShadowWidget
{
    Q_OBJECT

public:
    explicit UnBindWidget(QWidget *parent);

    QPushButton *logoutButton() const { return m_logoutButton; }

public slots:
    void OnDpiChangeSlot();

protected:
    void enterEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QWidget *m_headingBand = nullptr;
    QLabel *m_title = nullptr;
    SPushButton *m_closeButton = nullptr;
    QLabel *m_icon = nullptr;
    QLabel *m_question = nullptr;
    QLabel *m_note = nullptr;
    QPushButton *m_logoutButton = nullptr;
    QPushButton *m_cancelButton = nullptr;
};
