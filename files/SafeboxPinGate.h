#pragma once

class QWidget;

// The PIN check before a folder directly under the safebox root is entered: reads this client's
// PIN record from the cloud (creating the safebox when the client has none), then asks for a new
// PIN or for the existing one. Waits in nested event loops, so the caller's busy flag keeps a
// second check (a second double-click) from starting while the first one waits.
class SafeboxPinGate
{
public:
    // True when the user may enter. busy: the flag of the calling view class; a check that finds
    // it set returns false at once.
    static bool check(QWidget *view, bool &busy);
};
