#pragma once

// What the client process does first, while it still has one thread. The program's main calls it,
// and so does every bench or test that starts the client's windows in a process of its own, so
// that they run the process as the client does.
class ProcessStart
{
public:
    // The allocator heaps the client's threads share. With four, a day of use repeated twenty times
    // still let the resident size creep past 5 % of where it levelled off in about half the runs;
    // with two it stays within 3.5 %, and transfers, the controller's twenty at once and folder
    // uploads run as fast as without a cap.
    static constexpr int kAllocatorArenas = 2;

    // Closes the process to other users and hides the key settings (ProcessPrivacy), caps the
    // allocator's heaps and lowers the picture codecs' pixel limit. Call before any other thread
    // runs.
    static void beforeAnyThread();
};
