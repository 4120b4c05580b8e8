/*
 * Applies the process-wide limits in a fixed order, with the privacy step first.
 */
#include "ProcessStart.h"

#include "AllocatorArenas.h"
#include "PictureLimits.h"
#include "ProcessPrivacy.h"

void ProcessStart::beforeAnyThread()
{
    ProcessPrivacy::applyAtStart();
    AllocatorArenas::capAt(kAllocatorArenas);
    PictureLimits::lowerCodecLimit();
}
