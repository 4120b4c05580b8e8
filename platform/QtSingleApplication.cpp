#include "QtSingleApplication.h"

#include <QDataStream>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Messages are short texts; anything longer is not ours.
constexpr quint32 kMaxMessageBytes = 64 * 1024;
const char kAck = 'k';

QString &fallbackFolder()
{
    static QString folder;
    return folder;
}

QString instanceFolder()
{
    return InstanceLock::folder(fallbackFolder());
}

QString pathIn(const QString &folder, const QString &name)
{
    return folder.isEmpty() ? QString() : folder + QLatin1Char('/') + name;
}

// The peer at the other end is a process of this user.
bool isOwnPeer(const QLocalSocket &socket)
{
    ucred peer {};
    socklen_t size = sizeof(peer);
    return ::getsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0
           && peer.uid == ::geteuid();
}

}  // namespace

QString QtSingleApplication::socketPath(const QString &id)
{
    return pathIn(instanceFolder(), id + QStringLiteral(".sock"));
}

QString QtSingleApplication::lockPath(const QString &id)
{
    return pathIn(instanceFolder(), id + QStringLiteral(".lock"));
}

QString QtSingleApplication::baseLockPath(const QString &id)
{
    return pathIn(InstanceLock::privateFolder(fallbackFolder()), id + QStringLiteral(".lock"));
}

QString QtSingleApplication::baseSocketPath(const QString &id)
{
    return pathIn(InstanceLock::privateFolder(fallbackFolder()), id + QStringLiteral(".sock"));
}

void QtSingleApplication::setFallbackFolder(const QString &folder)
{
    fallbackFolder() = folder;
}

QtSingleApplication::QtSingleApplication(const QString &id, int &argc, char **argv)
    : QApplication(argc, argv), m_id(id), m_folder(instanceFolder()),
      m_baseFolder(InstanceLock::privateFolder(fallbackFolder()))
{
    if (m_baseFolder == m_folder)
        m_baseFolder.clear();
    // A lock held on an open file, not a lock file with the holder's details: nothing is written
    // or synced to disk on the way to the first window, and the system drops the lock of a
    // process that ends in any way.
    switch (m_lock.acquire(pathIn(m_folder, id + QStringLiteral(".lock")))) {
    case InstanceLock::State::Acquired:
        break;
    case InstanceLock::State::HeldByOwnCopy:
        m_peerFolders = QStringList{m_folder, m_baseFolder};
        m_peerFolders.removeAll(QString());
        return;
    case InstanceLock::State::Unavailable:
        // Without a safe place for the lock nothing is known about other copies; this one runs.
        qWarning("single instance: no private folder for the lock of %s", qUtf8Printable(id));
        break;
    }
    // The settings folder's lock decides between starts that see different runtime folders. It
    // is always taken second: its holder then holds every lock it needs, so two starts never
    // both give way to each other.
    if (!m_baseFolder.isEmpty()
        && m_baseLock.acquire(pathIn(m_baseFolder, id + QStringLiteral(".lock"))) == InstanceLock::State::HeldByOwnCopy) {
        m_lock.release();
        m_peerFolders = QStringList{m_baseFolder};
        return;
    }
    becomePrimary();
}

QtSingleApplication::~QtSingleApplication()
{
    for (const std::unique_ptr<QLocalServer> &server : m_servers)
        server->close();
    m_servers.clear();
}

void QtSingleApplication::becomePrimary()
{
    m_primary = true;
    listenIn(m_folder);
    listenIn(m_baseFolder);
}

void QtSingleApplication::listenIn(const QString &folder)
{
    if (folder.isEmpty())
        return;
    const QString path = pathIn(folder, m_id + QStringLiteral(".sock"));
    // We hold the lock, so a socket file left here belongs to a crashed run.
    QLocalServer::removeServer(path);
    auto server = std::make_unique<QLocalServer>();
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(path)) {
        qWarning("single instance: cannot listen on %s: %s", qUtf8Printable(path),
                 qUtf8Printable(server->errorString()));
        return;
    }
    // Read and write are all a socket needs; like every other file of the client's it is 0600.
    ::chmod(QFile::encodeName(path).constData(), 0600);
    QLocalServer *listening = server.get();
    connect(listening, &QLocalServer::newConnection, this, [this, listening] { onNewConnection(listening); });
    m_servers.push_back(std::move(server));
}

void QtSingleApplication::onNewConnection(QLocalServer *server)
{
    while (QLocalSocket *socket = server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // A peer that never finishes its message is dropped.
        QTimer::singleShot(5000, socket, [socket] { socket->abort(); });
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (socket->bytesAvailable() < qint64(sizeof(quint32)))
                return;
            QDataStream peek(socket->peek(sizeof(quint32)));
            quint32 length = 0;
            peek >> length;
            if (length > kMaxMessageBytes) {
                socket->abort();
                return;
            }
            if (socket->bytesAvailable() < qint64(sizeof(quint32) + length))
                return;
            socket->read(sizeof(quint32));
            const QString message = QString::fromUtf8(socket->read(length));
            socket->write(&kAck, 1);
            socket->flush();
            emit messageReceived(message);
        });
    }
}

bool QtSingleApplication::sendMessage(const QString &message, int timeout)
{
    if (m_primary)
        return false;
    const QByteArray payload = message.toUtf8();
    if (quint32(payload.size()) > kMaxMessageBytes)
        return false;
    QDeadlineTimer deadline(timeout);
    QLocalSocket socket;
    if (m_peerFolders.isEmpty())
        return false;
    // The first instance may still be starting: retry until it listens or the time is up.
    for (int attempt = 0;; ++attempt) {
        socket.connectToServer(pathIn(m_peerFolders.at(attempt % m_peerFolders.size()), m_id + QStringLiteral(".sock")));
        if (socket.waitForConnected(int(qMax<qint64>(1, deadline.remainingTime())))) {
            // The message is for this user's own copy only.
            if (!isOwnPeer(socket))
                return false;
            break;
        }
        if (deadline.hasExpired())
            return false;
        QThread::msleep(50);
    }
    QByteArray frame;
    QDataStream out(&frame, QIODevice::WriteOnly);
    out << quint32(payload.size());
    frame.append(payload);
    socket.write(frame);
    if (!socket.waitForBytesWritten(int(qMax<qint64>(1, deadline.remainingTime()))))
        return false;
    while (socket.bytesAvailable() < 1) {
        if (deadline.hasExpired() || !socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))))
            return false;
    }
    socket.disconnectFromServer();
    return true;
}
