#include "Sentinel.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

constexpr uint32_t kMask = IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE |
                           IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW |
                           IN_EXCL_UNLINK;
// A move out of the watched trees shows only its first half; this long after it, it is one.
constexpr auto kMoveWait = std::chrono::milliseconds(200);
// Files created and never written (links, special files) are forgotten past this many.
constexpr size_t kMaxCreated = 100000;
constexpr off_t kMaxLog = 1 << 20;

// How far apart the roots' paths are looked at: the client's own interval for a folder that went
// away, TESSARO_BACKUP_FOLDER_CHECK_SECONDS (1 to 86400 s, 10 when unset or not a number there).
std::chrono::seconds rootLookInterval()
{
    long seconds = 10;
    if (const char *text = std::getenv("TESSARO_BACKUP_FOLDER_CHECK_SECONDS")) {
        char *end = nullptr;
        errno = 0;
        const long value = std::strtol(text, &end, 10);
        if (errno == 0 && end != text && *end == '\0' && value >= 1 && value <= 86400)
            seconds = value;
    }
    return std::chrono::seconds(seconds);
}

void appendEscaped(std::string &out, const std::string &text)
{
    static const char hex[] = "0123456789abcdef";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += char(c);
        }
    }
}

// UTF-8 to UTF-16; bytes that are no UTF-8 become U+FFFD.
std::u16string toUtf16(const std::string &text)
{
    std::u16string out;
    out.reserve(text.size());
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        uint32_t code = 0xFFFD;
        size_t length = 1;
        if (c < 0x80) {
            code = c;
        } else if ((c >> 5) == 6 || (c >> 4) == 14 || (c >> 3) == 30) {
            length = (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
            uint32_t value = c & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
            bool ok = i + length <= n;
            for (size_t k = 1; ok && k < length; ++k) {
                const unsigned char d = static_cast<unsigned char>(text[i + k]);
                ok = (d >> 6) == 2;
                value = (value << 6) | (d & 0x3F);
            }
            const uint32_t least = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
            if (ok && value >= least && value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF))
                code = value;
            else
                length = 1;
        }
        if (code >= 0x10000) {
            code -= 0x10000;
            out += char16_t(0xD800 + (code >> 10));
            out += char16_t(0xDC00 + (code & 0x3FF));
        } else {
            out += char16_t(code);
        }
        i += length;
    }
    return out;
}

std::string join(const std::string &folder, const char *name)
{
    return folder == "/" ? folder + name : folder + "/" + name;
}

bool isDirectory(const std::string &path)
{
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

} // namespace

Sentinel &Sentinel::instance()
{
    // Destroyed when the library is unloaded (or at exit while it is still loaded).
    static Sentinel sentinel;
    return sentinel;
}

Sentinel::~Sentinel()
{
    // A host that unloads the library without UnInitCom still gets its thread stopped and joined
    // before the state that thread reads goes away.
    uninit();
}

void Sentinel::log(const std::string &line)
{
    std::string file;
    {
        std::lock_guard<std::mutex> lock(m_LogMutex);
        file = m_LogFile;
    }
    if (file.empty())
        return;
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    struct stat info;
    if (::fstat(fd, &info) == 0 && info.st_size > kMaxLog)
        (void)::ftruncate(fd, 0);
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    struct tm parts;
    localtime_r(&now, &parts);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S ", &parts);
    const std::string text = stamp + line + "\n";
    (void)::write(fd, text.data(), text.size());
    ::close(fd);
}

void Sentinel::setLogPath(const std::string &folder)
{
    std::lock_guard<std::mutex> lock(m_LogMutex);
    m_LogFile = folder.empty() ? std::string() : join(folder, "dirsentinel.log");
}

void Sentinel::init(DirSentinelCallback callback)
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Callback = callback;
        if (m_Thread.joinable())
            return;
        m_Fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        m_WakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (m_Fd < 0 || m_WakeFd < 0) {
            if (m_Fd >= 0)
                ::close(m_Fd);
            if (m_WakeFd >= 0)
                ::close(m_WakeFd);
            m_Fd = m_WakeFd = -1;
        } else {
            m_Stopping = false;
            m_RootLookInterval = rootLookInterval();
            m_NextRootLook = std::chrono::steady_clock::now() + m_RootLookInterval;
            m_Thread = std::thread(&Sentinel::run, this);
        }
    }
    log(m_Fd >= 0 ? "monitor started" : std::string("inotify unavailable: ") + std::strerror(errno));
}

int Sentinel::start(const std::string &root)
{
    std::string path = root;
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    if (path.empty() || path[0] != '/' || !isDirectory(path)) {
        log("not a folder: " + root);
        return -1;
    }
    std::vector<Event> unwatched;
    int handle = -1;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (m_Fd < 0)
            return -1;
        handle = m_NextHandle++;
        m_Roots[handle] = path;
        addTree(handle, path, false, unwatched);
        // Handed to the thread: the callback is only ever called from there. Woken either way, so
        // that its wait ends in time for the look at the new root's path.
        m_Pending.insert(m_Pending.end(), unwatched.begin(), unwatched.end());
        const uint64_t one = 1;
        (void)::write(m_WakeFd, &one, sizeof one);
    }
    log("watching " + path + " as " + std::to_string(handle)
        + (unwatched.empty() ? std::string()
                             : ", " + std::to_string(unwatched.size()) + " folders not watched"));
    return handle;
}

void Sentinel::stop(int handle)
{
    // Waits for a callback in flight; none of this handle's events comes afterwards.
    std::lock_guard<std::recursive_mutex> delivery(m_Delivery);
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (!m_Roots.erase(handle))
        return;
    m_Lost.erase(handle);
    m_RootDevices.erase(handle);
    m_RootInodes.erase(handle);
    removeHandle(handle);
}

// Called with m_Mutex held.
void Sentinel::removeHandle(int handle)
{
    // Forgotten before the kernel's IN_IGNORED for them arrives, so that it finds no watch.
    for (auto it = m_Watches.begin(); it != m_Watches.end();) {
        if (it->second.handle == handle) {
            ::inotify_rm_watch(m_Fd, it->first);
            it = m_Watches.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = m_Moves.begin(); it != m_Moves.end();)
        it = it->second.handle == handle ? m_Moves.erase(it) : std::next(it);
}

// Called with m_Mutex held.
void Sentinel::lose(int handle, const std::string &path, const char *why, std::vector<Event> &out)
{
    if (!m_Lost.insert(handle).second)
        return;
    removeHandle(handle);
    out.push_back(event(6, handle, path));
    log(path + " went away (" + why + "), no longer watched");
}

// Called with m_Mutex held.
std::vector<Sentinel::RootLook> Sentinel::rootsToLookAt() const
{
    std::vector<RootLook> looks;
    for (const auto &root : m_Roots) {
        const auto inode = m_RootInodes.find(root.first);
        const auto device = m_RootDevices.find(root.first);
        if (!m_Lost.count(root.first) && inode != m_RootInodes.end() && device != m_RootDevices.end())
            looks.push_back(RootLook{root.first, root.second, device->second, inode->second});
    }
    return looks;
}

bool Sentinel::stillAtItsPath(const RootLook &root)
{
    struct stat now;
    if (::stat(root.path.c_str(), &now) == 0)
        return now.st_ino == root.inode && now.st_dev == root.device;
    // Any other failure (a file system that does not answer) says nothing of where the folder
    // is; its own events tell when it goes.
    return errno != ENOENT && errno != ENOTDIR;
}

// Called with m_Mutex held.
void Sentinel::loseMoved(const std::vector<RootLook> &moved, std::vector<Event> &out)
{
    for (const RootLook &root : moved) {
        // Still the same watch: not stopped, or started anew, while the paths were looked at.
        const auto path = m_Roots.find(root.handle);
        const auto inode = m_RootInodes.find(root.handle);
        if (path != m_Roots.end() && path->second == root.path && inode != m_RootInodes.end()
            && inode->second == root.inode)
            lose(root.handle, root.path, "no longer at its path", out);
    }
}

void Sentinel::uninit()
{
    std::thread thread;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (!m_Thread.joinable())
            return;
        m_Stopping = true;
        const uint64_t one = 1;
        (void)::write(m_WakeFd, &one, sizeof one);
        thread = std::move(m_Thread);
    }
    thread.join();
    std::lock_guard<std::mutex> lock(m_Mutex);
    ::close(m_Fd);
    ::close(m_WakeFd);
    m_Fd = m_WakeFd = -1;
    m_Watches.clear();
    m_Roots.clear();
    m_Lost.clear();
    m_RootDevices.clear();
    m_RootInodes.clear();
    m_Moves.clear();
    m_Created.clear();
    m_Pending.clear();
    m_Callback = nullptr;
}

Sentinel::Event Sentinel::event(int type, int handle, const std::string &path)
{
    Event e;
    e.handle = handle;
    e.json = "{\"Type\":" + std::to_string(type) + ",\"DirIndex\":" + std::to_string(handle)
             + ",\"PathFileName\":\"";
    appendEscaped(e.json, path);
    e.json += "\"}";
    return e;
}

Sentinel::Event Sentinel::renameEvent(int handle, const std::string &from, const std::string &to)
{
    Event e;
    e.handle = handle;
    e.json = "{\"Type\":2,\"DirIndex\":" + std::to_string(handle) + ",\"OldPathFileName\":\"";
    appendEscaped(e.json, from);
    e.json += "\",\"NewPathFileName\":\"";
    appendEscaped(e.json, to);
    e.json += "\"}";
    return e;
}

// Called with m_Mutex held.
void Sentinel::addTree(int handle, const std::string &dir, bool report, std::vector<Event> &out)
{
    std::vector<std::string> folders{dir};
    size_t unwatched = 0;
    while (!folders.empty()) {
        const std::string folder = folders.back();
        folders.pop_back();
        const int wd = ::inotify_add_watch(m_Fd, folder.c_str(), kMask);
        if (wd < 0) {
            if (errno == ENOSPC) {
                // The client covers such a folder (and all below it) another way.
                if (unwatched++ == 0)
                    log("no more watches (fs.inotify.max_user_watches), first not watched: " + folder);
                out.push_back(event(4, handle, folder));
            }
            continue;
        }
        Watch &watch = m_Watches[wd];
        watch = Watch{handle, folder, 0};
        // Watched first, then read: what appears from now on comes as events.
        DIR *stream = ::opendir(folder.c_str());
        if (!stream)
            continue;
        struct stat own;
        if (::fstat(::dirfd(stream), &own) == 0) {
            watch.device = own.st_dev;
            if (folder == dir && m_Roots.count(handle) && m_Roots[handle] == folder) {
                m_RootDevices[handle] = own.st_dev;
                m_RootInodes[handle] = own.st_ino;
            }
        }
        while (const dirent *entry = ::readdir(stream)) {
            if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
                continue;
            const std::string path = join(folder, entry->d_name);
            struct stat info;
            if (::lstat(path.c_str(), &info) != 0)
                continue;
            if (S_ISDIR(info.st_mode)) {
                folders.push_back(path);
                if (report)
                    out.push_back(event(0, handle, path));
            } else if (report && S_ISREG(info.st_mode)) {
                out.push_back(event(0, handle, path));
            }
        }
        ::closedir(stream);
    }
    if (unwatched > 1)
        log(std::to_string(unwatched) + " folders below " + dir + " not watched");
}

// Called with m_Mutex held.
void Sentinel::removeTree(const std::string &dir)
{
    const std::string below = dir + "/";
    for (auto it = m_Watches.begin(); it != m_Watches.end();) {
        if (it->second.path == dir || it->second.path.compare(0, below.size(), below) == 0) {
            ::inotify_rm_watch(m_Fd, it->first);
            it = m_Watches.erase(it);
        } else {
            ++it;
        }
    }
}

// Called with m_Mutex held.
void Sentinel::renameTree(const std::string &from, const std::string &to)
{
    const std::string below = from + "/";
    for (auto &entry : m_Watches) {
        std::string &path = entry.second.path;
        if (path == from)
            path = to;
        else if (path.compare(0, below.size(), below) == 0)
            path = to + path.substr(from.size());
    }
}

// Called with m_Mutex held.
void Sentinel::expireMoves(bool all, std::vector<Event> &out)
{
    const auto now = std::chrono::steady_clock::now();
    for (auto it = m_Moves.begin(); it != m_Moves.end();) {
        if (all || now - it->second.when >= kMoveWait) {
            if (it->second.isDir)
                removeTree(it->second.path);
            out.push_back(event(1, it->second.handle, it->second.path));
            it = m_Moves.erase(it);
        } else {
            ++it;
        }
    }
}

// Called with m_Mutex held.
void Sentinel::take(const inotify_event &e, std::vector<Event> &out)
{
    if (e.mask & IN_Q_OVERFLOW) {
        // Changes were lost, folders that appeared meanwhile among them: those are watched now,
        // and the client checks every tree again.
        log("event queue overflowed");
        // A root that went away stays unwatched: at its path there may now be another folder
        // (the one a file system was mounted on).
        for (const auto &root : m_Roots)
            if (!m_Lost.count(root.first))
                addTree(root.first, root.second, false, out);
        for (const auto &root : m_Roots)
            if (!m_Lost.count(root.first))
                out.push_back(event(5, root.first, root.second));
        return;
    }
    const auto found = m_Watches.find(e.wd);
    if (found == m_Watches.end())
        return;
    const Watch watch = found->second;
    const auto root = m_Roots.find(watch.handle);
    const bool isRoot = root != m_Roots.end() && root->second == watch.path;
    if (e.mask & IN_UNMOUNT) {
        // Every watch on the unmounted file system hears it, in no particular order: the slot is
        // gone when that is the root's, else the topmost folder of it below the root.
        const auto rootDevice = m_RootDevices.find(watch.handle);
        if (isRoot || (rootDevice != m_RootDevices.end() && rootDevice->second == watch.device)) {
            if (root != m_Roots.end())
                lose(watch.handle, root->second, "unmounted", out);
            return;
        }
        std::string top = watch.path;
        for (const auto &other : m_Watches)
            if (other.second.handle == watch.handle && other.second.device == watch.device
                && watch.device != 0 && other.second.path.size() < top.size())
                top = other.second.path;
        removeTree(top);
        out.push_back(event(6, watch.handle, top));
        log(top + " went away (unmounted), no longer watched");
        return;
    }
    if (e.mask & IN_IGNORED) {
        m_Watches.erase(found);
        // Only the watches the monitor ended itself are forgotten before this comes.
        if (isRoot)
            lose(watch.handle, root->second, "watch ended", out);
        return;
    }
    if (e.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
        // A folder below the root is reported by its parent's watch; the root has none watched.
        if (isRoot)
            lose(watch.handle, root->second, e.mask & IN_MOVE_SELF ? "moved away" : "deleted", out);
        return;
    }
    if (e.len == 0)
        return;
    const std::string path = join(watch.path, e.name);
    const bool isDir = e.mask & IN_ISDIR;

    if (e.mask & IN_CREATE) {
        if (isDir) {
            out.push_back(event(0, watch.handle, path));
            addTree(watch.handle, path, true, out);
        } else {
            if (m_Created.size() >= kMaxCreated)
                m_Created.clear();
            m_Created.insert(path);
        }
    } else if (e.mask & IN_CLOSE_WRITE) {
        const bool created = m_Created.erase(path) > 0;
        out.push_back(event(created ? 0 : 3, watch.handle, path));
    } else if (e.mask & IN_MOVED_FROM) {
        m_Moves[e.cookie] = PendingMove{path, isDir, watch.handle, std::chrono::steady_clock::now()};
    } else if (e.mask & IN_MOVED_TO) {
        const auto pair = m_Moves.find(e.cookie);
        if (pair != m_Moves.end()) {
            if (isDir)
                renameTree(pair->second.path, path);
            m_Created.erase(pair->second.path);
            out.push_back(renameEvent(watch.handle, pair->second.path, path));
            m_Moves.erase(pair);
        } else {
            out.push_back(event(0, watch.handle, path));
            if (isDir)
                addTree(watch.handle, path, true, out);
        }
    } else if (e.mask & IN_DELETE) {
        m_Created.erase(path);
        out.push_back(event(1, watch.handle, path));
    }
}

void Sentinel::deliver(std::vector<Event> &events)
{
    for (Event &e : events) {
        std::lock_guard<std::recursive_mutex> delivery(m_Delivery);
        DirSentinelCallback callback = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            if (m_Stopping || !m_Roots.count(e.handle))
                continue;
            callback = m_Callback;
        }
        if (callback) {
            const std::u16string text = toUtf16(e.json);
            callback(0, text.c_str());
        }
    }
    events.clear();
}

void Sentinel::run()
{
    // Named, so that a profile or a scheduler trace of the host tells it from the host's threads.
    ::pthread_setname_np(::pthread_self(), "DirSentinel");
    alignas(inotify_event) char buffer[65536];
    std::vector<Event> events;
    std::vector<RootLook> looks;
    for (;;) {
        int timeout = -1;
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            if (!m_Moves.empty())
                timeout = int(kMoveWait.count() / 4);
            if (!m_RootInodes.empty()) {
                const auto untilLook = std::chrono::duration_cast<std::chrono::milliseconds>(
                                           m_NextRootLook - std::chrono::steady_clock::now())
                                           .count();
                const int look = int(std::max<long long>(0, untilLook));
                timeout = timeout < 0 ? look : std::min(timeout, look);
            }
        }
        pollfd fds[2] = {{m_Fd, POLLIN, 0}, {m_WakeFd, POLLIN, 0}};
        const int ready = ::poll(fds, 2, timeout);
        if (m_Stopping)
            break;
        if (ready < 0 && errno != EINTR)
            break;
        if (ready > 0 && (fds[1].revents & POLLIN)) {
            uint64_t count = 0;
            (void)::read(m_WakeFd, &count, sizeof count);
            std::lock_guard<std::mutex> lock(m_Mutex);
            events.insert(events.end(), m_Pending.begin(), m_Pending.end());
            m_Pending.clear();
        }
        if (ready > 0 && (fds[0].revents & POLLIN)) {
            for (;;) {
                const ssize_t n = ::read(m_Fd, buffer, sizeof buffer);
                if (n <= 0)
                    break;
                std::lock_guard<std::mutex> lock(m_Mutex);
                for (ssize_t offset = 0; offset + ssize_t(sizeof(inotify_event)) <= n;) {
                    const auto *e = reinterpret_cast<const inotify_event *>(buffer + offset);
                    const ssize_t size = ssize_t(sizeof(inotify_event)) + ssize_t(e->len);
                    if (offset + size > n)
                        break;
                    take(*e, events);
                    offset += size;
                }
            }
        }
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            expireMoves(false, events);
            if (std::chrono::steady_clock::now() >= m_NextRootLook) {
                looks = rootsToLookAt();
                m_NextRootLook = std::chrono::steady_clock::now() + m_RootLookInterval;
            }
        }
        // Looked at without the lock: a stick that no longer answers holds this thread, never a
        // start or stop of a watch the window asks for.
        std::vector<RootLook> moved;
        for (const RootLook &root : looks)
            if (!stillAtItsPath(root))
                moved.push_back(root);
        looks.clear();
        if (!moved.empty()) {
            std::lock_guard<std::mutex> lock(m_Mutex);
            loseMoved(moved, events);
        }
        deliver(events);
    }
}
