#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include "SDragableShadowWidget.h"

class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;
class SPushButton;

// The client's only message and question box: a title band, an optional picture, a wrapped text
// and up to three answer buttons. Callers use the static showMessage(), which returns the index of
// the pressed button, or -1 when the box was closed any other way (or not shown at all because the
// program is ending). The answer buttons are named
// "0", "1", "2" after their index and the title-bar button "close", which tests rely on.
class SMessageBox : public SDragableShadowWidget
{
    Q_OBJECT
public:
    // Which answers the box offers; the result is the index within the set.
    enum ButtonSet {
        Confirm = 0,          // 确认
        ConfirmCancel = 1,    // 确认, 取消
        YesNo = 2,            // 是, 否
        YesNoCancel = 3,      // 是, 否, 取消
        ContinueDownload = 4, // 继续下载, 取消
    };

    explicit SMessageBox(QWidget* parent = nullptr);

    static int showMessage(QWidget* parent, const QString& title, const QString& text, int buttonSet,
                           const QString& picturePath, const QString& extraText = QString());
    static int showMessageWithHint(QWidget* parent, const QString& title, const QString& text,
                                   const QString& hint, int buttonSet, const QString& picturePath,
                                   const QString& extraText = QString());
    static QStringList buttonTexts(int buttonSet);

    void setTitle(const QString& title);
    void setText(const QString& text);
    void setIcon(const QString& path);
    void setHintText(const QString& hint);
    void setButtons(const QStringList& texts);

    int result() const { return m_result; }
    bool isEnterEnabled() const { return m_enterEnabled; }

public slots:
    void OnDpiChangeSlots();
    void onButtonClick();
    void enableEnter();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void applyClosePictures();
    // Centres the box on the window it was raised from, or on the window the user is in when
    // that one is not shown.
    void placeOverParent();

    QWidget* m_titleBar = nullptr;
    QLabel* m_titleLabel = nullptr;
    SPushButton* m_closeButton = nullptr;
    QLabel* m_pictureLabel = nullptr;
    QLabel* m_textLabel = nullptr;
    QWidget* m_hintRow = nullptr;
    QLabel* m_hintLabel = nullptr;
    QWidget* m_buttonBar = nullptr;
    QHBoxLayout* m_titleLayout = nullptr;
    QHBoxLayout* m_contentLayout = nullptr;
    QHBoxLayout* m_buttonLayout = nullptr;
    QVBoxLayout* m_mainLayout = nullptr;

    QList<QPushButton*> m_buttons;
    int m_result = -1;
    int m_enterResult = 0;
    int m_width = 400;
    QString m_text;
    bool m_enterEnabled = false;
    double m_scale = 1.0;
    QString m_picturePath;
    QString m_buttonStyle;
};
