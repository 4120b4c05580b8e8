#pragma once

#include "SDragableShadowWidget.h"

#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;
class SPushButton;

// Asks for this client's safebox PIN before the safebox opens. exec() is Accepted only once the
// cloud confirmed the PIN; a wrong PIN is shown and the dialog stays open for another try.
class SafeBoxPasswordVerify : public SDragableShadowWidget
{
    Q_OBJECT

public:
    // salt: the one the PIN state query returned.
    SafeBoxPasswordVerify(QWidget *parent, QString salt);

public slots:
    void OnDpiChanged();
    void OnOkBtnClickedSlot();
    void checkSafeBoxOver();
    void checkSafeBoxError(int code, QString text);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void showTip(const QString &text);

    QString m_salt;

    QWidget *m_titleBar = nullptr;
    QLabel *m_titleLabel = nullptr;
    SPushButton *m_closeButton = nullptr;
    QLabel *m_pictureLabel = nullptr;
    QLabel *m_captionLabel = nullptr;
    QLineEdit *m_pinEdit = nullptr;
    QPushButton *m_okButton = nullptr;
};
