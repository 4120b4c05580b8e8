/*
 * Publishes the most recently constructed tunnel through one atomic pointer.
 */
#include "TunnelControl.h"

#include <QAtomicPointer>

namespace {
QAtomicPointer<TunnelControl> s_current;
}

TunnelControl *TunnelControl::current()
{
    return s_current.loadAcquire();
}

TunnelControl::TunnelControl()
{
    s_current.storeRelease(this);
}

TunnelControl::~TunnelControl()
{
    // Clears only its own registration; a newer tunnel's pointer stays.
    s_current.testAndSetOrdered(this, nullptr);
}
