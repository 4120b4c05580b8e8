#pragma once

// The C library allocator's heaps for threads. glibc gives a thread that finds the other heaps busy
// a heap of its own, up to eight per processor, and keeps it after the thread ends. The client's
// request threads come and go all day: each leaves a few long-lived blocks (cached replies, pooled
// connections, Qt's per-thread data) on pages of a heap that no later thread fills again, so the
// resident size creeps up with every new heap although what is in use stays flat. A small cap
// keeps those pages in a few heaps that later threads reuse.
class AllocatorArenas
{
public:
    // Lets the allocator keep at most `arenas` heaps (the main one counted). Call while the process
    // has one thread: heaps made before the call stay. Does nothing where the C library is not glibc.
    static void capAt(int arenas);
};
