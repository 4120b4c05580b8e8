#include "SDragableShadowWidget.h"

#include "ExposedFit.h"
#include "ScreenFit.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QShowEvent>

#include <algorithm>
#include <cmath>

SDragableShadowWidget::SDragableShadowWidget(QWidget* parent)
    : QDialog(parent)
{
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint | Qt::Dialog | Qt::WindowMinMaxButtonsHint);
    // Tracking lets the edge cursors follow the mouse without a button held.
    setMouseTracking(true);
}

void SDragableShadowWidget::setShadowWidth(int width)
{
    m_shadowWidth = width;
    repaint();
}

void SDragableShadowWidget::setDragHeight(int height)
{
    m_dragHeight = height;
}

void SDragableShadowWidget::setResizeMargins(const QRect& margins)
{
    m_resizeMargins = margins;
}

void SDragableShadowWidget::setResizeMargins(int left, int top, int right, int bottom)
{
    m_resizeMargins = QRect(left, top, right, bottom);
}

bool SDragableShadowWidget::hitEdges(const QPoint& pos)
{
    if (m_resizeMargins.isEmpty())
        return false;
    m_edges = 0;
    const int s = m_shadowWidth;
    const int l = m_resizeMargins.left();
    const int t = m_resizeMargins.top();
    const int r = m_resizeMargins.width();
    const int b = m_resizeMargins.height();
    const int x = pos.x();
    const int y = pos.y();

    // Each band straddles the body's edge, about half of it inside the shadow margin.
    const int left0 = s - l / 2;
    const int right0 = width() - s + r / 2;
    if (left0 <= x && x < left0 + l)
        m_edges |= LeftEdge;
    else if (right0 - r < x && x <= right0)
        m_edges |= RightEdge;

    const int top0 = s - t / 2;
    const int bottom0 = height() - s + b / 2;
    if (top0 <= y && y < top0 + t)
        m_edges |= TopEdge;
    else if (bottom0 - b < y && y <= bottom0)
        m_edges |= BottomEdge;

    return m_edges != 0;
}

bool SDragableShadowWidget::inDragBand(const QPoint& pos) const
{
    if (m_dragHeight == 0)
        return false;
    if (m_dragHeight == -1)
        return true;
    const int s = m_shadowWidth;
    return s < pos.y() && pos.y() < m_dragHeight && s < pos.x() && pos.x() < width() - s;
}

void SDragableShadowWidget::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    if (hitEdges(event->pos())) {
        m_sizeAtPress = size();
        m_topLeftAtPress = geometry().topLeft();
        m_mouseAction = Resizing;
        const QRect g = geometry();
        m_anchorX = (m_edges & LeftEdge) ? g.right() : (m_edges & RightEdge) ? g.left() : -1;
        m_anchorY = (m_edges & TopEdge) ? g.bottom() : (m_edges & BottomEdge) ? g.top() : -1;
    } else if (inDragBand(event->pos())) {
        m_mouseAction = Moving;
        m_dragOffset = event->globalPos() - pos();
    }
}

void SDragableShadowWidget::resizeTowards(const QPoint& cursor)
{
    const QRect g = geometry();
    const QSize minimum = minimumSize();
    const QSize maximum = maximumSize();

    int w = m_anchorX == -1 ? g.width() : std::abs(cursor.x() - m_anchorX);
    int h = m_anchorY == -1 ? g.height() : std::abs(cursor.y() - m_anchorY);

    int x = g.left();
    if (m_edges & LeftEdge) {
        if (w < minimum.width() || w > maximum.width()) {
            // Clamped: the right edge stays where it was, the left edge stops.
            w = std::clamp(w, minimum.width(), maximum.width());
            x = g.right() - w + 1;
        } else {
            x = cursor.x();
        }
    } else if (m_edges & RightEdge) {
        w = std::clamp(w, minimum.width(), maximum.width());
    }

    int y = g.top();
    if (m_edges & TopEdge) {
        if (h < minimum.height() || h > maximum.height()) {
            h = std::clamp(h, minimum.height(), maximum.height());
            y = g.bottom() - h + 1;
        } else {
            y = cursor.y();
        }
    } else if (m_edges & BottomEdge) {
        h = std::clamp(h, minimum.height(), maximum.height());
    }

    setGeometry(x, y, w, h);
    emit sizeChanged(QSize(w, h));
    if (QPoint(x, y) != m_topLeftAtPress)
        emit positionChanged(QPoint(x, y));
}

void SDragableShadowWidget::mouseMoveEvent(QMouseEvent* event)
{
    switch (m_mouseAction) {
    case Moving: {
        const QPoint topLeft = event->globalPos() - m_dragOffset;
        move(topLeft);
        emit positionChanged(topLeft);
        break;
    }
    case Resizing:
        resizeTowards(event->globalPos());
        break;
    default:
        if (!hitEdges(event->pos())) {
            setCursor(Qt::ArrowCursor);
            break;
        }
        switch (m_edges) {
        case LeftEdge:
        case RightEdge:
            setCursor(Qt::SizeHorCursor);
            break;
        case TopEdge:
        case BottomEdge:
            setCursor(Qt::SizeVerCursor);
            break;
        case LeftEdge | TopEdge:
        case RightEdge | BottomEdge:
            setCursor(Qt::SizeFDiagCursor);
            break;
        case LeftEdge | BottomEdge:
        case RightEdge | TopEdge:
            setCursor(Qt::SizeBDiagCursor);
            break;
        default:
            break;
        }
        break;
    }
}

void SDragableShadowWidget::mouseReleaseEvent(QMouseEvent*)
{
    emit MouseReleaseSignal();
    if (m_mouseAction == Moving)
        emit positionChanged(pos());
    else if (m_mouseAction == Resizing && size() != m_sizeAtPress)
        emit sizeChanged(size());
    m_mouseAction = NoAction;
    m_edges = 0;
    setCursor(Qt::ArrowCursor);
}

void SDragableShadowWidget::paintEvent(QPaintEvent*)
{
    const int s = m_shadowWidth;
    const int w = width();
    const int h = height();

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    QPainterPath body;
    body.setFillRule(Qt::WindingFill);
    body.addRect(s, s, w - 2 * s, h - 2 * s);
    // Fully transparent: leaves the body to the derived dialog.
    painter.fillPath(body, QColor(255, 255, 255, 0));

    // Ring 0 lies on the body's edge and is the darkest; the rings fade outward. Each ring is
    // drawn through pixel centres so it covers exactly one pixel row and column.
    for (int i = 0; i < s; ++i) {
        const int d = s - i;
        const int alpha = std::max(0, int(60 - 25 * std::sqrt(double(i))));
        painter.setPen(QPen(QColor(0, 0, 0, alpha), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(QRectF(d + 0.5, d + 0.5, w - 2 * d - 1, h - 2 * d - 1));
    }
}

void SDragableShadowWidget::showEvent(QShowEvent* event)
{
    // A window manager raises a window it maps. Without one, a window shown again keeps its old
    // place in the stack, under every window raised since (the main window the user clicked),
    // and a dialog or pop-up would open hidden behind it.
    if (isWindow() && !event->spontaneous())
        raise();
    QDialog::showEvent(event);
    if (isWindow()) {
        ScreenFit::fit(this);
        // Again with the window manager's frame, once it is known.
        if (!m_exposedFit)
            m_exposedFit = new ExposedFit(this);
        m_exposedFit->arm();
    }
}

void SDragableShadowWidget::moveEvent(QMoveEvent* event)
{
    QDialog::moveEvent(event);
    emit sizeChanged(size());
}

void SDragableShadowWidget::resizeEvent(QResizeEvent* event)
{
    // A window that grows while shown (a change of scale) stays on its screen too.
    if (isWindow() && isVisible() && !ScreenFit::fits(this))
        ScreenFit::fit(this);
    emit SizeChangedSignal(event->size());
    QDialog::resizeEvent(event);
    emit sizeChanged(event->size());
}
