#pragma once

#include "InstanceLock.h"

#include <QApplication>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class QLocalServer;

// One instance per user session. The first process with a given id holds a lock on a file and
// listens on a local socket, both in a folder only its user controls (the per-user runtime
// folder, else the fallback folder); a later process of the same user finds the lock held,
// reports isRunning() and can hand a message to the first one, which emits messageReceived().
// The fallback folder is the one the program keeps its settings in: the first copy also holds a
// lock and listens there, so a start whose environment names another runtime folder (or none)
// still finds the copy that runs on the same settings.
// The lock ends with the process that held it (the system releases it), so a process that died
// leaves nothing that blocks the next start, which also takes over its socket. Nothing another
// user holds or listens on counts as a running copy, and no message goes to another user.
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

    // Where the lock and the socket of an id live; empty when no folder is safe to use.
    static QString socketPath(const QString &id);
    static QString lockPath(const QString &id);
    // The lock and socket every first copy also holds in the fallback folder; empty when that
    // folder is not safe to use.
    static QString baseLockPath(const QString &id);
    static QString baseSocketPath(const QString &id);
    // The folder used when the runtime folder is missing or not this user's own; set before the
    // application is made.
    static void setFallbackFolder(const QString &folder);

signals:
    void messageReceived(const QString &message);

private:
    void becomePrimary();
    void listenIn(const QString &folder);
    void onNewConnection(QLocalServer *server);

    QString m_id;
    // Where this process found (or made) its lock and socket.
    QString m_folder;
    // The fallback folder's lock, when it is another folder than m_folder.
    QString m_baseFolder;
    // Where the running copy this process found listens: the folder of the lock it holds first,
    // then the fallback folder, where every first copy listens too.
    QStringList m_peerFolders;
    bool m_primary = false;
    InstanceLock m_lock;
    InstanceLock m_baseLock;
    std::vector<std::unique_ptr<QLocalServer>> m_servers;
};
