#pragma once

#include <QByteArray>
#include <QString>

class LogClock;

// The open "debug.log" of one folder. It stays open between records; each record is handed to
// the operating system before append returns, so a crash of the process loses nothing already
// logged. A log that was deleted under it is made again (folder included) by the first record
// after the next look at the file. Looking costs a system call as dear as the write itself, so
// the file is looked at (removed? grown by someone else?) at most every kRecheckMs; between looks
// its size is the size last seen plus what this process wrote, which keeps the rollover exact
// for the log's own records.
class DebugLogFile
{
public:
    static constexpr qint64 kRolloverBytes = 5242880;
    static constexpr int kMaxRotatedLogs = 32;
    static constexpr qint64 kRecheckMs = 100;

    DebugLogFile() = default;
    ~DebugLogFile();
    DebugLogFile(const DebugLogFile &) = delete;
    DebugLogFile &operator=(const DebugLogFile &) = delete;

    // Closes the open log when the folder changes.
    void setFolder(const QString &folder);
    // Appends one record. A log that has reached the rollover size is first renamed to
    // "log<yyyy-MM-dd hh-mm-ss>.log" (the clock's current second) and the oldest rotated logs
    // beyond 32 are removed; other files of the folder are never touched. A folder or file that
    // cannot be made loses the record.
    void append(const QByteArray &record, const LogClock &clock);
    void close();

private:
    bool open();
    // Re-reads the open log's size; false (and the log closed) when it was removed or cannot be
    // read.
    bool look();
    void rollOver(const LogClock &clock);
    // True while the clock is in the second of a rename that found its name taken: the name
    // stays taken until the next second, so the log grows until then without trying again.
    bool rollOverHeldBack(const LogClock &clock) const;
    void pruneRotatedLogs() const;

    QString m_folder;
    QByteArray m_path;
    int m_fd = -1;
    qint64 m_size = 0;
    qint64 m_lookedAtMs = 0;
    bool m_heldBack = false;
    char m_heldBackStamp[19] = {};
};
