#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include "SDragableShadowWidget.h"

class QHBoxLayout;
class QLabel;
class QPushButton;
class SPushButton;

// The uninstaller's message and question box: the client's box in the uninstaller's own look,
// fixed in pixels (450 wide, no scaling), with the uninstaller's pictures. The answer buttons are
// named "0" and "1" after their index, so the window's style sheet styles them; the title-bar
// button is named "close".
class UninstallMessageBox : public SDragableShadowWidget
{
    Q_OBJECT
public:
    enum ButtonSet {
        Confirm = 0,        // 确认
        ConfirmCancel = 1,  // 确认, 取消
    };

    explicit UninstallMessageBox(QWidget *parent = nullptr);

    // Shows the box modally; the index of the pressed button, -1 when it was closed otherwise.
    static int showMessage(QWidget *parent, const QString &title, const QString &text, int buttonSet,
                           const QString &picturePath, const QString &extraText = QString());
    static QStringList buttonTexts(int buttonSet);

    void setTitle(const QString &title);
    void setText(const QString &text);
    void setIcon(const QString &path);
    void setButtons(const QStringList &texts);
    int result() const { return m_result; }

private slots:
    void onButtonClick();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QLabel *m_titleLabel = nullptr;
    SPushButton *m_closeButton = nullptr;
    QLabel *m_pictureLabel = nullptr;
    QLabel *m_textLabel = nullptr;
    QHBoxLayout *m_buttonLayout = nullptr;
    QList<QPushButton *> m_buttons;
    int m_result = -1;
};
