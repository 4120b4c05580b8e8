#pragma once

#include <QObject>

class QWidget;

// Fits a window to its screen once more when it is first exposed after a show. A window manager's
// frame is known only once the window manager has taken the window in, which it does before the
// window is first exposed: a window that fitted the screen by itself may not with its frame.
class ExposedFit : public QObject
{
public:
    // Watches the window, which owns the watcher; arm() after each show.
    explicit ExposedFit(QWidget *window);
    void arm();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *m_window;
    QObject *m_watched = nullptr;
    bool m_armed = false;
};
