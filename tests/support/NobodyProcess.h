#pragma once

// A process of another user for tests of what the client lets other users of the computer do: a
// forked child that drops to "nobody" (uid and gid 65534) and runs one job on its own, while the
// test's process goes on. Only root can switch users; tests skip without it. Plain POSIX, so that
// the tunnel library's tests can use it as well as the Qt ones: after the fork the child makes
// system calls only.
//
// Jobs, each reporting one line of "key=value" words through the report pipe when asked to stop
// (end of the stop pipe), after a first line "ready" once its set-up is done:
//   holdPort(port)       binds and listens on 127.0.0.1:port, accepts and reads whatever comes
//   bindInLoop(port)     tries to bind 127.0.0.1:port and 0.0.0.0:port by turns, one try per
//                        millisecond; a bind that succeeds listens, accepts and reads
//   connectAndSend(port, text)  connects to 127.0.0.1:port, sends text and reads until the
//                        connection ends (or 20 s pass); reports without waiting for the stop

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>

class NobodyProcess
{
public:
    static constexpr uid_t kUid = 65534;

    static bool canSwitch() { return ::geteuid() == 0; }
    static const char *skipReason() { return "only root can run a process as the user nobody"; }

    // job(stopFd, reportFd) runs in the child as nobody.
    explicit NobodyProcess(const std::function<void(int stop, int report)> &job)
    {
        int stop[2], report[2];
        if (::pipe2(stop, O_CLOEXEC) != 0)
            return;
        if (::pipe2(report, O_CLOEXEC) != 0) {
            ::close(stop[0]);
            ::close(stop[1]);
            return;
        }
        m_pid = ::fork();
        if (m_pid == 0) {
            // Another user's program has none of the test's descriptors (listening sockets
            // included): only its two pipes, as descriptors 3 and 4.
            const int stopCopy = ::fcntl(stop[0], F_DUPFD, 100);
            const int reportCopy = ::fcntl(report[1], F_DUPFD, 100);
            if (stopCopy < 0 || reportCopy < 0 || ::dup2(stopCopy, 3) < 0 || ::dup2(reportCopy, 4) < 0)
                ::_exit(112);
            stop[0] = 3;
            report[1] = 4;
            ::close_range(5, ~0u, 0);
            if (!becomeNobody()) {
                writeText(report[1], "ready failed=switch\n");
                ::_exit(111);
            }
            job(stop[0], report[1]);
            ::_exit(0);
        }
        ::close(stop[0]);
        ::close(report[1]);
        m_stop = stop[1];
        m_report = report[0];
    }

    ~NobodyProcess()
    {
        finish();
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
        if (m_report >= 0)
            ::close(m_report);
    }
    NobodyProcess(const NobodyProcess &) = delete;
    NobodyProcess &operator=(const NobodyProcess &) = delete;

    // The next line the job reports (without its end), empty when the child is gone.
    std::string line()
    {
        std::string text;
        char c = 0;
        for (;;) {
            const ssize_t got = ::read(m_report, &c, 1);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0 || c == '\n')
                return text;
            text.push_back(c);
        }
    }

    // Waits for the job's "ready" line; true when its set-up worked.
    bool ready() { return line() == "ready"; }

    // Tells the job to stop and returns its last report as key → value.
    std::map<std::string, long> finish()
    {
        if (m_stop >= 0) {
            ::close(m_stop);
            m_stop = -1;
            m_result = words(line());
        }
        return m_result;
    }

    // Jobs.
    static std::function<void(int, int)> holdPort(uint16_t port)
    {
        return [port](int stop, int report) {
            const int listener = bound(INADDR_LOOPBACK, port);
            writeText(report, listener >= 0 ? "ready\n" : "ready failed=bind\n");
            Counts counts;
            serve(stop, listener, counts);
            reportCounts(report, counts);
        };
    }

    static std::function<void(int, int)> bindInLoop(uint16_t port)
    {
        return [port](int stop, int report) {
            writeText(report, "ready\n");
            Counts counts;
            while (!stopped(stop, 1)) {
                ++counts.attempts;
                const int listener = bound(counts.attempts % 2 ? INADDR_LOOPBACK : INADDR_ANY, port);
                if (listener >= 0) {
                    ++counts.bound;
                    serve(stop, listener, counts);
                    break;
                }
            }
            reportCounts(report, counts);
        };
    }

    static std::function<void(int, int)> connectAndSend(uint16_t port, std::string text)
    {
        return [port, text](int, int report) {
            writeText(report, "ready\n");
            Counts counts;
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const sockaddr_in address = loopback(INADDR_LOOPBACK, port);
            if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) == 0) {
                counts.connected = 1;
                (void)!::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
                char buffer[4096];
                for (;;) {
                    pollfd p{fd, POLLIN, 0};
                    if (::poll(&p, 1, 20000) <= 0) {
                        counts.timedOut = 1;
                        break;
                    }
                    const ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
                    if (got <= 0) {
                        counts.ended = 1;
                        break;
                    }
                    counts.bytes += got;
                }
            }
            if (fd >= 0)
                ::close(fd);
            reportCounts(report, counts);
        };
    }

private:
    struct Counts {
        long attempts = 0, bound = 0, accepted = 0, bytes = 0, connected = 0, ended = 0, timedOut = 0;
    };

    static bool becomeNobody()
    {
        return ::setgroups(0, nullptr) == 0 && ::setresgid(kUid, kUid, kUid) == 0
               && ::setresuid(kUid, kUid, kUid) == 0;
    }

    static void writeText(int fd, const char *text) { (void)!::write(fd, text, std::strlen(text)); }

    static void reportCounts(int fd, const Counts &c)
    {
        char text[256];
        std::snprintf(text, sizeof(text), "attempts=%ld bound=%ld accepted=%ld bytes=%ld connected=%ld ended=%ld timedout=%ld\n",
                      c.attempts, c.bound, c.accepted, c.bytes, c.connected, c.ended, c.timedOut);
        writeText(fd, text);
    }

    static sockaddr_in loopback(in_addr_t host, uint16_t port)
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(host);
        return address;
    }

    // A socket listening on host:port, or -1.
    static int bound(in_addr_t host, uint16_t port)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return -1;
        const sockaddr_in address = loopback(host, port);
        if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0 || ::listen(fd, 16) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    // True once the stop pipe has ended; waits up to ms for it.
    static bool stopped(int stop, int ms)
    {
        pollfd p{stop, POLLIN, 0};
        return ::poll(&p, 1, ms) > 0;
    }

    // Accepts and reads on listener until the stop, counting connections and bytes.
    static void serve(int stop, int listener, Counts &counts)
    {
        if (listener < 0)
            return;
        enum { kMax = 64 };
        pollfd fds[kMax];
        int n = 2;
        fds[0] = pollfd{stop, POLLIN, 0};
        fds[1] = pollfd{listener, POLLIN, 0};
        char buffer[4096];
        while (::poll(fds, nfds_t(n), -1) >= 0 || errno == EINTR) {
            if (fds[0].revents)
                return;
            if ((fds[1].revents & POLLIN) && n < kMax) {
                const int c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (c >= 0) {
                    ++counts.accepted;
                    fds[n++] = pollfd{c, POLLIN, 0};
                }
            }
            for (int i = 2; i < n; ++i) {
                if (!fds[i].revents)
                    continue;
                const ssize_t got = ::recv(fds[i].fd, buffer, sizeof(buffer), 0);
                if (got > 0) {
                    counts.bytes += got;
                } else {
                    ::close(fds[i].fd);
                    fds[i--] = fds[--n];
                }
            }
        }
    }

    static std::map<std::string, long> words(const std::string &text)
    {
        std::map<std::string, long> out;
        size_t at = 0;
        while (at < text.size()) {
            size_t end = text.find(' ', at);
            if (end == std::string::npos)
                end = text.size();
            const std::string word = text.substr(at, end - at);
            const size_t equals = word.find('=');
            if (equals != std::string::npos)
                out[word.substr(0, equals)] = std::strtol(word.c_str() + equals + 1, nullptr, 10);
            at = end + 1;
        }
        return out;
    }

    pid_t m_pid = -1;
    int m_stop = -1;
    int m_report = -1;
    std::map<std::string, long> m_result;
};
