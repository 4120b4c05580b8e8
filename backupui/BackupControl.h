#pragma once

#include "FullPassVerdict.h"

#include <QMap>
#include <QMetaObject>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <memory>

class BackupControlView;
class FileNotify;
class FolderReturnCheck;
class QThread;
class QTimer;

// The control of the backup to the box: starting the full pass with the chosen folders (after
// the incremental pass has ended), pausing, resuming and cancelling both passes, their outcomes,
// the automatic continuation after a login, a move of the box's backup folder, the log-out, and
// the folder monitor's events, and the catch-up where the monitor misses changes: a full pass
// after its queue overflowed, and every few minutes while the kernel's watch limit leaves folders
// unwatched; a backup folder that went away (a stick pulled, a folder moved away) is said in red
// and looked for on a timer, and once back it is watched again and walked by a full pass of its
// own. It writes the folders into the record store and the full pass's
// queue; both passes are owned by WorkerThreadHolder. It owns no widget: the backup settings
// dialog is its view (BackupControlView), so it runs without a window.
//
// Everything here runs on the GUI thread but the look for a folder's return; the passes' signals
// arrive queued.
class BackupControl : public QObject
{
    Q_OBJECT

public:
    // What the status page shows.
    enum State { Idle = 0, Running = 1, Paused = 2 };

    explicit BackupControl(BackupControlView *view, QObject *parent = nullptr);
    ~BackupControl() override;

    int backupState() const { return m_backupState; }
    bool isIncrementalActive() const { return m_isIncrementalActive; }
    bool isMoveDeferred() const { return m_isMoveDeferred; }
    // Files of reported folders still waiting to be handed on.
    int queuedFolderFiles() const { return int(m_addDirQueue.size()); }
    FileNotify *fileNotify() const { return m_fileNotify; }
    // Folders the monitor could not watch, reported since the monitors last started.
    int unwatchedFolders() const { return m_unwatchedFolders.size(); }
    // A full pass runs (or waits for the incremental pass to end) because the monitor missed
    // changes.
    bool isCatchingUp() const { return m_catchUpRunning; }
    // How many minutes apart unwatched folders are checked, as the notice says.
    static constexpr int kUnwatchedCheckMinutes = 10;
    static QString unwatchedNotice();
    // Backup folders that went away and are looked for, without a trailing "/".
    QStringList unavailableFolders() const { return m_goneFolders.keys(); }
    static QString unavailableNotice(const QStringList &folders);

    // The rules were applied: the chosen folders are backed up; onlyIfChanged (an edit) keeps a
    // paused pass of the same folders.
    void startBackup(bool onlyIfChanged);
    // After each login and device switch, once the full pass has queued the stored folders.
    void reloadFolderRows();
    // The status page's one button: start when idle, pause when running, resume when paused.
    void pauseOrResume();
    void cancelBackup();
    void autoContinue();
    void moveStarted();
    void moveDone();
    void logOut();

    // The passes' reports.
    void onFullPassRunning(bool running);
    void onFullPassOver(FullPassVerdict verdict, const QString &text);
    void onIncrementalRunning(bool running);
    void onIncrementalOver(bool noSpace);

    // The folder monitor's events.
    void addFile(QString path);
    void addDir(const QString &path);
    void renameDir(QString oldPath, QString newPath);
    void folderUnwatched(const QString &path);
    void changesLost(const QString &root);
    // A slot's folder, or a folder below it, went away (the monitor or a full pass found it so).
    void folderUnavailable(QString path);

signals:
    void backupsDeleted();
    // A file for the incremental pass (the dialog hands it on).
    void addfilesignal(QString path);
    // After a login the stored backup waits for the user.
    void pausedAtLogin();

private:
    // The steps after the incremental pass has ended (or was not busy).
    void continueStartBackup(bool onlyIfChanged, bool changed);
    void showIdle();
    void showRunning();
    void showPaused();
    void handOnNextFolderFile();
    void startFullPass();
    void startIncrementalPass();
    // The monitors (re)started or stopped, forgetting which folders went unwatched.
    void restartMonitors();
    void stopMonitors();
    void forgetUnwatched();
    // Tells the incremental pass to stop; next runs once its thread has ended (or after a bounded
    // wait), without blocking the window. A later call replaces a waiting next.
    void afterIncrementalEnds(std::function<void()> next);
    // A full pass of every stored slot, after the incremental pass has ended, for changes the
    // monitor missed; asked for while a pass runs or the user holds one, it follows that pass.
    void catchUp();
    // The same for one slot (0 to 4) only.
    void catchUpSlot(int slot);
    void requestCatchUp();
    void beginCatchUp();
    void startCatchUpPass();
    void checkUnwatched();
    // Looks for the folders that went away, off the window's thread; those back are watched
    // again and walked.
    void checkReturns();
    void returnsChecked(const QStringList &back);
    void forgetGone();
    void showGone();
    // The slot whose folder is path or holds it; -1 when none.
    int slotOf(const QString &path) const;

    BackupControlView *m_view;
    FileNotify *m_fileNotify = nullptr;
    int m_backupState = Idle;
    bool m_isMoveDeferred = false;
    bool m_isIncrementalActive = false;

    // A start that waits for the incremental pass to end before it goes on.
    QMetaObject::Connection m_pendingStart;
    QTimer *m_startWaitTimer = nullptr;
    std::function<void()> m_pendingNext;
    bool m_startPending = false;

    QSet<QString> m_unwatchedFolders;
    QTimer *m_unwatchedTimer = nullptr;
    bool m_catchUpRunning = false;
    bool m_catchUpAgain = false;
    // What the next catch-up walks: every slot, or only these slot ids.
    bool m_catchUpEvery = false;
    QSet<QString> m_catchUpSlots;

    QMap<QString, int> m_goneFolders;  // folder -> slot
    QTimer *m_returnTimer = nullptr;
    // The look for their return runs here, one at a time.
    std::unique_ptr<QThread> m_returnThread;
    FolderReturnCheck *m_returnCheck = nullptr;
    bool m_returnCheckBusy = false;
    QMetaObject::Connection m_catchUpStart;

    // Files of newly reported folders, handed to the incremental pass one per pace step by one
    // timer, so no nested event loop ever runs.
    std::deque<QString> m_addDirQueue;
    QTimer *m_addDirTimer = nullptr;
};
