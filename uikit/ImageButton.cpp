/*
 * Draws a picture and a text as one button and handles the mouse itself in place of QPushButton.
 * The mouse handlers set m_state and ask for a repaint; paintEvent() picks the pen and picture
 * from that state. OnChangeDpiSlot() works out the fixed size from the icon size, the text and the
 * display scale, and the text and normal-picture setters call it too.
 */
#include "ImageButton.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

#include "DpiPicture.h"
#include "GlobalConfig.h"
#include "CommonUtils.h"

ImageButton::ImageButton(QWidget* parent)
    : QPushButton(parent)
    , m_font(GetDpiFont(g_config.dpiScale, 57, QStringLiteral("微软雅黑")))
    , m_scale(g_config.dpiScale)
{
    setFocusPolicy(Qt::StrongFocus);
}

void ImageButton::setText(const QString& text)
{
    m_text = text;
    // Kept on the base too, so accessibility and callers reading text() see it.
    QPushButton::setText(text);
    OnChangeDpiSlot();
}

// Only stores the unscaled size. The button takes it up at the next setText(), setNormalPixmap()
// or OnChangeDpiSlot(), so set the icon size before those.
void ImageButton::setIconSize(int width, int height)
{
    m_iconSize = QSize(width, height);
}

void ImageButton::setIconSize(const QSize& size)
{
    m_iconSize = size;
}

void ImageButton::setNormalPixmap(const QString& path)
{
    m_normalPath = path;
    m_normalPixmap = QPixmap(path);
    OnChangeDpiSlot();
}

void ImageButton::setHoverPixmap(const QString& path)
{
    m_hoverPath = path;
    m_hoverPixmap = QPixmap(path);
}

void ImageButton::setPressedPixmap(const QString& path)
{
    m_pressedPath = path;
    m_pressedPixmap = QPixmap(path);
}

void ImageButton::setDisabledPixmap(const QString& path)
{
    m_disabledPath = path;
    m_disabledPixmap = QPixmap(path);
}

void ImageButton::OnChangeDpiSlot()
{
    m_scale = g_config.dpiScale;
    m_font = GetDpiFont(m_scale, 57, QStringLiteral("微软雅黑"));
    const int iconWidth = DpiScaled(m_iconSize.width(), m_scale);
    const int iconHeight = DpiScaled(m_iconSize.height(), m_scale);
    if (m_text.isEmpty()) {
        setFixedSize(iconWidth, iconHeight);
    } else {
        // With a 20 x 20 icon at scale 1.5 and a text 40 wide and 18 high, the button becomes 5 +
        // 40 + 30 = 75 wide and 30 high.
        const QFontMetrics metrics(m_font);
        const int textWidth = metrics.horizontalAdvance(m_text);
        const int textHeight = std::max(metrics.height(), iconHeight);
        setFixedSize(kTextGap + textWidth + iconWidth, textHeight);
    }
    update();
}

// The base handler is not called, so QPushButton never starts a click of its own; clicked() comes
// from mouseReleaseEvent().
void ImageButton::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    m_state = Pressed;
    m_pressed = true;
    update();
}

void ImageButton::mouseReleaseEvent(QMouseEvent*)
{
    // Clicks wherever the release happens, as long as the press was ours.
    if (m_pressed) {
        m_state = Normal;
        update();
        emit clicked(false);
    }
    m_pressed = false;
}

void ImageButton::enterEvent(QEvent*)
{
    m_state = Hovered;
    update();
}

void ImageButton::leaveEvent(QEvent*)
{
    m_state = Normal;
    update();
}

void ImageButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setFont(m_font);

    QColor pen = m_normalPen;
    const QPixmap* picture = &m_normalPixmap;
    // Disabled comes before the mouse state, which may still say hovered or pressed.
    if (!isEnabled()) {
        pen = m_disabledPen;
        picture = &m_disabledPixmap;
    } else if (m_state == Hovered) {
        pen = m_hoverPen;
        picture = &m_hoverPixmap;
    } else if (m_state == Pressed) {
        pen = m_pressedPen;
        picture = &m_pressedPixmap;
    }

    // Without a picture for the state, the text starts at the gap alone.
    int textLeft = kTextGap;
    if (!picture->isNull()) {
        const double scale = g_config.dpiScale;
        // The picture keeps its proportions within the icon box: 40 x 20 in a 30 x 30 box is drawn
        // 30 x 15, and the text starts at 35.
        const QPixmap shown = picture->scaled(DpiScaled(m_iconSize.width(), scale),
                                              DpiScaled(m_iconSize.height(), scale), Qt::KeepAspectRatio,
                                              Qt::SmoothTransformation);
        painter.drawPixmap(0, (height() - shown.height()) / 2, shown);
        textLeft = shown.width() + kTextGap;
    }
    if (!m_text.isEmpty()) {
        painter.setPen(pen);
        painter.drawText(QRect(textLeft, 0, width() - textLeft, height()), Qt::AlignLeft | Qt::AlignVCenter,
                         m_text);
    }
}
