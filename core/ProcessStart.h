#pragma once

// What the client process does first, while it still has one thread. The program's main calls it,
// and so does every bench or test that starts the client's windows in a process of its own, so
// that they run the process as the client does.
class ProcessStart
{
public:
    // The allocator heaps the client's threads share.
    static constexpr int kAllocatorArenas = 4;

    // Closes the process to other users and hides the key settings (ProcessPrivacy), and caps the
    // allocator's heaps. Call before any other thread runs.
    static void beforeAnyThread();
};
