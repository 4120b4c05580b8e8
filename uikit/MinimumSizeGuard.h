#pragma once

#include <QObject>

class QWidget;

// Brings a top-level window back to its minimum size when a window manager makes it smaller: some
// (twm) grant any size a program asks through them, and the window then takes that size whatever
// its minimum, its parts lying over each other. The window asks for its minimum again; a window
// manager that imposes the smaller size once more (a tiling one) keeps it, so the two never take
// turns without end.
class MinimumSizeGuard : public QObject
{
public:
    // Watches the window, which owns the guard.
    explicit MinimumSizeGuard(QWidget *window);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool belowMinimum() const;
    void restore();

    QWidget *m_window;
    bool m_pending = false;
    int m_refused = 0;
};
