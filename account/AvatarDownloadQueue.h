#pragma once

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QQueue>
#include <QSet>
#include <QString>
#include <QThreadPool>
#include <QWaitCondition>

#include <functional>

class QThread;

// Member avatars are fetched from the box at most four at a time: a box with hundreds of members
// would otherwise get hundreds of simultaneous downloads through the tunnel. Up to four worker
// threads take the waiting downloads one after another by themselves, so a busy GUI thread (a
// long member list being filled) does not hold the next download back; the pictures are decoded
// on threads of their own while the workers go on, and only the results come to the GUI thread.
// A worker with nothing to do waits a while for more before it ends, so opening the member list
// again does not start its threads anew. fetch() and the results: GUI thread only.
class AvatarDownloadQueue : public QObject
{
    Q_OBJECT
public:
    static constexpr int kMaxRunning = 4;
    // How long a worker with nothing to do waits for more before its thread ends.
    static constexpr int kIdleMs = 30000;
    static AvatarDownloadQueue *instance();
    ~AvatarDownloadQueue() override;

    // Fetches uid's avatar; `done` runs on the GUI thread with the decoded picture (null: the box
    // has none, it is no picture, or its header announces a size beyond any real picture) unless
    // `receiver` went first. A failed download calls
    // nothing. A receiver that goes while its download waits takes the download out of the queue.
    void fetch(const QString &uid, QObject *receiver, std::function<void(QImage)> done);
    // Downloads taken by a worker whose result has not yet been handed over on the GUI thread.
    int running() const;
    int waiting() const;
    // Most downloads in progress at the same time so far.
    int mostRunning() const;
    // Worker threads alive, busy or waiting for work.
    int workers() const { return m_workers.size(); }

private:
    struct Job {
        QPointer<QObject> receiver;
        QObject *owner = nullptr; // the receiver's address, kept after it went
        std::function<void(QImage)> done;
    };
    struct Work {
        quint64 id = 0;
        QByteArray url;
    };
    void receiverGone(QObject *receiver);
    void startWorkers();
    void workLoop();
    void deliver(quint64 id, bool fetched, const QImage &picture);
    void stopAll();

    AvatarDownloadQueue();

    // Decodes the downloaded pictures, so that a worker goes on with the next download at once.
    QThreadPool m_decoders;
    mutable QMutex m_mutex;
    // Guarded by m_mutex; shared with the workers.
    QQueue<Work> m_work;
    QWaitCondition m_wake;
    int m_idle = 0;      // workers waiting for work
    int m_busy = 0;      // downloads in progress
    int m_taken = 0;     // downloads taken and not yet handed over
    int m_mostRunning = 0;
    bool m_stopping = false;

    QHash<quint64, Job> m_jobs;
    // The jobs of each receiver, so that one that goes takes its waiting downloads along.
    QHash<QObject *, QSet<quint64>> m_jobsOf;
    QList<QThread *> m_workers;
    quint64 m_nextId = 0;
};
