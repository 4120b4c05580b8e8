#pragma once

#include "SDragableShadowWidget.h"

#include <QString>

class QCheckBox;
class QLabel;
class QPushButton;
class SPushButton;

// Asks the user to confirm leaving the box in use for good ("注销"), and whether this client's
// backed-up data on the box goes too. It sends nothing: the caller acts on exec() and
// isDeleteData().
class LogoutDialog : public SDragableShadowWidget
{
    Q_OBJECT

public:
    LogoutDialog(QWidget *parent, const QString &serverName);

    // 1 when the data is to be deleted; read after exec() returned 1.
    int isDeleteData() const { return m_nDeleteData; }
    QCheckBox *deleteDataBox() const { return m_pDeleteDataBox; }

public slots:
    void OnOkBtnClickedSlot();
    void OnDpiChangedSlot();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QWidget *m_pTitleWidget = nullptr;
    QLabel *m_pTitleLabel = nullptr;
    SPushButton *m_pCloseBtn = nullptr;
    QPushButton *m_pOkBtn = nullptr;
    QPushButton *m_pCancelBtn = nullptr;
    QCheckBox *m_pDeleteDataBox = nullptr;
    QLabel *m_pTipLabel = nullptr;
    QLabel *m_pIconLabel = nullptr;
    QString m_sServerName;
    QString m_sCheckBoxQss1x;
    QString m_sCheckBoxQss2x;
    int m_nDeleteData = 1;
};
