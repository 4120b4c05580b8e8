#pragma once

#include <QPixmap>
#include <QPushButton>
#include <QString>

// A button drawn only from pictures (close, minimise, tool buttons). It keeps its own hover and
// pressed state instead of the style's, and its size is the size of its normal picture.
class SPushButton : public QPushButton
{
    Q_OBJECT
public:
    enum State { Normal = 0, Hovered = 1, Pressed = 2 };

    explicit SPushButton(QWidget* parent = nullptr);

    void setNormalPixmap(const QString& path);
    void setHoverPixmap(const QString& path);
    void setPressedPixmap(const QString& path);
    void setDisabledPixmap(const QString& path);
    void resetState();

    int state() const { return m_state; }
    // The picture the next paint will draw; lets callers and tests see the visible state.
    const QPixmap& currentPixmap() const;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_normalPath;
    QString m_hoverPath;
    QString m_pressedPath;
    QString m_disabledPath;
    QPixmap m_normalPixmap;
    QPixmap m_hoverPixmap;
    QPixmap m_pressedPixmap;
    QPixmap m_disabledPixmap;
    QSize m_pixmapSize{0, 0};
    int m_state = Normal;
    Qt::MouseButton m_reactButton = Qt::LeftButton;
    bool m_pressed = false;
};
