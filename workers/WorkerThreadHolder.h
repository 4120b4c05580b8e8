#pragma once

class BakCheckLocalDirThread;
class BakFileListThread;
class TransfControlThread;
class getSpaceTaskThread;

// The process-wide owner of the long-lived workers: the full and the incremental backup pass, the
// transfer controller and the poller of the box's own move tasks. The windows ask it for them and call its all-at-once operations at
// sign-out, device switch and exit. Used on the GUI thread only.
class WorkerThreadHolder
{
public:
    static WorkerThreadHolder *instance();

    // Creates the workers that do not exist yet; starts none.
    void createThreads();
    // At exit: each running backup pass is stopped and joined for a bounded time; running
    // transfers are stopped at once (they come back at the next sign-in) and joined for a bounded time; then
    // the workers are deleted. A thread that does not end in time is logged and left undeleted
    // (deleting a running thread would crash the exit); its getter is null all the same.
    void stopThreads();
    // The program is ending: every transfer's request under way ends at once and its run is
    // joined (bounded), while the tunnel and the stores are still there to keep its resume point.
    void abortTransfers();
    void pauseAllTransfers();
    void startAllTransfers();
    // At sign-out, device switch and unbinding: every transfer is cancelled; their runs are
    // given a bounded time to record their end before the stores change; a busy or paused full
    // backup pass is stopped with its queue emptied, then the incremental pass is stopped; the
    // move-task poller is paused, so the box that was left is asked nothing more (the move tab
    // resumes it when it is shown again). Returns false.
    bool stopAllWork();

    BakCheckLocalDirThread *bakCheckLocalDirThread() const;
    TransfControlThread *transfControlThread() const;
    BakFileListThread *bakFileListThread() const;
    // The poller, created and started on first use.
    getSpaceTaskThread *spaceTaskThread();

private:
    WorkerThreadHolder();
    ~WorkerThreadHolder() = delete;

    BakCheckLocalDirThread *m_BakCheckLocalDirThread = nullptr;
    TransfControlThread *m_TransfControlThread = nullptr;
    BakFileListThread *m_BakFileListThread = nullptr;
    getSpaceTaskThread *m_SpaceTaskThread = nullptr;
};
