#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QQueue>
#include <QString>

#include <functional>

// Member avatars are fetched from the box at most four at a time: a box with hundreds of members
// would otherwise get hundreds of simultaneous downloads through the tunnel. GUI thread only.
class AvatarDownloadQueue : public QObject
{
    Q_OBJECT
public:
    static constexpr int kMaxRunning = 4;
    static AvatarDownloadQueue *instance();

    // Fetches uid's avatar; `done` runs on the GUI thread with the picture bytes (empty: the box
    // has none) unless `receiver` went first. A failed download calls nothing.
    void fetch(const QString &uid, QObject *receiver, std::function<void(QByteArray)> done);
    int running() const { return m_running; }
    int waiting() const { return m_waiting.size(); }
    int mostRunning() const { return m_mostRunning; }

private:
    struct Job {
        QString uid;
        QPointer<QObject> receiver;
        std::function<void(QByteArray)> done;
    };
    void startNext();

    QQueue<Job> m_waiting;
    int m_running = 0;
    int m_mostRunning = 0;
};
