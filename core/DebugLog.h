#pragma once

#include "DebugLogFile.h"

#include <QString>
#include <QtGlobal>

// The rolling debug log: every Qt message of every thread becomes one record in
// <base>/debugs/debug.log. At 5 MiB the file is renamed to "log<yyyy-MM-dd hh-mm-ss>.log" and at
// most 32 such rotated logs are kept; other files of the folder (the crash report "log.dmp", the
// installer's log) are never deleted. Secrets are masked before they are written. One lock
// serialises the records of all threads; each record is with the operating system when the call
// returns, unless its thread gathers its records (Gathering).
class DebugLog
{
public:
    // While one lives on a thread, that thread's records (a fatal one aside) are held back and
    // go to the log together, each with the time it is written, when the outermost one ends.
    // For a thread that logs many records in a few milliseconds whose work only counts once it
    // has all run: one write instead of one per record, so the other threads' records do not
    // meet its own at the lock and the file hundreds of times. Until then a crash loses them,
    // together with the work they tell of.
    class Gathering
    {
    public:
        Gathering();
        ~Gathering();
        Gathering(const Gathering &) = delete;
        Gathering &operator=(const Gathering &) = delete;
    };

    static constexpr qint64 kRolloverBytes = DebugLogFile::kRolloverBytes;
    static constexpr int kMaxRotatedLogs = DebugLogFile::kMaxRotatedLogs;

    // on: routes Qt's messages into the log in the client's debug folder; off: Qt's default.
    static void install(bool on);
    // The folder the handler writes to (defaults to the client's debug folder).
    static void setFolder(const QString &folder);
    static QString folder();
    static void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message);
};
