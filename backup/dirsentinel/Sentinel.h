#pragma once

#include "DirSentinel.h"

#include <sys/inotify.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

// The monitor behind the C interface: one inotify descriptor, a watch per folder of every
// watched tree, and one thread that turns the kernel's events into the library's JSON events.
class Sentinel
{
public:
    static Sentinel &instance();
    ~Sentinel();

    void setLogPath(const std::string &folder);
    void init(DirSentinelCallback callback);
    int start(const std::string &root);
    void stop(int handle);
    void uninit();

private:
    struct Watch {
        int handle = -1;
        std::string path;
        dev_t device = 0;  // the file system the folder was on when watched
    };
    struct PendingMove {
        std::string path;
        bool isDir = false;
        int handle = -1;
        std::chrono::steady_clock::time_point when;
    };
    struct Event {
        int handle = -1;
        std::string json;
    };

    void run();
    void take(const inotify_event &event, std::vector<Event> &out);
    // Watches dir and every folder below it; with report, also reports what is in them. A folder
    // the watch limit leaves unwatched is always reported (Type 4).
    void addTree(int handle, const std::string &dir, bool report, std::vector<Event> &out);
    void removeTree(const std::string &dir);
    // A watched root, or a folder of it whose file system was unmounted, went away: its watches
    // end, the root is left alone by later walks, and the client hears of it once (Type 6).
    void lose(int handle, const std::string &path, const char *why, std::vector<Event> &out);
    void removeHandle(int handle);
    void renameTree(const std::string &from, const std::string &to);
    void expireMoves(bool all, std::vector<Event> &out);
    // A root whose path no longer leads to the folder it watches (a folder above it renamed or
    // moved, a file system mounted on it: the folder's own watch hears nothing of that) is lost
    // like one moved away. Its path is looked at outside the lock.
    struct RootLook {
        int handle = -1;
        std::string path;
        dev_t device = 0;
        ino_t inode = 0;
    };
    std::vector<RootLook> rootsToLookAt() const;
    static bool stillAtItsPath(const RootLook &root);
    void loseMoved(const std::vector<RootLook> &moved, std::vector<Event> &out);
    void deliver(std::vector<Event> &events);
    void log(const std::string &line);

    static Event event(int type, int handle, const std::string &path);
    static Event renameEvent(int handle, const std::string &from, const std::string &to);

    std::mutex m_Mutex;              // everything below but the callback's delivery
    std::recursive_mutex m_Delivery; // held while a callback runs
    int m_Fd = -1;
    int m_WakeFd = -1;
    std::thread m_Thread;
    std::atomic<bool> m_Stopping{false};
    DirSentinelCallback m_Callback = nullptr;
    std::unordered_map<int, Watch> m_Watches;  // by watch descriptor
    std::map<int, std::string> m_Roots;        // by handle
    std::set<int> m_Lost;                      // handles whose root went away
    std::map<int, dev_t> m_RootDevices;        // by handle: the root's file system
    std::map<int, ino_t> m_RootInodes;         // by handle: the root folder itself
    std::chrono::steady_clock::time_point m_NextRootLook;
    std::chrono::seconds m_RootLookInterval{10};  // read when the monitor starts
    int m_NextHandle = 0;
    std::map<uint32_t, PendingMove> m_Moves;   // by cookie
    std::set<std::string> m_Created;           // files created and not yet written
    std::vector<Event> m_Pending;              // found outside the thread, delivered by it
    std::mutex m_LogMutex;  // guards m_LogFile only; logging never takes m_Mutex
    std::string m_LogFile;
};
