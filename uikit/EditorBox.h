#pragma once

#include <QString>

#include "SDragableShadowWidget.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QValidator;
class SPushButton;

// Asks the user for one line of text (a new folder's or file's name). Built on the caller's
// stack; getText() runs it and returns the text, or an empty string when the user cancelled.
// Its buttons are named "confirm", "cancel" and "close".
class EditorBox : public SDragableShadowWidget
{
    Q_OBJECT
public:
    explicit EditorBox(QWidget* parent = nullptr);

    void setTitle(const QString& title);
    void setPromptText(const QString& prompt);
    void setValidator(const QValidator* validator);
    void setMaxLength(int length);
    QString getText();

    QLineEdit* lineEdit() const { return m_lineEdit; }
    int result() const { return m_result; }

public slots:
    void onConfirm();
    void OnDpiChangeSlots();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void applyClosePictures(double scale);

    QWidget* m_titleBar = nullptr;
    QLabel* m_titleLabel = nullptr;
    SPushButton* m_closeButton = nullptr;
    QLabel* m_promptLabel = nullptr;
    QLineEdit* m_lineEdit = nullptr;
    QPushButton* m_confirmButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
    int m_result = -1;
};
