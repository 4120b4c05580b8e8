#pragma once

#include <QByteArray>
#include <QList>

#include <atomic>
#include <mutex>
#include <thread>

// A one-connection-at-a-time HTTP peer on 127.0.0.1 that keeps every request's bytes exactly as
// they arrived, so tests can compare header lines byte for byte. It answers with a canned reply,
// stays silent until it is destroyed, or answers without end (a reply without a length whose
// body never stops) until the client hangs up.
class RawHttpPeer
{
public:
    enum class Mode { Reply, Silent, Endless };

    explicit RawHttpPeer(Mode mode = Mode::Reply);
    ~RawHttpPeer();
    RawHttpPeer(const RawHttpPeer &) = delete;
    RawHttpPeer &operator=(const RawHttpPeer &) = delete;

    quint16 port() const { return m_port; }
    QByteArray url(const char *path = "/") const;

    void setReply(int status, const QByteArray &body);
    QList<QByteArray> requests() const;
    // Bytes of endless replies sent so far, over every connection.
    qint64 endlessBytes() const { return m_endlessBytes.load(); }

    // A port on 127.0.0.1 where nothing listens.
    static quint16 closedPort();

private:
    void serve();
    QByteArray readRequest(int fd);
    void sendWithoutEnd(int fd);

    Mode m_mode;
    int m_listenFd = -1;
    int m_wakeFd[2] = {-1, -1};
    quint16 m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<qint64> m_endlessBytes{0};
    mutable std::mutex m_mutex;
    QByteArray m_reply;
    QList<QByteArray> m_requests;
    std::thread m_thread;
};
