#pragma once

// A second local user for tests: a forked child that drops to a uid and gid no account uses (no
// password entry is needed for that). Only root can switch; tests skip without it.

#include <QByteArray>

#include <functional>

#include <csignal>
#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

class OtherUser
{
public:
    static constexpr uid_t kUid = 54321;
    static constexpr gid_t kGid = 54321;

    static bool canSwitch() { return ::geteuid() == 0; }

    // Runs work as the other user in a child and returns what it wrote to the descriptor it got.
    static QByteArray run(const std::function<void(int out)> &work)
    {
        int pipeFds[2];
        if (::pipe(pipeFds) != 0)
            return QByteArray();
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(pipeFds[0]);
            if (!becomeOther())
                ::_exit(111);
            work(pipeFds[1]);
            ::_exit(0);
        }
        ::close(pipeFds[1]);
        QByteArray out;
        char buffer[4096];
        ssize_t got;
        while ((got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR))
            if (got > 0)
                out.append(buffer, int(got));
        ::close(pipeFds[0]);
        int status = 0;
        if (pid > 0)
            ::waitpid(pid, &status, 0);
        return out;
    }

    // A child of the other user that runs setup, reports it done and stays until the object goes.
    class Holder
    {
    public:
        explicit Holder(const std::function<bool()> &setup)
        {
            int pipeFds[2];
            if (::pipe(pipeFds) != 0)
                return;
            m_pid = ::fork();
            if (m_pid == 0) {
                ::close(pipeFds[0]);
                const char done = becomeOther() && setup() ? 'y' : 'n';
                (void)!::write(pipeFds[1], &done, 1);
                for (;;)
                    ::pause();
            }
            ::close(pipeFds[1]);
            char done = 0;
            while (::read(pipeFds[0], &done, 1) < 0 && errno == EINTR) {
            }
            ::close(pipeFds[0]);
            m_ready = done == 'y';
        }
        ~Holder()
        {
            if (m_pid > 0) {
                ::kill(m_pid, SIGKILL);
                int status = 0;
                ::waitpid(m_pid, &status, 0);
            }
        }
        Holder(const Holder &) = delete;
        Holder &operator=(const Holder &) = delete;

        bool ready() const { return m_ready; }
        pid_t pid() const { return m_pid; }

    private:
        pid_t m_pid = -1;
        bool m_ready = false;
    };

private:
    static bool becomeOther()
    {
        return ::setgroups(0, nullptr) == 0 && ::setresgid(kGid, kGid, kGid) == 0
               && ::setresuid(kUid, kUid, kUid) == 0;
    }
};
