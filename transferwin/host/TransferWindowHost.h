#pragma once

#include <QString>

class BakCheckLocalDirThread;
class BakFileListThread;
class QWidget;
class TransfControlThread;
class getSpaceTaskThread;

// What the transfer windows need of the main window and of the long-lived workers. The main
// window's side implements it; tests give a small one of their own. Used on the GUI thread only.
class TransferWindowHost
{
public:
    virtual ~TransferWindowHost() = default;

    // The main window: parent of the transfer windows and of their message boxes, and the
    // rectangle they centre on.
    virtual QWidget *mainWindow() const = 0;
    // The resource path of the list picture for a lower-case file suffix (empty: no suffix).
    virtual QString listViewIcon(const QString &suffix) const = 0;
    // This computer's display name among the box's PC-backup clients.
    virtual QString clientName() const = 0;
    // A message in the main window's status bar for timeoutMs.
    virtual void showStatusText(const QString &text, int timeoutMs) = 0;
    virtual TransfControlThread *transfControlThread() const = 0;
    // The poller of the box's own move tasks; created paused on first use.
    virtual getSpaceTaskThread *spaceTaskThread() = 0;
    // The full and the incremental backup pass, whose file and records the normal window shows;
    // none where there is no backup.
    virtual BakCheckLocalDirThread *bakCheckLocalDirThread() const { return nullptr; }
    virtual BakFileListThread *bakFileListThread() const { return nullptr; }
};
