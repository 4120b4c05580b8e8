#pragma once

#include "SDragableShadowWidget.h"

#include <QString>

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class SPushButton;

// Sets the PIN of a client's safebox: mode 1 the first PIN of this client's own safebox, mode 2 a
// new PIN after the account was checked again (with that account's service ticket as the code).
// exec() is Accepted only once the cloud took the PIN; every failure is shown and the dialog
// stays open for another try.
class SafeBoxPasswordSet : public SDragableShadowWidget
{
    Q_OBJECT

public:
    // An empty uuid stands for this client, an empty sn for the box in use.
    SafeBoxPasswordSet(QWidget *parent, int mode, QString uuid, QString code, QString sn);

    char mode() const { return m_mode; }
    QString uuid() const { return m_uuid; }
    QString sn() const { return m_sn; }

public slots:
    void OnDpiChanged();
    void OnOkBtnClickedSlot();
    void onSetSafeBoxOver();
    void onSetSafeBoxError(int code, QString text);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void showTip(const QString &text);

    char m_mode;
    QString m_uuid;
    QString m_code;
    QString m_sn;

    QWidget *m_titleBar = nullptr;
    QLabel *m_titleLabel = nullptr;
    SPushButton *m_closeButton = nullptr;
    QLabel *m_tipPicture = nullptr;
    QLabel *m_tipText = nullptr;
    QLabel *m_hintLabel = nullptr;
    QLineEdit *m_pinEdit = nullptr;
    QLineEdit *m_confirmEdit = nullptr;
    QPushButton *m_okButton = nullptr;
};
