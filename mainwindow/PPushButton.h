#pragma once

#include <QFont>
#include <QPen>
#include <QPixmap>
#include <QPushButton>
#include <QStaticText>
#include <QString>

// One crumb of the path bar: its own text followed by " >", coloured by its state, nothing else
// drawn. A click is a release of the left button on the crumb after a press on it.
class PPushButton : public QPushButton
{
    Q_OBJECT
public:
    enum State { Normal = 0, Hovered = 1, Pressed = 2 };

    PPushButton(const QString &text, double scale, QWidget *parent = nullptr);

    void setText(const QString &text);
    QString text() const { return m_text; }
    void applyDpiScale(double scale);
    int state() const { return m_state; }
    // The pen the next paint uses.
    QPen currentPen() const;

protected:
    void enterEvent(QEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    QFont m_font;
    QPen m_normalPen;
    QPen m_hoverPen;
    QPen m_pressedPen;
    QPen m_disabledPen;
    QString m_normalPicturePath;
    QString m_hoverPicturePath;
    QString m_pressedPicturePath;
    QString m_disabledPicturePath;
    QPixmap m_normalPixmap;
    QPixmap m_hoverPixmap;
    QPixmap m_pressedPixmap;
    QPixmap m_disabledPixmap;
    QString m_text;
    // The text with " >" laid out once for the font; painted at the baseline less the ascent.
    QStaticText m_shownText;
    double m_ascent = 0;
    int m_state = Normal;
    Qt::MouseButton m_triggerButton = Qt::LeftButton;
    bool m_pressed = false;
    double m_scale = 1.0;
};
