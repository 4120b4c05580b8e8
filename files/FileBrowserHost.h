#pragma once

#include "FileRecords.h"
#include "NullFileType.h"

#include <QList>
#include <QString>

class QObject;
class QWidget;
class StatusBar;
class TransfControlThread;

// What the file model and the file views need of the window around them. The main window
// implements it; tests implement it with a few fields, so the browser runs without the window.
//
// Every location is read again at each request: the browser keeps no path of its own.
class FileBrowserHost
{
public:
    virtual ~FileBrowserHost() = default;

    // The shown path ("backup/", "share/家庭相册/", ...) and its root ("backup/", "share/",
    // "safebox/"), as the last accepted path change gave them.
    virtual QString browserPath() const = 0;
    virtual QString browserRoot() const = 0;
    // 0 mobile backup, 1 documents, 2 pictures, 3 music, 4 videos, 5 share, 6 safebox, 7 PC backup.
    virtual int browserFileType() const = 0;
    // The area of the shown path: 0 mobile backup, 1 share, 2 safebox, 3 PC backup.
    virtual int browserWorkStation() const = 0;
    // May be null; the browser then shows no status texts.
    virtual StatusBar *browserStatusBar() const = 0;
    // The backup client chosen in the path bar ("all" for every device) and its type ("win",
    // "android", "ios").
    virtual QString browserClientUuid() const = 0;
    virtual QString browserClientType() const = 0;
    // Rows the details view has selected, in the view's order (column 0 only).
    virtual QList<int> browserDetailSelectedRows() const = 0;
    // Resource paths of the pictures for a lower-case suffix: large for icons, small for the list.
    virtual QString browserIconViewIcon(const QString &suffix) const = 0;
    virtual QString browserListViewIcon(const QString &suffix) const = 0;
    // The controller whose finished uploads refresh the shown folder; may be null.
    virtual TransfControlThread *browserTransferController() const = 0;
    // This computer's name among the box's PC-backup clients (the folder chooser's client paths).
    virtual QString browserClientName() const { return QString(); }

    // The window the browser's menus and messages belong to; its slots (onShowIcon, onSortByName,
    // ...) serve the menus' view and sort entries.
    virtual QWidget *browserWindow() const = 0;
    // The page stack that holds the file views: the placeholder centres on it and a band drag
    // scrolls near its edges. Its current index: 0 icons, 1 details, 2 time line, above: others.
    virtual QWidget *browserFileArea() const = 0;
    virtual int browserPageIndex() const = 0;

    // F6: the path bar toggles its editor.
    virtual void browserSwitchPathEditor() = 0;
    // Copy (cut false) or cut the given files to the system clipboard.
    virtual void browserSetClipboardFiles(const QuorixPC::FileInfoList &files, bool cut) = 0;
    // Why the shown listing is empty (0: it is not); the window shows or hides the placeholder.
    virtual void browserGetFileNull(NullFileType type) = 0;

    // The box rejected the login token during a search: refresh it.
    virtual void browserTokenTimeOut() = 0;
    // A refresh started: the PC-backup clients of the navigation pane may have changed.
    virtual void browserRefreshPCClients() = 0;
};
