/*
 * Keeps two backup passes off the same file: one mutex guards the incremental passes' callbacks
 * and the full pass's current path, and a wait condition announces that path's release.
 */
#include "BackupFilesInHand.h"

#include <QMutexLocker>

namespace {
// A stop asked for while the incremental pass waits is seen within this time.
constexpr unsigned long kStopLookMs = 100;
} // namespace

BackupFilesInHand &BackupFilesInHand::instance()
{
    static BackupFilesInHand inHand;
    return inHand;
}

void BackupFilesInHand::addIncrementalPass(const void *pass, Holds holds)
{
    QMutexLocker lock(&m_Mutex);
    m_Incremental.insert(pass, std::move(holds));
}

// Once this returns, takeForFullPass() can no longer be inside the pass's callback, since both
// need the mutex.
void BackupFilesInHand::removeIncrementalPass(const void *pass)
{
    QMutexLocker lock(&m_Mutex);
    m_Incremental.remove(pass);
}

bool BackupFilesInHand::takeForFullPass(const QString &path)
{
    QMutexLocker lock(&m_Mutex);
    // The callbacks run under the mutex, which is not recursive, so they must not call back into
    // this object's locking methods.
    for (const Holds &holds : qAsConst(m_Incremental))
        if (holds(path))
            return false;
    m_FullPassSends = path;
    return true;
}

void BackupFilesInHand::fullPassDone(const QString &path)
{
    QMutexLocker lock(&m_Mutex);
    if (m_FullPassSends == path)
        m_FullPassSends.clear();
    m_FullPassEnds.fetch_add(1);
    m_FullPassDone.wakeAll();
}

bool BackupFilesInHand::waitWhileFullPassSends(const QString &path, const std::atomic<bool> &stop)
{
    QMutexLocker lock(&m_Mutex);
    // An empty m_FullPassSends means nothing is being sent, so an empty path would match it and
    // wait until stop.
    while (m_FullPassSends == path && !path.isEmpty()) {
        if (stop.load())
            return false;
        m_FullPassDone.wait(&m_Mutex, kStopLookMs);
    }
    return !stop.load();
}
