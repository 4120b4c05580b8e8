#pragma once

#include "FileRecords.h"

#include <QObject>
#include <QString>

class FileActionView;
class FileBrowserHost;
class QWidget;

// The file actions of a view, shared by the icon and the detail view: open (with the safebox
// PIN check), download, properties, new folder, rename, delete and moves into and out of the
// safebox. Each action checks its input, sends one request on a thread of its own and reports
// the result over the view; a successful change lists the folder again. The object lives as a
// child of its view, so no result is handled after the view is gone.
class FileActions : public QObject
{
    Q_OBJECT

public:
    // view: the widget messages appear over; actionView: its selection and signals; host: where
    // the shown location and status bar come from (may be null); mainWindow: the parent of the
    // main window's dialogs. gateBusy: the PIN check's flag of the view's class.
    // renameErrorParent: where a failed rename is reported.
    FileActions(QWidget *view, FileActionView *actionView, FileBrowserHost *host, QWidget *mainWindow,
                bool &gateBusy, QWidget *renameErrorParent);

    // The PIN check before a folder directly under the safebox root is entered.
    bool checkSafeboxPin();
    // Opens one item: enters a folder (through the PIN check where needed) or opens a file.
    void openItem(const QuorixPC::FileInfo &item);
    // The rename rule for a name typed in the view's editor: checks, the suffix question, then
    // the request. False when nothing was sent.
    bool applyRename(const QuorixPC::FileInfo &item, const QString &newName);

public slots:
    void open();
    void download();
    void attribute();
    void onNewDir();
    void delfile();
    void OnShiftInSlot();
    void OnShiftOutSlot();
    void OnShiftInOutOver(bool move, bool ok, QString text);

private:
    void onCreateDirError(int code, const QString &text);
    void onDeleteDone();
    void onDeleteError(int code, const QString &text);
    void onRenameError(int code, const QString &text);
    void shift(bool intoSafebox);
    int showTip(QWidget *parent, const QString &title, const QString &text, int buttons = 0);
    FileBrowserHost *host() const { return m_host; }

    QWidget *m_view;
    FileActionView *m_actionView;
    FileBrowserHost *m_host;
    QWidget *m_mainWindow;
    bool &m_gateBusy;
    QWidget *m_renameErrorParent;
};
