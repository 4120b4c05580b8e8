#include "MinimumSizeGuard.h"

#include <QEvent>
#include <QTimer>
#include <QWidget>

namespace {

// Asks made in a row, each answered by a size below the minimum, before the window gives way.
constexpr int kAsksInARow = 2;

// A minimised, maximised or full-screen window has the size its state gives it.
bool sizedByState(const QWidget *window)
{
    return window->windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen);
}

} // namespace

MinimumSizeGuard::MinimumSizeGuard(QWidget *window) : QObject(window), m_window(window)
{
    window->installEventFilter(this);
}

bool MinimumSizeGuard::belowMinimum() const
{
    const QSize size = m_window->size();
    const QSize minimum = m_window->minimumSize();
    return size.width() < minimum.width() || size.height() < minimum.height();
}

bool MinimumSizeGuard::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_window || event->type() != QEvent::Resize)
        return false;
    const bool sized = m_window->isVisible() && !sizedByState(m_window);
    if (!belowMinimum()) {
        m_refused = 0;
    } else if (sized && !m_pending && m_refused < kAsksInARow) {
        // After the event: the window's own handlers (the screen fit) may still change the minimum.
        m_pending = true;
        QTimer::singleShot(0, this, &MinimumSizeGuard::restore);
    }
    return false;
}

void MinimumSizeGuard::restore()
{
    m_pending = false;
    if (!belowMinimum() || sizedByState(m_window))
        return;
    ++m_refused;
    m_window->resize(m_window->size().expandedTo(m_window->minimumSize()).boundedTo(m_window->maximumSize()));
}
