/*
 * Each function takes the one mutex, so a wake cannot slip in between wait()'s test of the pause
 * and its sleep.
 */
#include "BackupWait.h"

#include <QMutexLocker>

void BackupWait::hold()
{
    QMutexLocker lock(&m_Mutex);
    m_Held = true;
}

bool BackupWait::held() const
{
    QMutexLocker lock(&m_Mutex);
    return m_Held;
}

void BackupWait::clear()
{
    QMutexLocker lock(&m_Mutex);
    m_Held = false;
}

BackupWait::Wake BackupWait::wait()
{
    QMutexLocker lock(&m_Mutex);
    if (!m_Held)
        return Wake::Resume;
    m_Waiting = true;
    m_Wake = Wake::None;
    while (m_Wake == Wake::None && m_Held && !m_Stop.load())
        m_Condition.wait(&m_Mutex);
    m_Waiting = false;
    m_Held = false;
    // A wake given before the stop was noticed outranks it.
    if (m_Wake != Wake::None)
        return m_Wake;
    return m_Stop.load() ? Wake::Stop : Wake::Resume;
}

void BackupWait::wake(Wake why)
{
    QMutexLocker lock(&m_Mutex);
    if (why == Wake::Resume)
        m_Held = false;
    // The first reason stands: until the waiter has run again, a Cancel after a Resume is dropped.
    if (!m_Waiting || m_Wake != Wake::None)
        return;
    m_Wake = why;
    m_Condition.wakeAll();
}

void BackupWait::checkStop()
{
    QMutexLocker lock(&m_Mutex);
    m_Condition.wakeAll();
}
