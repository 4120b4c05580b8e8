#include "ProcessStart.h"

#include "AllocatorArenas.h"
#include "ProcessPrivacy.h"

void ProcessStart::beforeAnyThread()
{
    ProcessPrivacy::applyAtStart();
    AllocatorArenas::capAt(kAllocatorArenas);
}
