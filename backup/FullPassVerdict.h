#pragma once

// How a full backup pass ended. Its end signal carries the value as a char, which every window
// that takes the signal reads: the values never change.
enum class FullPassVerdict : char {
    Done = 1,
    DiskFull = 2,
    NothingChanged = 3,
    NetworkFailure = 4,
    // Every file was looked at, but some uploads failed: no complete backup.
    DoneWithFailures = 5,
    // A backup folder was not there (a stick pulled, a folder moved away): its files were not
    // looked at, and none of them counts as backed up or gone because of it.
    FolderMissing = 6,
};

constexpr char fullPassVerdictCode(FullPassVerdict verdict) { return static_cast<char>(verdict); }
// The verdict an end signal carries; a code that names none reads as a pass that ended.
constexpr FullPassVerdict fullPassVerdictFromCode(char code)
{
    return code == 2 ? FullPassVerdict::DiskFull
         : code == 3 ? FullPassVerdict::NothingChanged
         : code == 4 ? FullPassVerdict::NetworkFailure
         : code == 5 ? FullPassVerdict::DoneWithFailures
         : code == 6 ? FullPassVerdict::FolderMissing
                     : FullPassVerdict::Done;
}

// The pass stopped short: the box has no room or could not be reached, and nothing more starts.
constexpr bool endedShort(FullPassVerdict verdict)
{
    return verdict == FullPassVerdict::DiskFull || verdict == FullPassVerdict::NetworkFailure;
}
