// A stand-in for the folder-monitor library: records the client's calls and sends the change
// texts a test gives it from a thread of its own, as the real library does.
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace {

using Callback = void (*)(int, const char16_t *);
std::mutex g_mutex;
Callback g_callback = nullptr;
std::string g_calls;
int g_next = 0;

void record(const std::string &call)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_calls += call + ";";
}

} // namespace

#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT void SetLogPath(const char *folder)
{
    record(std::string("SetLogPath:") + folder);
}

EXPORT void InitCom(Callback callback)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_callback = callback;
    g_calls += "InitCom;";
}

EXPORT int StartMonitor(const char *folder, int flag)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    const int handle = g_next++;
    g_calls += std::string("StartMonitor:") + folder + ":" + std::to_string(flag) + ";";
    return handle;
}

EXPORT void StopMonitor(int handle)
{
    record("StopMonitor:" + std::to_string(handle));
}

#ifndef STANDIN_INCOMPLETE
EXPORT void UnInitCom()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_callback = nullptr;
    g_calls += "UnInitCom;";
}
#endif

// Sends one UTF-16 text through the callback from another thread and waits until it was handled.
EXPORT void StandInSend(const char16_t *text)
{
    const std::u16string copy(text);
    std::thread sender([copy] {
        Callback callback;
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            callback = g_callback;
        }
        if (callback)
            callback(0, copy.c_str());
    });
    sender.join();
}

EXPORT const char *StandInCalls()
{
    static std::string copy;
    std::lock_guard<std::mutex> lock(g_mutex);
    copy = g_calls;
    return copy.c_str();
}

EXPORT void StandInReset()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_calls.clear();
    g_next = 0;
}
