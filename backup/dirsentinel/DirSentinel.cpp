/*
 * Passes the exported C calls on to the single Sentinel instance.
 */
#include "DirSentinel.h"

#include "Sentinel.h"

#include <string>

extern "C" {

void SetLogPath(const char *folder)
{
    // A null folder turns logging off.
    Sentinel::instance().setLogPath(folder ? std::string(folder) : std::string());
}

void InitCom(DirSentinelCallback callback)
{
    Sentinel::instance().init(callback);
}

int StartMonitor(const char *folder, int)
{
    return folder ? Sentinel::instance().start(folder) : -1;
}

void StopMonitor(int handle)
{
    // An unknown or already stopped handle changes nothing.
    Sentinel::instance().stop(handle);
}

void UnInitCom(void)
{
    Sentinel::instance().uninit();
}

}
