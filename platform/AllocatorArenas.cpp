#include "AllocatorArenas.h"

// Any C library header says which C library this is; without one, __GLIBC__ is never defined.
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

void AllocatorArenas::capAt(int arenas)
{
#if defined(__GLIBC__)
    ::mallopt(M_ARENA_MAX, arenas);
#else
    (void)arenas;
#endif
}
