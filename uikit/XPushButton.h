/*
 * Declares an entry that paints itself from its own state, texts and pixmaps instead of the
 * style's drawing. The owner gives it icon paths and a text, then a scale, from which the icon
 * size, font and arrow are worked out. Mouse and focus handlers are overridden to track the state
 * and to bypass part of the base classes' behaviour.
 */
#pragma once

#include "DeferredPaintButton.h"

#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QSize>
#include <QString>

// A checkable entry of the navigation pane: an icon, a text, a coloured background while checked
// or hovered, and for expandable entries an arrow after the text. Its owner sets its size.
class XPushButton : public DeferredPaintButton
{
    Q_OBJECT
public:
    // ReleasedCheckable follows a left click that ends inside a checkable entry and lasts until
    // the next press, enter or leave.
    enum State { Normal = 0, Hovered = 1, Pressed = 2, ReleasedCheckable = 3 };

    explicit XPushButton(QWidget* parent = nullptr);

    void setNormalIcon(const QString& path);
    void setHoverIcon(const QString& path);
    void setPressedIcon(const QString& path);
    void setDisabledIcon(const QString& path);
    void setCheckedIcon(const QString& path);
    void setButtonText(const QString& text);
    void setExpandable(bool expandable);
    // Call it after the checked state changes to turn the arrow.
    void updateArrow();
    void applyDpiScale(double scale);

    QString buttonText() const { return m_text; }
    bool isExpandable() const { return m_expandable; }
    int state() const { return m_state; }
    // Hides QAbstractButton::iconSize(), which is not virtual: a call through a base pointer gets
    // Qt's value instead. Invalid until applyDpiScale() has run.
    QSize iconSize() const { return m_iconSize; }
    const QPixmap& arrowPixmap() const { return m_arrow; }

public slots:
    void onToggled(bool checked);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    QFont m_font;
    QColor m_normalPen{"#FBF9FD"};
    QColor m_hoverPen{"#FBF9FD"};
    QString m_normalPath;
    QString m_hoverPath;
    QString m_pressedPath;
    QString m_disabledPath;
    QString m_checkedPath;
    QString m_arrowUpPath;
    QString m_arrowDownPath;
    QPixmap m_normalPixmap;
    QPixmap m_hoverPixmap;
    QPixmap m_pressedPixmap;
    QPixmap m_disabledPixmap;
    QPixmap m_checkedPixmap;
    QString m_text;
    QSize m_iconSize;
    bool m_expandable = false;
    QPixmap m_arrow;
    int m_state = Normal;
    Qt::MouseButton m_reactButton = Qt::LeftButton;
    // True only between a press of m_reactButton and the next release.
    bool m_pressed = false;
    // The constructor replaces this with the configured scale.
    double m_scale = 1.0;
};
