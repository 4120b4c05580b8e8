#pragma once

#include "DebugLogFile.h"

#include <QString>
#include <QtGlobal>

// The rolling debug log: every Qt message of every thread becomes one record in
// <base>/debugs/debug.log. At 5 MiB the file is renamed to "log<yyyy-MM-dd hh-mm-ss>.log" and at
// most 32 such rotated logs are kept; other files of the folder (the crash report "log.dmp", the
// installer's log) are never deleted. Secrets are masked before they are written. One lock
// serialises the records of all threads; each record is with the operating system when the call
// returns.
class DebugLog
{
public:
    static constexpr qint64 kRolloverBytes = DebugLogFile::kRolloverBytes;
    static constexpr int kMaxRotatedLogs = DebugLogFile::kMaxRotatedLogs;

    // on: routes Qt's messages into the log in the client's debug folder; off: Qt's default.
    static void install(bool on);
    // The folder the handler writes to (defaults to the client's debug folder).
    static void setFolder(const QString &folder);
    static QString folder();
    static void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message);
};
