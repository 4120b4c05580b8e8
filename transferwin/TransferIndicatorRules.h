#pragma once

#include "FileRecords.h"

#include <QString>

// When the title bar's transfer buttons show their busy pictures, and the question it asks after
// a folder upload with failed files. Lists: 0 normal uploads, 1 normal downloads, 2 safebox
// uploads, 3 safebox downloads.
class TransferIndicatorRules
{
public:
    enum Button { NormalButton = 0, SafeboxButton = 1 };
    enum Look { Unchanged = 0, Idle = 1, Busy = 2 };

    // The list of the same area in the other direction.
    static int otherDirection(int list);
    static Button buttonOf(int list) { return list == 2 || list == 3 ? SafeboxButton : NormalButton; }
    // After a list reported its state: the look of its area's button. otherState is the state of
    // the other direction (read only when state is empty); backupState the full backup pass's
    // (0 idle), which keeps the normal button busy.
    static Look afterStateChange(int list, TransferState state, TransferState otherState, PassState backupState);
    // After a backup pass ended: the normal button's look from the states of lists 0 and 1.
    static Look afterBackupOver(TransferState uploads, TransferState downloads);
    static QString failedFilesText(const QString &folder, int failed);
};
