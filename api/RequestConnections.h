#pragma once

#include <QByteArray>

#include <memory>

typedef void CURL;

// Keeps TLS sessions and idle connections of the cloud requests between one request and the next,
// so that a request after the first skips the TCP connect and the TLS handshake (tens of
// milliseconds each, several times in every session start). One object lives for the program's
// run, created before the windows and destroyed after them, before curl's global clean-up; while
// none exists every request opens and closes a connection of its own.
//
// libcurl does not support one connection cache used by several threads at once, so idle
// connections stay inside the easy handles that made them: a request borrows a handle and only
// its thread uses it until the handle is given back. What libcurl does share safely between
// threads, TLS sessions and DNS answers, lives in one share object with a lock per kind of data,
// so a new handle (requests running side by side) still resumes the cloud's TLS session.
// Certificate checks are the requests' own and are not relaxed by any of this: libcurl reuses a
// connection or a session only for the same host, port and TLS settings.
class RequestConnections
{
public:
    // Idle handles kept at most; the oldest is closed beyond this.
    static constexpr int maxIdleHandles = 8;

    RequestConnections();
    ~RequestConnections();
    RequestConnections(const RequestConnections &) = delete;
    RequestConnections &operator=(const RequestConnections &) = delete;

    struct Pool;

    // One easy handle for one request. Given back for reuse only after keep() (a completed
    // transfer); otherwise closed with its connection.
    class Handle
    {
    public:
        Handle(Handle &&) noexcept;
        Handle &operator=(Handle &&) = delete;
        ~Handle();

        CURL *get() const { return m_easy; }
        explicit operator bool() const { return m_easy != nullptr; }
        void keep() { m_keep = true; }

    private:
        friend class RequestConnections;
        Handle(CURL *easy, std::shared_ptr<Pool> pool, QByteArray origin);

        CURL *m_easy = nullptr;
        std::shared_ptr<Pool> m_pool;
        QByteArray m_origin;
        bool m_keep = false;
    };

    // A handle for a request to url: an idle one that last spoke to the same scheme, host and
    // port, else a new one. A plain handle of its own when no RequestConnections exists or when
    // reuse is false.
    static Handle borrow(const QByteArray &url, bool reuse);

    // Handles idle right now (for tests).
    static int idleHandles();

    // While one lives on a thread, a plain handle of that thread (one that is not given back for
    // reuse) closes when the outermost of them ends rather than when its request returns, so
    // that a request can hand its reply on first: a connection's close costs about as much as
    // reading a listing page. What is sent and received does not change, only when the
    // connection closes.
    class CloseLater
    {
    public:
        CloseLater();
        ~CloseLater();
        CloseLater(const CloseLater &) = delete;
        CloseLater &operator=(const CloseLater &) = delete;

    private:
        const bool m_outer;
    };

private:
    std::shared_ptr<Pool> m_pool;
};
