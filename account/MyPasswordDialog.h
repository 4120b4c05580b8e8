#pragma once

#include "SDragableShadowWidget.h"

#include <QList>
#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class SPushButton;

// Six one-character boxes for an invitation code (letters and digits; the box is joined through
// the cloud and the joined page names it) or a box's access password (six digits, verified
// against the cloud with the box's salt). exec() gives 1 when joined or verified.
class MyPasswordDialog : public SDragableShadowWidget
{
    Q_OBJECT

public:
    enum Mode { InvitationCode = 1, AccessPassword = 2 };

    MyPasswordDialog(QWidget *parent, int mode, const QString &sn);
    ~MyPasswordDialog() override;

    void setSalt(const QString &salt);
    void showAndFocus();

    // For tests and the windows that look at the state.
    QList<QLineEdit *> boxes() const { return m_editList; }
    QString errorText() const;
    QPushButton *okButton() const { return m_pOkBtn; }
    int currentPage() const;
    QString serverName() const { return m_sServerName; }

public slots:
    void OnOkBtnClickedSlot();
    void OnPassEditSlot(const QString &text);
    void OnDpiChanged();
    void reject() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    bool isJoined() const;
    void joinWithCode(const QString &code);
    void verifyPassword(const QString &pin);

    QWidget *m_pTitleWidget = nullptr;
    QLabel *m_pTitleLabel = nullptr;
    SPushButton *m_pCloseBtn = nullptr;
    QStackedWidget *m_pStackedWidget = nullptr;
    QWidget *m_pInputPage = nullptr;
    QLabel *m_pHintLabel = nullptr;
    QLabel *m_pErrorLabel = nullptr;
    QLabel *m_pHeadLabel = nullptr;
    QPushButton *m_pOkBtn = nullptr;
    QList<QLineEdit *> m_editList;
    bool m_bBusy = false;
    qint8 m_nMode = InvitationCode;
    QString m_sSalt;
    double m_dScale = 1.0;
    QString m_sServerName;
    QWidget *m_pSuccessPage = nullptr;
    QLabel *m_pSuccessLabel = nullptr;
    QLabel *m_pServerNameLabel = nullptr;
    QLabel *m_pTipLabel = nullptr;
    QPushButton *m_pKnowBtn = nullptr;
    QString m_sSn;
};
