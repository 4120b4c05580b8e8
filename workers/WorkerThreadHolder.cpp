#include "WorkerThreadHolder.h"

#include "BakCheckLocalDirThread.h"
#include "BakFileListThread.h"
#include "FileRecords.h"
#include "TessaroSettings.h"
#include "TransfControlThread.h"
#include "getSpaceTaskThread.h"

#include <QDeadlineTimer>
#include <QMetaType>

namespace {

// How long the exit and a box switch wait for transfers to stop before going on.
int stopWaitMs()
{
    return TessaroSettings::get().waitMs(10000);
}

// Ends a backup pass's thread after its own stop was given: its event loop is quit and it is
// waited for a bounded time. Deleted when it ended; otherwise logged and left to the process.
template <typename Pass>
void joinAndDelete(Pass *&pass, const char *name)
{
    if (!pass)
        return;
    if (pass->isRunning()) {
        pass->quit();
        if (!pass->wait(QDeadlineTimer(stopWaitMs()))) {
            qWarning("%s did not end in time; it is left running", name);
            pass = nullptr;
            return;
        }
    }
    delete pass;
    pass = nullptr;
}

} // namespace

WorkerThreadHolder *WorkerThreadHolder::instance()
{
    static WorkerThreadHolder *const holder = new WorkerThreadHolder;
    return holder;
}

WorkerThreadHolder::WorkerThreadHolder()
{
    qRegisterMetaType<TransferState>("TransferState");
    createThreads();
}

void WorkerThreadHolder::createThreads()
{
    if (!m_BakCheckLocalDirThread)
        m_BakCheckLocalDirThread = new BakCheckLocalDirThread(QString(), QString(), QString());
    if (!m_TransfControlThread)
        m_TransfControlThread = new TransfControlThread;
    if (!m_BakFileListThread)
        m_BakFileListThread = new BakFileListThread;
}

void WorkerThreadHolder::stopThreads()
{
    // Both backup passes are told to stop first, so that their uploads end together; a pass
    // only quit would run on over its queue with stale settings.
    if (m_BakCheckLocalDirThread && m_BakCheckLocalDirThread->isRunning())
        m_BakCheckLocalDirThread->stopBackup(true);
    if (m_BakFileListThread && m_BakFileListThread->isRunning())
        m_BakFileListThread->stopBackup();
    joinAndDelete(m_BakCheckLocalDirThread, "the full backup pass");

    // The poller of the box's tasks ends at its next turn; a request under way is bounded by its
    // own time limit. A poller that does not end in time is left, not waited for without end.
    if (m_SpaceTaskThread) {
        m_SpaceTaskThread->stop();
        if (m_SpaceTaskThread->wait(QDeadlineTimer(stopWaitMs()))) {
            delete m_SpaceTaskThread;
            m_SpaceTaskThread = nullptr;
        } else {
            qWarning("the box task poller did not end in time");
        }
    }
    if (m_TransfControlThread) {
        // The program is ending: requests stalled on a dead connection are not waited out.
        m_TransfControlThread->abortAndJoin(stopWaitMs());
        if (m_TransfControlThread->isRunning()) {
            m_TransfControlThread->quit();
            m_TransfControlThread->wait();
        }
        delete m_TransfControlThread;
        m_TransfControlThread = nullptr;
    }
    joinAndDelete(m_BakFileListThread, "the incremental backup pass");
}

void WorkerThreadHolder::abortTransfers()
{
    if (m_TransfControlThread)
        m_TransfControlThread->abortAndJoin(stopWaitMs());
}

void WorkerThreadHolder::pauseAllTransfers()
{
    if (!m_TransfControlThread)
        return;
    m_TransfControlThread->pauseAllUploads(false);
    m_TransfControlThread->pauseAllDownloads(false);
    m_TransfControlThread->pauseAllSafeboxUploads(false);
    m_TransfControlThread->pauseAllSafeboxDownloads(false);
}

void WorkerThreadHolder::startAllTransfers()
{
    if (!m_TransfControlThread)
        return;
    m_TransfControlThread->startAllUploads(false);
    m_TransfControlThread->startAllDownloads(false);
    m_TransfControlThread->startAllSafeboxUploads(false);
    m_TransfControlThread->startAllSafeboxDownloads(false);
}

bool WorkerThreadHolder::stopAllWork()
{
    if (m_TransfControlThread) {
        m_TransfControlThread->cancelAllTasks();
        m_TransfControlThread->joinRunning(stopWaitMs());
    }
    if (m_BakCheckLocalDirThread && m_BakCheckLocalDirThread->backupState() != PassState::Idle)
        m_BakCheckLocalDirThread->stopBackup(true);
    if (m_BakFileListThread)
        m_BakFileListThread->stopBackup();
    if (m_SpaceTaskThread && !m_SpaceTaskThread->isPaused())
        m_SpaceTaskThread->pause();
    return false;
}

BakCheckLocalDirThread *WorkerThreadHolder::bakCheckLocalDirThread() const
{
    return m_BakCheckLocalDirThread;
}

BakFileListThread *WorkerThreadHolder::bakFileListThread() const
{
    return m_BakFileListThread;
}

TransfControlThread *WorkerThreadHolder::transfControlThread() const
{
    return m_TransfControlThread;
}

getSpaceTaskThread *WorkerThreadHolder::spaceTaskThread()
{
    if (!m_SpaceTaskThread) {
        m_SpaceTaskThread = new getSpaceTaskThread({QStringLiteral("mv")}, 1);
        m_SpaceTaskThread->start(QThread::InheritPriority);
    }
    return m_SpaceTaskThread;
}
