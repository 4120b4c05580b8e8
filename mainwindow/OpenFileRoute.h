#pragma once

#include "FileRecords.h"

// What opening a box file from the views does with it.
enum class OpenRoute {
    Stream,          // media outside the safebox: the player gets the stream address
    RefuseProgram,   // a program or script: only downloading it is offered
    RefuseTooLarge,  // 100 MiB or more: fetching a whole copy first would take too long
    ReuseCopy,       // an earlier whole copy of the same size and time is opened again
    Fetch,           // a copy is fetched, then opened
};

namespace OpenFileRules {

constexpr double kMaxOpenSize = 104857600.0;
constexpr qint64 kStreamBlockSize = 41943040;

// The route for a file; inSafebox as for uploads. Reuse needs a copy that is still whole and
// safe to hand to the desktop.
OpenRoute route(const QuorixPC::FileInfo &file, bool inSafebox);

// Whether the copy left by an earlier opening can be opened again as it is.
bool copyIsCurrent(const QuorixPC::FileInfo &file);

}  // namespace OpenFileRules
