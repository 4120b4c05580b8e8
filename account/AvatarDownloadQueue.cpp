#include "AvatarDownloadQueue.h"

#include "downloadUserAvatat.h"

#include <algorithm>

AvatarDownloadQueue *AvatarDownloadQueue::instance()
{
    static AvatarDownloadQueue queue;
    return &queue;
}

void AvatarDownloadQueue::fetch(const QString &uid, QObject *receiver, std::function<void(QByteArray)> done)
{
    m_waiting.enqueue(Job{uid, QPointer<QObject>(receiver), std::move(done)});
    startNext();
}

void AvatarDownloadQueue::startNext()
{
    while (m_running < kMaxRunning && !m_waiting.isEmpty()) {
        Job job = m_waiting.dequeue();
        // A row that went while it waited needs no picture.
        if (!job.receiver)
            continue;
        auto *download = new downloadUserAvatat(job.uid);
        ++m_running;
        m_mostRunning = std::max(m_mostRunning, m_running);
        QPointer<QObject> receiver = job.receiver;
        auto done = std::move(job.done);
        connect(download, &downloadUserAvatat::loadover, this, [receiver, done](QByteArray picture) {
            if (receiver)
                done(picture);
        });
        connect(download, &QThread::finished, this, [this, download] {
            download->deleteLater();
            --m_running;
            startNext();
        });
        download->start();
    }
}
