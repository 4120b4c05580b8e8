#pragma once

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QQueue>
#include <QString>

#include <functional>

class QThread;

// Member avatars are fetched from the box at most four at a time: a box with hundreds of members
// would otherwise get hundreds of simultaneous downloads through the tunnel. Up to four worker
// threads take the waiting downloads one after another by themselves, so a busy GUI thread (a
// long member list being filled) does not hold the next download back; only the results come to
// the GUI thread, already decoded. fetch() and the results: GUI thread only.
class AvatarDownloadQueue : public QObject
{
    Q_OBJECT
public:
    static constexpr int kMaxRunning = 4;
    static AvatarDownloadQueue *instance();
    ~AvatarDownloadQueue() override;

    // Fetches uid's avatar; `done` runs on the GUI thread with the decoded picture (null: the box
    // has none, or it is no picture) unless `receiver` went first. A failed download calls
    // nothing. A receiver that goes while its download waits takes the download out of the queue.
    void fetch(const QString &uid, QObject *receiver, std::function<void(QImage)> done);
    // Worker threads alive (each runs one download at a time).
    int running() const { return m_workers.size(); }
    int waiting() const;
    int mostRunning() const { return m_mostRunning; }

private:
    struct Job {
        QPointer<QObject> receiver;
        std::function<void(QImage)> done;
    };
    struct Work {
        quint64 id = 0;
        QByteArray url;
    };
    void startWorkers();
    void workLoop();
    void deliver(quint64 id, bool fetched, const QImage &picture);
    void drop(quint64 id);
    void stopAll();

    mutable QMutex m_mutex;
    QQueue<Work> m_work; // guarded by m_mutex; shared with the workers
    QHash<quint64, Job> m_jobs;
    QList<QThread *> m_workers;
    quint64 m_nextId = 0;
    int m_mostRunning = 0;
};
