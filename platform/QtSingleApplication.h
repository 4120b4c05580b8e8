#pragma once

#include <QApplication>
#include <QPointer>
#include <QString>

class QLocalServer;

// One instance per user session. The first process with a given id holds a lock on a file and
// listens on a local socket, both in the per-user runtime folder; a later process finds the lock
// held, reports isRunning() and can hand a message to the first one, which emits
// messageReceived(). The lock ends with the process that held it (the system releases it), so a
// process that died leaves nothing that blocks the next start, which also takes over its socket.
class QtSingleApplication : public QApplication
{
    Q_OBJECT
public:
    QtSingleApplication(const QString &id, int &argc, char **argv);
    ~QtSingleApplication() override;

    QString id() const { return m_id; }
    bool isRunning() const { return !m_primary; }
    // Delivers message to the running instance; false when it did not take it within timeout ms.
    bool sendMessage(const QString &message, int timeout = 5000);

    // Where the lock and the socket of an id live.
    static QString socketPath(const QString &id);
    static QString lockPath(const QString &id);

signals:
    void messageReceived(const QString &message);

private:
    void becomePrimary();
    void onNewConnection();

    QString m_id;
    bool m_primary = false;
    // The open lock file while this process holds the lock; -1 otherwise.
    int m_lockFd = -1;
    QLocalServer *m_server = nullptr;
};
