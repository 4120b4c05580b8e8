/*
 * Runs a small blocking HTTP server on one background thread. The constructor binds a loopback
 * port and starts serve(), which takes one connection at a time, reads a request, records it and
 * then answers, parks or floods the socket according to the mode. The caller's thread and the
 * server thread share the reply and the recorded requests under m_mutex, while the stop flag and
 * the byte counter are atomic. Destruction sets the flag and writes to a pipe that each poll()
 * also watches, so waits without a timeout still end.
 */
#include "RawHttpPeer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

int listenOnLoopback(quint16 *port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port; getsockname() below reads back which one it chose.
    addr.sin_port = 0;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0
        || ::listen(fd, 64) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
    *port = ntohs(addr.sin_port);
    return fd;
}

} // namespace

RawHttpPeer::RawHttpPeer(Mode mode) : m_mode(mode)
{
    setReply(200, "{\"result\":true}");
    m_listenFd = listenOnLoopback(&m_port);
    if (::pipe2(m_wakeFd, O_CLOEXEC) != 0)
        m_wakeFd[0] = m_wakeFd[1] = -1;
    // Started last, because serve() uses the socket, the pipe and the reply prepared above.
    m_thread = std::thread([this] { serve(); });
}

RawHttpPeer::~RawHttpPeer()
{
    // The byte is never read, so the pipe stays readable and a poll() entered later returns at
    // once too.
    m_stop = true;
    if (m_wakeFd[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] ssize_t n = ::write(m_wakeFd[1], &byte, 1);
    }
    // Joined before closing, so that serve() never polls a descriptor number already reused
    // elsewhere.
    m_thread.join();
    for (int fd : {m_listenFd, m_wakeFd[0], m_wakeFd[1]})
        if (fd >= 0)
            ::close(fd);
}

QByteArray RawHttpPeer::url(const char *path) const
{
    return "http://127.0.0.1:" + QByteArray::number(m_port) + path;
}

void RawHttpPeer::setReply(int status, const QByteArray &body)
{
    const QByteArray reply = "HTTP/1.1 " + QByteArray::number(status) + " X\r\n"
        "Content-Type: application/json\r\nConnection: close\r\nContent-Length: "
        + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_reply = reply;
}

QList<QByteArray> RawHttpPeer::requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

quint16 RawHttpPeer::closedPort()
{
    quint16 port = 0;
    const int fd = listenOnLoopback(&port);
    ::close(fd);
    return port;
}

QByteArray RawHttpPeer::readRequest(int fd)
{
    QByteArray data;
    char chunk[4096];
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {m_wakeFd[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) <= 0 || (fds[1].revents & POLLIN))
            return data;
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            return data;
        data.append(chunk, int(n));
        const int end = data.indexOf("\r\n\r\n");
        if (end < 0)
            continue;
        int length = 0;
        for (const QByteArray &line : data.left(end).split('\n')) {
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toInt();
        }
        // With the blank line at offset 100 and a Content-Length of 20, the request is complete at
        // 124 bytes. Without that header the length is 0 and the headers alone suffice.
        if (data.size() >= end + 4 + length)
            return data;
    }
}

void RawHttpPeer::sendWithoutEnd(int fd)
{
    const QByteArray head("HTTP/1.1 200 X\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n"
                          "{\"result\":true,\"data\":{\"pid\":\"");
    const QByteArray filler(64 * 1024, 'x');
    if (::send(fd, head.constData(), size_t(head.size()), MSG_NOSIGNAL) != head.size())
        return;
    while (!m_stop) {
        pollfd fds[2] = {{fd, POLLOUT, 0}, {m_wakeFd[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) <= 0 || (fds[1].revents & POLLIN) || !(fds[0].revents & POLLOUT))
            return;
        // MSG_DONTWAIT keeps a full socket buffer from blocking here, where the wake pipe would go
        // unnoticed; EAGAIN just leads back to poll().
        const ssize_t n = ::send(fd, filler.constData(), size_t(filler.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n <= 0 && errno != EAGAIN)
            return;
        if (n > 0)
            m_endlessBytes += n;
    }
}

void RawHttpPeer::serve()
{
    QList<int> held;
    while (!m_stop) {
        pollfd fds[2] = {{m_listenFd, POLLIN, 0}, {m_wakeFd[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) <= 0 || (fds[1].revents & POLLIN))
            break;
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        const QByteArray request = readRequest(fd);
        QByteArray reply;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_requests.append(request);
            reply = m_reply;
        }
        if (m_mode == Mode::Silent) {
            // Kept open so that the client waits for an answer instead of seeing a hang-up.
            held.append(fd);
            continue;
        }
        if (m_mode == Mode::Endless) {
            sendWithoutEnd(fd);
            ::close(fd);
            continue;
        }
        // send() may take only part of the reply, so the rest is sent from where it stopped.
        for (int sent = 0; sent < reply.size();) {
            const ssize_t n = ::send(fd, reply.constData() + sent, reply.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += int(n);
        }
        ::close(fd);
    }
    for (int fd : held)
        ::close(fd);
}
