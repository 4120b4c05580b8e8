/*
 * Builds and removes the lab by running a shell script, and puts threads of this process into its
 * namespaces. Child programs go through one spawn helper that collects their output and exit
 * status. Threads enter a namespace by opening its file and calling setns, which affects the
 * calling thread alone; runIn uses that for a single job and NamespaceThread for a queue of jobs.
 * Most failures come back as false, -1 or an error text.
 */
#include "NatLab.h"

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

extern char** environ;

namespace netnslab {

namespace {

// Runs a program with an argument list (no shell); its output goes into *output.
int spawn(std::vector<std::string> argv, std::string* output) {
    // raw points into the strings of argv, so argv must stay unchanged until the program is
    // started. output may be null; the text is then read and dropped.
    std::vector<char*> raw;
    for (std::string& argument : argv) raw.push_back(argument.data());
    raw.push_back(nullptr);

    int pipeFds[2];
    // Close-on-exec keeps the pipe's own descriptors out of the child, which gets just the copies
    // on its standard output and error.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, raw.data(), environ);
    // The parent's write end is closed next: while it is open, the read loop below would not see
    // the end of the output.
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (spawned != 0) {
        ::close(pipeFds[0]);
        return -1;
    }
    char buffer[4096];
    // Reads to the end before waiting for the child, since a child with more output than the pipe
    // holds would block and not exit.
    for (;;) {
        const ssize_t got = ::read(pipeFds[0], buffer, sizeof buffer);
        if (got > 0 && output) output->append(buffer, static_cast<size_t>(got));
        if (got == 0 || (got < 0 && errno != EINTR)) break;
    }
    ::close(pipeFds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // An exit with status 2 gives 2; a child ended by a signal gives -1, the same as a failed
    // start.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int runScript(const std::vector<std::string>& arguments, std::string* output) {
    std::vector<std::string> argv{"/bin/bash", NAT_LAB_SCRIPT};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return spawn(argv, output);
}

// How a thread's move into a namespace went.
enum class Entry { Entered, NoSuchNamespace, Refused };

// Names made by "ip netns" appear as files under /run/netns. A file that cannot be opened counts
// as NoSuchNamespace, a failed setns as Refused.
Entry enter(const std::string& ns) {
    const std::string path = "/run/netns/" + ns;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Entry::NoSuchNamespace;
    const bool entered = ::setns(fd, CLONE_NEWNET) == 0;
    ::close(fd);
    return entered ? Entry::Entered : Entry::Refused;
}

// Together with the process id this makes names such as "tnl-1234-0" and "tnl-1234-1"; atomic, so
// labs built on different threads still differ.
std::atomic<int> labCounter{0};

}  // namespace

const char* siteModeName(SiteMode mode) {
    switch (mode) {
    case SiteMode::Routed: return "routed";
    case SiteMode::Masquerade: return "masquerade";
    case SiteMode::Random: return "random";
    }
    return "routed";
}

std::string NatLab::unavailableReason() {
    if (::geteuid() != 0) return "network namespaces need root";
    for (const char* tool : {"/usr/sbin/ip", "/usr/sbin/iptables"})
        if (::access(tool, X_OK) != 0) return std::string(tool) + " is missing (scripts/install-deps)";
    return {};
}

NatLab::NatLab(SiteMode client, SiteMode box) {
    name_ = "tnl-" + std::to_string(::getpid()) + "-" + std::to_string(labCounter++);
    error_ = unavailableReason();
    if (!error_.empty()) return;
    // The result is ignored: leftovers that cannot be removed do not stop the new lab, whose name
    // is its own.
    runScript({"sweep"}, nullptr);
    std::string output;
    const int status = runScript({"up", name_, "--client", siteModeName(client), "--box", siteModeName(box)}, &output);
    ok_ = status == 0;
    if (!ok_) error_ = "nat-lab up failed (" + std::to_string(status) + "): " + output;
}

NatLab::~NatLab() {
    if (error_.empty() || ok_) runScript({"down", name_}, nullptr);
}

bool NatLab::addClientAddress(const std::string& cidr) {
    // The ok_ test comes first, so the script is not run for a lab that was not built.
    return ok_ && runScript({"addr", name_, "c", cidr}, nullptr) == 0;
}

bool NatLab::addBoxAddress(const std::string& cidr) {
    return ok_ && runScript({"addr", name_, "b", cidr}, nullptr) == 0;
}

bool NatLab::moveClient(int site, SiteMode mode) {
    if (!ok_ || (site != 1 && site != 3)) return false;
    return runScript({"move", name_, std::to_string(site), siteModeName(mode)}, nullptr) == 0;
}

bool NatLab::enterClient(std::string* error) const {
    const Entry entry = enter(client());
    if (entry == Entry::Refused) *error = "cannot enter the client's namespace";
    return entry == Entry::Entered;
}

// *output is appended to and not cleared, so a caller that reads repeatedly has to clear it.
int NatLab::runInNamespace(const std::string& ns, const std::vector<std::string>& command, std::string* output) {
    std::vector<std::string> argv{"/usr/sbin/ip", "netns", "exec", ns};
    argv.insert(argv.end(), command.begin(), command.end());
    return spawn(argv, output);
}

bool runIn(const std::string& ns, const std::function<void()>& fn) {
    bool entered = false;
    // A fresh thread leaves the caller in its own namespace, and the join keeps the references to
    // fn and entered valid.
    std::thread thread([&] {
        entered = enter(ns) == Entry::Entered;
        if (entered) fn();
    });
    thread.join();
    return entered;
}

NamespaceThread::NamespaceThread(const std::string& ns) {
    thread_ = std::thread([this, ns] { loop(ns); });
    std::unique_lock<std::mutex> lock(mutex_);
    // Once started_ is set, entered_ is final, so ok() and run() can read it without the lock.
    changed_.wait(lock, [this] { return started_; });
}

NamespaceThread::~NamespaceThread() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void NamespaceThread::loop(const std::string& ns) {
    const bool entered = enter(ns) == Entry::Entered;
    std::unique_lock<std::mutex> lock(mutex_);
    entered_ = entered;
    started_ = true;
    changed_.notify_all();
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || !work_.empty(); });
        // An empty queue after the wait means stopping_ was set. Work queued before the destructor
        // is therefore still run. A thread that failed to enter also waits here until it is told
        // to stop.
        if (work_.empty()) return;
        std::function<void()> next = std::move(work_.front());
        work_.pop_front();
        // Runs the job without the lock, so that other threads can queue work meanwhile.
        lock.unlock();
        next();
        lock.lock();
    }
}

// Must not be called from the thread itself, which would wait for its own queue.
bool NamespaceThread::run(const std::function<void()>& fn) {
    if (!entered_) return false;
    std::mutex doneMutex;
    std::condition_variable doneSignal;
    bool done = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        work_.push_back([&] {
            fn();
            std::lock_guard<std::mutex> doneLock(doneMutex);
            done = true;
            // Notifies while holding doneMutex: the waiting caller cannot return, and destroy
            // doneSignal with its stack frame, before this call is over.
            doneSignal.notify_all();
        });
    }
    changed_.notify_all();
    std::unique_lock<std::mutex> lock(doneMutex);
    doneSignal.wait(lock, [&] { return done; });
    return true;
}

}  // namespace netnslab
