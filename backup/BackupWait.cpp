#include "BackupWait.h"

#include <QMutexLocker>

BackupWait::Wake BackupWait::wait()
{
    QMutexLocker lock(&m_Mutex);
    if (m_EarlyResume) {
        m_EarlyResume = false;
        return Wake::Resume;
    }
    m_Waiting = true;
    m_Wake = Wake::None;
    while (m_Wake == Wake::None && !m_Stop.load())
        m_Condition.wait(&m_Mutex);
    m_Waiting = false;
    return m_Wake == Wake::None ? Wake::Stop : m_Wake;
}

void BackupWait::wake(Wake why)
{
    QMutexLocker lock(&m_Mutex);
    if (!m_Waiting) {
        if (why == Wake::Resume)
            m_EarlyResume = true;
        return;
    }
    if (m_Wake != Wake::None)
        return;
    m_Wake = why;
    m_Condition.wakeAll();
}

void BackupWait::checkStop()
{
    QMutexLocker lock(&m_Mutex);
    m_Condition.wakeAll();
}

void BackupWait::forgetResume()
{
    QMutexLocker lock(&m_Mutex);
    m_EarlyResume = false;
}
