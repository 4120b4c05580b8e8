/*
 * Builds log time stamps in fixed character positions, reusing the calendar text while the second
 * stays the same. recordStamp refreshes that text and fileStamp only copies it, so recordStamp has
 * to run first.
 */
#include "LogClock.h"

#include <cstring>

namespace {

void twoDigits(char *out, int value)
{
    // The value must not be negative; above 99 only the last two digits are kept.
    out[0] = char('0' + value / 10 % 10);
    out[1] = char('0' + value % 10);
}

}  // namespace

void LogClock::recordStamp(char *record)
{
    timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    if (now.tv_sec != m_second) {
        // tzset picks up a changed time zone, as Qt's own local time does.
        tzset();
        tm local {};
        localtime_r(&now.tv_sec, &local);
        const int year = local.tm_year + 1900;
        // 2024 is written as 20 and then 24.
        twoDigits(m_text, year / 100);
        twoDigits(m_text + 2, year % 100);
        m_text[4] = '-';
        twoDigits(m_text + 5, local.tm_mon + 1);
        m_text[7] = '-';
        twoDigits(m_text + 8, local.tm_mday);
        m_text[10] = ' ';
        twoDigits(m_text + 11, local.tm_hour);
        m_text[13] = ':';
        twoDigits(m_text + 14, local.tm_min);
        m_text[16] = ':';
        twoDigits(m_text + 17, local.tm_sec);
        m_second = now.tv_sec;
    }
    std::memcpy(record, m_text, sizeof m_text);
    // 45678901 ns gives 45 ms, written as "0" and then "45".
    const int ms = int(now.tv_nsec / 1000000);
    record[19] = '.';
    record[20] = char('0' + ms / 100);
    twoDigits(record + 21, ms % 100);
}

void LogClock::fileStamp(char *name) const
{
    std::memcpy(name, m_text, sizeof m_text);
    name[13] = '-';
    name[16] = '-';
}
