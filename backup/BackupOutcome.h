#pragma once

// How the upload of one file of a backup pass ended. The values are also the status kept in the
// file's record (0 while it has none yet), which the backup windows read back: they never change.
enum class BackupOutcome : int {
    None = 0,
    Done = 1,
    Paused = 2,
    Cancelled = 3,
    Failed = 4,
};
