/*
 * Runs one extra screen fit for each arming: arm() hooks the native window, the first expose of
 * the visible window disarms it, and a queued call does the fitting.
 */
#include "ExposedFit.h"

#include "ScreenFit.h"

#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <QWindow>

ExposedFit::ExposedFit(QWidget *window) : QObject(window), m_window(window)
{
}

void ExposedFit::arm()
{
    // Null until the native window has been created.
    QWindow *native = m_window->windowHandle();
    if (!native)
        return;
    if (m_watched != native) {
        if (m_watched)
            m_watched->removeEventFilter(this);
        native->installEventFilter(this);
        m_watched = native;
    }
    m_armed = true;
}

bool ExposedFit::eventFilter(QObject *watched, QEvent *event)
{
    if (m_armed && watched == m_watched && event->type() == QEvent::Expose && m_window->isVisible()) {
        // Disarmed at once, so later exposes queue no further fit.
        m_armed = false;
        // After the expose: the window system's geometry change for it may still be on its way.
        QTimer::singleShot(0, this, [this] {
            if (m_window->isVisible() && !ScreenFit::fits(m_window))
                ScreenFit::fit(m_window);
        });
    }
    // The expose still reaches the window.
    return false;
}
