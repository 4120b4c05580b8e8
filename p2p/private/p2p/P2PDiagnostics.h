// Views into a running instance for diagnostics and tests; not part of the library's interface.
#pragma once

#include <string>

// Forwarded connections that the instance's port-mapping proxy still holds (open, closing, or
// handing on their last bytes); -1 for an unknown key or an instance without a tunnel.
int GetClientForwardedConnectionCount(const std::string& instanceKey);

// CPU time the instance's loop thread has used so far, in seconds (user and system); -1 for an
// unknown key or an instance whose loop does not run.
double GetClientLoopCpuSeconds(const std::string& instanceKey);

// The kernel's id of the instance's loop thread, under which /proc/self/task lists its user and
// system time apart; -1 for an unknown key or an instance whose loop does not run.
int GetClientLoopThreadKernelId(const std::string& instanceKey);
