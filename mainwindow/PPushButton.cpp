#include "PPushButton.h"

#include "CommonUtils.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>

namespace {

const QString kSuffix = QStringLiteral(" >");

}  // namespace

PPushButton::PPushButton(const QString &text, double scale, QWidget *parent)
    : QPushButton(parent),
      m_font(GetDpiFont(scale, 57, QStringLiteral("微软雅黑"))),
      m_normalPen(QColor(QStringLiteral("#FBF9FD"))),
      m_hoverPen(QColor(QStringLiteral("#4A81FD"))),
      m_pressedPen(QColor(QStringLiteral("#4A81FD"))),
      m_disabledPen(QColor(QStringLiteral("#4F4F4F"))),
      m_normalPicturePath(QStringLiteral(":/path/Path/icon_right.png")),
      m_hoverPicturePath(QStringLiteral(":/path/Path/icon_right_f.png")),
      m_pressedPicturePath(QStringLiteral(":/path/Path/icon_right_p.png")),
      m_disabledPicturePath(QStringLiteral(":/path/Path/icon_right_d.png")),
      m_scale(scale)
{
    m_normalPixmap.load(m_normalPicturePath);
    m_hoverPixmap.load(m_hoverPicturePath);
    m_pressedPixmap.load(m_pressedPicturePath);
    m_disabledPixmap.load(m_disabledPicturePath);
    m_shownText.setTextFormat(Qt::PlainText);
    setText(text);
    setFlat(true);
    setFocusPolicy(Qt::StrongFocus);
}

void PPushButton::setText(const QString &text)
{
    m_text = text;
    QPushButton::setText(text);
    const QString shown = text + kSuffix;
    const QFontMetrics metrics(m_font);
    setFixedSize(metrics.horizontalAdvance(shown) + 10, int(24 * m_scale));
    // Every move repaints the crumbs in view: their text is shaped here once, not at each paint.
    m_shownText.setText(shown);
    m_shownText.prepare(QTransform(), m_font);
    m_ascent = QFontMetricsF(m_font).ascent();
}

void PPushButton::applyDpiScale(double scale)
{
    m_scale = scale;
    m_font = GetDpiFont(scale, 57, QStringLiteral("微软雅黑"));
    setText(m_text);
    update();
}

void PPushButton::enterEvent(QEvent *)
{
    m_state = Hovered;
    update();
}

void PPushButton::leaveEvent(QEvent *)
{
    m_state = Normal;
    update();
}

void PPushButton::mousePressEvent(QMouseEvent *event)
{
    m_state = Pressed;
    if (event->button() == m_triggerButton) {
        m_pressed = true;
        update();
    }
}

void PPushButton::mouseReleaseEvent(QMouseEvent *event)
{
    if (rect().contains(event->pos()) && m_pressed) {
        m_state = Normal;
        update();
        emit clicked(false);
    }
    m_pressed = false;
}

// The window is a dialog, where a push button taking the focus makes itself the default button
// and walks every button of the window to unset the others. The window never lets Enter reach a
// default button, so crumbs skip the walk; Enter on a focused crumb still clicks it.
void PPushButton::focusInEvent(QFocusEvent *event)
{
    QAbstractButton::focusInEvent(event);
}

void PPushButton::focusOutEvent(QFocusEvent *event)
{
    QAbstractButton::focusOutEvent(event);
}

QPen PPushButton::currentPen() const
{
    if (!isEnabled())
        return m_disabledPixmap.isNull() ? m_normalPen : m_disabledPen;
    if (m_state == Hovered)
        return m_hoverPixmap.isNull() ? m_normalPen : m_hoverPen;
    if (m_state == Pressed && m_pressed)
        return m_pressedPixmap.isNull() ? m_normalPen : m_pressedPen;
    return m_normalPen;
}

void PPushButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setFont(m_font);
    painter.setPen(currentPen());
    painter.drawStaticText(QPointF(0, 16 * m_scale - m_ascent), m_shownText);
}
