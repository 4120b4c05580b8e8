/*
 * Draws a checkable entry by hand from a small state machine. Mouse, enter and leave events set
 * m_state and ask for a repaint; paintEvent() reads it only while the entry is enabled and
 * unchecked. Each picture is kept as a path and a pixmap, so that a new scale loads it afresh. The
 * icon setters load at full size, so applyDpiScale() has to run after them to fit the icons to the
 * scale.
 */
#include "XPushButton.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>

#include "CommonUtils.h"
#include "DpiPicture.h"
#include "GlobalConfig.h"

namespace {

// The entries' text is a quarter step larger than the rest of the window.
QFont entryFont(double scale)
{
    return GetDpiFont(scale + 0.25, 57, QStringLiteral("微软雅黑"));
}

QPixmap loadScaled(const QString& path, const QSize& size)
{
    QPixmap picture(path);
    if (picture.isNull() || !size.isValid())
        return picture;
    // The picture fits inside the box without being stretched: 40x20 into 30x30 becomes 30x15.
    return picture.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

} // namespace

XPushButton::XPushButton(QWidget* parent)
    : DeferredPaintButton(parent)
    , m_scale(g_config.dpiScale)
{
    m_font = entryFont(m_scale);
    setFocusPolicy(Qt::StrongFocus);
    connect(this, &QAbstractButton::toggled, this, &XPushButton::onToggled);
}

void XPushButton::setNormalIcon(const QString& path)
{
    m_normalPath = path;
    m_normalPixmap = QPixmap(path);
    update();
}

void XPushButton::setHoverIcon(const QString& path)
{
    m_hoverPath = path;
    m_hoverPixmap = QPixmap(path);
}

void XPushButton::setPressedIcon(const QString& path)
{
    m_pressedPath = path;
    m_pressedPixmap = QPixmap(path);
}

void XPushButton::setDisabledIcon(const QString& path)
{
    m_disabledPath = path;
    m_disabledPixmap = QPixmap(path);
}

void XPushButton::setCheckedIcon(const QString& path)
{
    m_checkedPath = path;
    m_checkedPixmap = QPixmap(path);
}

void XPushButton::setButtonText(const QString& text)
{
    m_text = text;
}

void XPushButton::setExpandable(bool expandable)
{
    m_expandable = expandable;
    // The paths are first filled here, and updateArrow() returns early without them, so an entry
    // that was never expandable loads no arrow. Switching back to false keeps the old pixmap, but
    // paintEvent() then skips it.
    if (expandable) {
        m_arrowUpPath = QStringLiteral(":/path/Path/up_2x.png");
        m_arrowDownPath = QStringLiteral(":/path/Path/down_2x.png");
    }
    updateArrow();
}

void XPushButton::updateArrow()
{
    if (m_arrowUpPath.isEmpty())
        return;
    if (m_expandable) {
        const int side = DpiScaled(18, m_scale);
        // The direction is chosen from the checked state at the moment of the call. onToggled()
        // only repaints, so the arrow turns at the next updateArrow() or applyDpiScale().
        m_arrow = loadScaled(isChecked() ? m_arrowUpPath : m_arrowDownPath, QSize(side, side));
    }
    update();
}

void XPushButton::applyDpiScale(double scale)
{
    m_scale = scale;
    const int side = DpiScaled(30, scale);
    m_iconSize = QSize(side, side);
    m_font = entryFont(scale);
    updateArrow();
    // Loading from the paths again avoids rescaling an already shrunken pixmap, which would blur
    // more with each change. A path that was not set gives a null pixmap, and drawing that paints
    // nothing.
    if (!m_normalPath.isEmpty()) {
        m_normalPixmap = loadScaled(m_normalPath, m_iconSize);
        m_hoverPixmap = loadScaled(m_hoverPath, m_iconSize);
        m_pressedPixmap = loadScaled(m_pressedPath, m_iconSize);
        m_disabledPixmap = loadScaled(m_disabledPath, m_iconSize);
        m_checkedPixmap = loadScaled(m_checkedPath, m_iconSize);
    }
    update();
}

void XPushButton::onToggled(bool)
{
    update();
}

void XPushButton::mousePressEvent(QMouseEvent* event)
{
    m_state = Pressed;
    if (event->button() == m_reactButton) {
        // Remembers that the press began here with the reacting button; mouseReleaseEvent()
        // changes the state only if this is set and the pointer is still inside.
        m_pressed = true;
        update();
    }
    DeferredPaintButton::mousePressEvent(event);
}

void XPushButton::mouseReleaseEvent(QMouseEvent* event)
{
    if (rect().contains(event->pos()) && m_pressed) {
        // Set before the base handler runs, so that whatever the click triggers there already
        // reads the new state().
        m_state = isCheckable() ? ReleasedCheckable : Hovered;
        update();
    }
    m_pressed = false;
    DeferredPaintButton::mouseReleaseEvent(event);
}

// In a dialog a push button taking the focus makes itself the default button and walks every
// button of the window to unset the others. The navigation pane's window never lets Enter reach
// a default button, so the entries skip the walk; Enter on a focused entry still clicks it.
void XPushButton::focusInEvent(QFocusEvent* event)
{
    // Calls QAbstractButton directly, past both DeferredPaintButton and QPushButton.
    QAbstractButton::focusInEvent(event);
}

void XPushButton::focusOutEvent(QFocusEvent* event)
{
    // Skips the same two classes as focusInEvent(), so neither half of QPushButton's focus
    // handling runs.
    QAbstractButton::focusOutEvent(event);
}

void XPushButton::enterEvent(QEvent* event)
{
    m_state = Hovered;
    update();
    QPushButton::enterEvent(event);
}

void XPushButton::leaveEvent(QEvent* event)
{
    m_state = Normal;
    update();
    QPushButton::leaveEvent(event);
}

void XPushButton::paintEvent(QPaintEvent*)
{
    const QPoint picturePos(DpiScaled(20, m_scale), DpiScaled(3, m_scale));
    // The y here is the text's baseline, not its top, since drawText() is given a point.
    const QPoint textPos(DpiScaled(60, m_scale), DpiScaled(23, m_scale));

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setFont(m_font);

    // Returns before the arrow is reached, so a disabled expandable entry shows none.
    if (!isEnabled()) {
        painter.drawPixmap(picturePos, m_disabledPixmap);
        painter.setPen(m_normalPen);
        painter.drawText(textPos, m_text);
        return;
    }

    // Checked wins over m_state: hovering or pressing a checked entry does not change its look.
    if (isChecked()) {
        painter.setPen(Qt::NoPen);
        painter.fillRect(rect(), QColor("#4A81FD"));
        painter.drawPixmap(picturePos, m_checkedPixmap);
        painter.setPen(m_normalPen);
        painter.drawText(textPos, m_text);
    } else {
        switch (m_state) {
        case Normal:
            painter.drawPixmap(picturePos, m_normalPixmap);
            painter.setPen(m_normalPen);
            painter.drawText(textPos, m_text);
            break;
        case Hovered:
            painter.fillRect(rect(), QColor("#28324D"));
            painter.drawPixmap(picturePos, m_checkedPixmap);
            // Drawn over the checked picture, which shows through wherever the hover picture is
            // transparent.
            painter.drawPixmap(picturePos, m_hoverPixmap);
            painter.setPen(m_hoverPen);
            painter.drawText(textPos, m_text);
            break;
        case Pressed:
            painter.drawPixmap(picturePos, m_pressedPixmap);
            painter.setPen(m_hoverPen);
            painter.drawText(textPos, m_text);
            break;
        default:
            break; // released inside a checkable entry that is not checked: drawn on the next event
        }
    }

    if (m_expandable && !m_arrow.isNull()) {
        // The arrow starts where the text ends, measured in the painter's font, which is m_font.
        // At scale 1.25 with a text 48 wide, x is 75 + 48 = 123.
        const int x = static_cast<int>(60 * m_scale + QFontMetrics(painter.font()).horizontalAdvance(m_text));
        painter.drawPixmap(x, (height() - m_arrow.height()) / 2, m_arrow);
    }
}
