/*
 * Picks the Content-Range start out of header lines; each status line resets it, so a redirect's
 * value cannot linger.
 */
#include "UpcastReplyHeaders.h"

void UpcastReplyHeaders::addLine(const char *data, size_t length)
{
    const QByteArray line = QByteArray(data, int(length)).trimmed();
    if (line.startsWith("HTTP/"))
        m_rangeStart = -1;
    static const QByteArray key("content-range:");
    if (line.size() > key.size() && line.left(key.size()).toLower() == key) {
        const QByteArray value = line.mid(key.size()).trimmed();
        if (value.startsWith("bytes "))
            m_rangeStart = contentRangeStart(value);
    }
}

qint64 UpcastReplyHeaders::contentRangeStart(const QByteArray &value)
{
    // "bytes <first>-<last>/<size>"
    if (!value.startsWith("bytes "))
        return -1;
    const int dash = value.indexOf('-');
    bool ok = false;
    const qint64 first = dash > 6 ? value.mid(6, dash - 6).toLongLong(&ok) : -1;
    return ok ? first : -1;
}
