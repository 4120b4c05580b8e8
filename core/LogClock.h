#pragma once

#include <ctime>

// The local time of the log's records, read per record without asking the C library for the
// calendar each time: the date and clock text of the current second is kept and only redone when
// the second changes (so a change of the time zone or of summer time shows from the next second).
class LogClock
{
public:
    // Now, "yyyy-MM-dd hh:mm:ss.zzz" into record (23 characters, no terminator).
    void recordStamp(char *record);
    // The second of the last recordStamp as "yyyy-MM-dd hh-mm-ss" into name (19 characters, no
    // terminator): the name of a rotated log.
    void fileStamp(char *name) const;

private:
    time_t m_second = -1;
    char m_text[19] = {};
};
