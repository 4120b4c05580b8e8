#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <cstddef>

// What the update download reads of a reply's header lines, as libcurl hands them over one at a
// time: the status line of each reply on the way (redirects and interim answers included), then
// its fields. Only the last reply counts.
class UpcastReplyHeaders
{
public:
    // One header line, with or without its line end.
    void addLine(const char *data, size_t length);

    // The first byte of the last reply's Content-Range ("bytes <first>-<last>/<size>"); -1 when
    // that reply has none or its first byte cannot be read.
    qint64 rangeStart() const { return m_rangeStart; }

    // The first byte of a Content-Range value, -1 when there is none.
    static qint64 contentRangeStart(const QByteArray &value);

private:
    qint64 m_rangeStart = -1;
};
