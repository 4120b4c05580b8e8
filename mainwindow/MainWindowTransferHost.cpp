/*
 * Answers what the transfer windows ask of their surroundings by forwarding each call. Questions
 * about the window go to the MainWidget given at construction, and requests for worker threads go
 * to the WorkerThreadHolder singleton. It caches nothing, so each answer is that of the moment.
 */
#include "MainWindowTransferHost.h"

#include "LeftWidget.h"
#include "MainWidget.h"
#include "StatusBar.h"
#include "WorkerThreadHolder.h"

// The pointer is kept but not owned and is used unchecked, so the main window must outlive this
// object.
MainWindowTransferHost::MainWindowTransferHost(MainWidget *mainWidget) : m_main(mainWidget) {}

QWidget *MainWindowTransferHost::mainWindow() const
{
    return m_main;
}

QString MainWindowTransferHost::listViewIcon(const QString &suffix) const
{
    return m_main->getListViewIcon(suffix);
}

QString MainWindowTransferHost::clientName() const
{
    // Empty until the navigation pane's PC list has named this client.
    LeftWidget *pane = m_main->getLeftWidget();
    return pane ? pane->getClientName() : QString();
}

void MainWindowTransferHost::showStatusText(const QString &text, int timeoutMs)
{
    // Without a status bar the text is simply dropped.
    if (StatusBar *bar = m_main->getStatusBar())
        bar->showStatusText(text, timeoutMs);
}

TransfControlThread *MainWindowTransferHost::transfControlThread() const
{
    return WorkerThreadHolder::instance()->transfControlThread();
}

getSpaceTaskThread *MainWindowTransferHost::spaceTaskThread()
{
    return WorkerThreadHolder::instance()->spaceTaskThread();
}

BakCheckLocalDirThread *MainWindowTransferHost::bakCheckLocalDirThread() const
{
    return WorkerThreadHolder::instance()->bakCheckLocalDirThread();
}

BakFileListThread *MainWindowTransferHost::bakFileListThread() const
{
    return WorkerThreadHolder::instance()->bakFileListThread();
}
