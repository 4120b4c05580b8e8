/*
 * Returns the active modal dialog if it is visible, not minimized and not mainWindow itself, else
 * mainWindow.
 */
#include "NoticeAnchor.h"

#include <QApplication>
#include <QWidget>

QWidget *NoticeAnchor::over(QWidget *mainWindow)
{
    QWidget *modal = QApplication::activeModalWidget();
    if (modal && modal != mainWindow && modal->isVisible() && !modal->isMinimized())
        return modal;
    return mainWindow;
}
