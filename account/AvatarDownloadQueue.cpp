#include "AvatarDownloadQueue.h"

#include "downloadUserAvatat.h"

#include <QCoreApplication>
#include <QMutexLocker>
#include <QThread>

#include <algorithm>

AvatarDownloadQueue *AvatarDownloadQueue::instance()
{
    static AvatarDownloadQueue queue;
    return &queue;
}

AvatarDownloadQueue::AvatarDownloadQueue()
{
    m_decoders.setMaxThreadCount(kMaxRunning);
}

AvatarDownloadQueue::~AvatarDownloadQueue()
{
    stopAll();
}

int AvatarDownloadQueue::waiting() const
{
    QMutexLocker lock(&m_mutex);
    return m_work.size();
}

int AvatarDownloadQueue::running() const
{
    QMutexLocker lock(&m_mutex);
    return m_taken;
}

int AvatarDownloadQueue::mostRunning() const
{
    QMutexLocker lock(&m_mutex);
    return m_mostRunning;
}

void AvatarDownloadQueue::fetch(const QString &uid, QObject *receiver, std::function<void(QImage)> done)
{
    if (m_jobs.isEmpty() && m_workers.isEmpty() && QCoreApplication::instance())
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &AvatarDownloadQueue::stopAll,
                Qt::UniqueConnection);
    const quint64 id = ++m_nextId;
    m_jobs.insert(id, Job{QPointer<QObject>(receiver), receiver, std::move(done)});
    auto jobsOf = m_jobsOf.find(receiver);
    if (jobsOf == m_jobsOf.end()) {
        // One watch per receiver, however many pictures it asks for.
        jobsOf = m_jobsOf.insert(receiver, {});
        connect(receiver, &QObject::destroyed, this, [this, receiver] { receiverGone(receiver); });
    }
    jobsOf->insert(id);
    // The address is made here: it reads the session, which belongs to the GUI thread.
    const QByteArray url = downloadUserAvatat::urlFor(uid);
    {
        QMutexLocker lock(&m_mutex);
        m_stopping = false;
        m_work.enqueue(Work{id, url});
        if (m_idle > 0)
            m_wake.wakeOne();
    }
    startWorkers();
}

void AvatarDownloadQueue::startWorkers()
{
    int wanted = 0;
    {
        QMutexLocker lock(&m_mutex);
        // Waiting workers take the work first.
        wanted = std::min(kMaxRunning - int(m_workers.size()), int(m_work.size()) - m_idle);
    }
    for (int i = 0; i < wanted; ++i) {
        QThread *worker = QThread::create([this] { workLoop(); });
        m_workers << worker;
        connect(worker, &QThread::finished, this, [this, worker = QPointer<QThread>(worker)] {
            // stopAll() has already waited for it and deleted it.
            if (!worker || !m_workers.removeOne(worker))
                return;
            worker->deleteLater();
            // Work queued while this worker was leaving, when all four still counted.
            startWorkers();
        });
        worker->start();
    }
}

void AvatarDownloadQueue::workLoop()
{
    QMutexLocker lock(&m_mutex);
    for (;;) {
        if (m_stopping || QThread::currentThread()->isInterruptionRequested())
            return;
        if (m_work.isEmpty()) {
            ++m_idle;
            const bool woken = m_wake.wait(&m_mutex, kIdleMs);
            --m_idle;
            // Nothing came for a while: the thread ends (the queue starts another when needed).
            if (!woken && m_work.isEmpty())
                return;
            continue;
        }
        const Work work = m_work.dequeue();
        ++m_busy;
        ++m_taken;
        m_mostRunning = std::max(m_mostRunning, m_busy);
        lock.unlock();

        QByteArray bytes;
        const bool fetched = downloadUserAvatat::fetchBytes(work.url, &bytes);
        if (fetched && !bytes.isEmpty()) {
            // Checked and decoded off the GUI thread, which has a long list to fill meanwhile, and
            // off this one, which goes on with the next download (image readers made on several
            // threads at once wait for each other).
            m_decoders.start([this, id = work.id, bytes] {
                const QImage picture = downloadUserAvatat::decode(bytes);
                QMetaObject::invokeMethod(
                    this, [this, id, picture] { deliver(id, true, picture); }, Qt::QueuedConnection);
            });
        } else {
            QMetaObject::invokeMethod(
                this, [this, id = work.id, fetched] { deliver(id, fetched, QImage()); }, Qt::QueuedConnection);
        }

        lock.relock();
        --m_busy;
    }
}

void AvatarDownloadQueue::deliver(quint64 id, bool fetched, const QImage &picture)
{
    {
        QMutexLocker lock(&m_mutex);
        --m_taken;
    }
    const Job job = m_jobs.take(id);
    if (job.owner) {
        const auto jobsOf = m_jobsOf.find(job.owner);
        if (jobsOf != m_jobsOf.end())
            jobsOf->remove(id);
    }
    if (fetched && job.receiver && job.done)
        job.done(picture);
}

void AvatarDownloadQueue::receiverGone(QObject *receiver)
{
    const QSet<quint64> ids = m_jobsOf.take(receiver);
    if (ids.isEmpty())
        return;
    for (const quint64 id : ids)
        m_jobs.remove(id);
    QMutexLocker lock(&m_mutex);
    for (auto it = m_work.begin(); it != m_work.end();) {
        if (ids.contains(it->id))
            it = m_work.erase(it);
        else
            ++it;
    }
}

void AvatarDownloadQueue::stopAll()
{
    {
        QMutexLocker lock(&m_mutex);
        m_work.clear();
        m_stopping = true;
        m_wake.wakeAll();
    }
    m_jobs.clear();
    m_jobsOf.clear();
    // A download in progress ends within about a second of the request.
    const QList<QThread *> workers = m_workers;
    m_workers.clear();
    for (QThread *worker : workers) {
        worker->requestInterruption();
        worker->wait();
        delete worker;
    }
    m_decoders.waitForDone();
}
