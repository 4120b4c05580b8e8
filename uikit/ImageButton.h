#pragma once

#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QPushButton>
#include <QSize>
#include <QString>

// A picture followed by a text (the title bar's tool buttons). Its size follows the display
// scale: the scaled picture, a 5-pixel gap and the text's width.
class ImageButton : public QPushButton
{
    Q_OBJECT
public:
    enum State { Normal = 0, Hovered = 1, Pressed = 2 };

    explicit ImageButton(QWidget* parent = nullptr);

    void setText(const QString& text);
    void setIconSize(int width, int height);
    void setIconSize(const QSize& size);
    void setNormalPixmap(const QString& path);
    void setHoverPixmap(const QString& path);
    void setPressedPixmap(const QString& path);
    void setDisabledPixmap(const QString& path);

    QString text() const { return m_text; }
    int state() const { return m_state; }
    // The resource path of the picture shown at rest.
    QString normalPath() const { return m_normalPath; }

public slots:
    void OnChangeDpiSlot();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    static constexpr int kTextGap = 5;

    QFont m_font;
    QColor m_normalPen{"#FBF9FD"};
    QColor m_hoverPen{"#4A81FD"};
    QColor m_disabledPen{"#4F4F4F"};
    QColor m_pressedPen{"#759FFF"};
    QString m_normalPath;
    QString m_hoverPath;
    QString m_pressedPath;
    QString m_disabledPath;
    QPixmap m_normalPixmap;
    QPixmap m_hoverPixmap;
    QPixmap m_pressedPixmap;
    QPixmap m_disabledPixmap;
    QString m_text;
    QSize m_iconSize{0, 0};
    int m_state = Normal;
    bool m_pressed = false;
    double m_scale = 1.0;
};
