#pragma once

#include "ListRecords.h"

#include <QString>

// The initial account of a client safebox as the user may see it: a mail address keeps its first
// character and what follows the character before "@"; a long name keeps its first 3 and last 4
// characters; a short one is shown as it is.
QString MaskInitialAccount(const QuorixPC::ClientSafeboxInfo &info);
