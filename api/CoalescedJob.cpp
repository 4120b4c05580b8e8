#include "CoalescedJob.h"

#include <QPointer>

CoalescedJob::CoalescedJob(Starter start, QObject *parent) : QObject(parent), m_start(std::move(start)) {}

void CoalescedJob::request()
{
    if (m_running) {
        m_queued = true;
        return;
    }
    startOne();
}

void CoalescedJob::startOne()
{
    m_running = true;
    const quint64 job = ++m_job;
    // The job may outlive this object (it ends on a thread of its own).
    const QPointer<CoalescedJob> self(this);
    m_start([self, job] {
        if (self)
            self->jobEnded(job);
    });
}

void CoalescedJob::jobEnded(quint64 job)
{
    if (!m_running || job != m_job)
        return;
    m_running = false;
    if (!m_queued)
        return;
    m_queued = false;
    startOne();
}
