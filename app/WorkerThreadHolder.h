#pragma once

class TransfControlThread;
class getSpaceTaskThread;

// The process-wide owner of the long-lived workers: the transfer controller and the poller of the
// box's own move tasks. The windows ask it for them and call its all-at-once operations at
// sign-out, device switch and exit. Used on the GUI thread only.
class WorkerThreadHolder
{
public:
    static WorkerThreadHolder *instance();

    // Creates the workers that do not exist yet; starts none.
    void createThreads();
    // At exit: running transfers are paused (they come back at the next sign-in) and joined for a
    // bounded time, then the workers are deleted.
    void stopThreads();
    void pauseAllTransfers();
    void startAllTransfers();
    // At sign-out, device switch and unbinding: every transfer is cancelled; their runs are
    // given a bounded time to record their end before the stores change. Returns false.
    bool stopAllWork();

    TransfControlThread *transfControlThread() const;
    // The poller, created and started on first use.
    getSpaceTaskThread *spaceTaskThread();

private:
    WorkerThreadHolder();
    ~WorkerThreadHolder() = delete;

    TransfControlThread *m_TransfControlThread = nullptr;
    getSpaceTaskThread *m_SpaceTaskThread = nullptr;
};
