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

AvatarDownloadQueue::~AvatarDownloadQueue()
{
    stopAll();
}

int AvatarDownloadQueue::waiting() const
{
    QMutexLocker lock(&m_mutex);
    return m_work.size();
}

void AvatarDownloadQueue::fetch(const QString &uid, QObject *receiver, std::function<void(QImage)> done)
{
    if (m_jobs.isEmpty() && m_workers.isEmpty() && QCoreApplication::instance())
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &AvatarDownloadQueue::stopAll,
                Qt::UniqueConnection);
    const quint64 id = ++m_nextId;
    m_jobs.insert(id, Job{QPointer<QObject>(receiver), std::move(done)});
    // The address is made here: it reads the session, which belongs to the GUI thread.
    {
        QMutexLocker lock(&m_mutex);
        m_work.enqueue(Work{id, downloadUserAvatat::urlFor(uid)});
    }
    connect(receiver, &QObject::destroyed, this, [this, id] { drop(id); });
    startWorkers();
}

void AvatarDownloadQueue::startWorkers()
{
    const int wanted = std::min(kMaxRunning - int(m_workers.size()), waiting());
    for (int i = 0; i < wanted; ++i) {
        QThread *worker = QThread::create([this] { workLoop(); });
        m_workers << worker;
        m_mostRunning = std::max(m_mostRunning, int(m_workers.size()));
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
    for (;;) {
        Work work;
        {
            QMutexLocker lock(&m_mutex);
            if (m_work.isEmpty() || QThread::currentThread()->isInterruptionRequested())
                return;
            work = m_work.dequeue();
        }
        QByteArray bytes;
        const bool fetched = downloadUserAvatat::fetch(work.url, &bytes);
        // Decoded here, off the GUI thread, which has a long list to fill meanwhile.
        QImage picture;
        if (fetched && !bytes.isEmpty())
            picture.loadFromData(bytes);
        QMetaObject::invokeMethod(
            this, [this, id = work.id, fetched, picture] { deliver(id, fetched, picture); }, Qt::QueuedConnection);
    }
}

void AvatarDownloadQueue::deliver(quint64 id, bool fetched, const QImage &picture)
{
    const Job job = m_jobs.take(id);
    if (fetched && job.receiver && job.done)
        job.done(picture);
}

void AvatarDownloadQueue::drop(quint64 id)
{
    if (!m_jobs.remove(id))
        return;
    QMutexLocker lock(&m_mutex);
    for (auto it = m_work.begin(); it != m_work.end(); ++it) {
        if (it->id == id) {
            m_work.erase(it);
            break;
        }
    }
}

void AvatarDownloadQueue::stopAll()
{
    {
        QMutexLocker lock(&m_mutex);
        m_work.clear();
    }
    m_jobs.clear();
    // A download in progress ends within about a second of the request.
    const QList<QThread *> workers = m_workers;
    m_workers.clear();
    for (QThread *worker : workers) {
        worker->requestInterruption();
        worker->wait();
        delete worker;
    }
}
