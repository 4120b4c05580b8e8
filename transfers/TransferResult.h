#pragma once

// How the last operation of the transfer engine ended. Callers log these values and compare them
// with the ones the backup uploader and the task thread react to, so each keeps its integer;
// transferResultValue() gives it.
enum class TransferResult : int {
    Success = 0,
    Cancelled = 1,
    Paused = 2,
    // The file or folder to upload is missing, or a download's temporary file cannot be reopened.
    SourceMissing = 4,
    // A download's temporary file cannot be created or the finished one cannot be put in place.
    TemporaryFileFailed = 5,
    // The file to upload is held by another program and too large to copy, or its copy failed.
    SourceLocked = 6,
    SourceUnreadable = 7,
    BoxRefused = 9,
    NetworkFailure = 10,
    SizeMismatch = 11,
    NoRequestHandle = 13,
    BadHttpStatus = 15,
    BoxDiskFull = 17,
    // The file to upload changed while it was being sent; what the box received is dropped.
    SourceChanged = 18,
    // The local disk (or the user's quota on it) is full: a download's write was refused for want
    // of space, or the target folder has less free space than the bytes still to come. The
    // download keeps its temporary file for a later run.
    LocalDiskFull = 19,
};

constexpr int transferResultValue(TransferResult result) { return static_cast<int>(result); }
