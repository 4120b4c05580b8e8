// Feeds arbitrary header blocks, as the update server (or anyone posing as it) could send them, to
// what the update download reads of a reply's headers: libcurl hands over one line at a time, the
// status line of every reply on the way first, and the download writes the body where the last
// reply's Content-Range says it starts.
//
// Input: the header block; each "\n" ends one line as libcurl would hand it over.
#include "UpcastReplyHeaders.h"

#include <QByteArray>
#include <QList>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

bool isDigits(const QByteArray &text)
{
    if (text.isEmpty())
        return false;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

// The form a server that keeps to HTTP sends: "Content-Range:" in any case, optional blanks,
// "bytes <first>-<last>/<size or *>", the first byte a decimal that fits. -2 for a line that is no
// Content-Range at all, -1 for one of another form (read leniently, so not checked here).
qint64 strictRangeStart(QByteArray line)
{
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    static const QByteArray key("content-range:");
    if (line.size() <= key.size() || line.left(key.size()).toLower() != key)
        return -2;
    QByteArray value = line.mid(key.size());
    while (value.startsWith(' ') || value.startsWith('\t'))
        value.remove(0, 1);
    while (value.endsWith(' ') || value.endsWith('\t'))
        value.chop(1);
    if (!value.startsWith("bytes "))
        return -1;
    const QByteArray range = value.mid(6);
    const int dash = range.indexOf('-');
    const int slash = range.indexOf('/');
    if (dash <= 0 || slash <= dash + 1)
        return -1;
    const QByteArray first = range.left(dash);
    const QByteArray last = range.mid(dash + 1, slash - dash - 1);
    const QByteArray size = range.mid(slash + 1);
    if (!isDigits(first) || !isDigits(last) || (size != "*" && !isDigits(size)) || first.size() > 18)
        return -1;
    return first.toLongLong();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, size_t size)
{
    const char *text = reinterpret_cast<const char *>(data);
    UpcastReplyHeaders headers;
    // What the last reply's lines say: no Content-Range (-2), one of a lenient form (-1), or the
    // first byte of a well-formed one.
    qint64 expected = -2;
    size_t start = 0;
    while (start < size) {
        size_t end = start;
        while (end < size && text[end] != '\n')
            ++end;
        const size_t length = end < size ? end - start + 1 : end - start;
        headers.addLine(text + start, length);
        const QByteArray line(text + start, int(length));
        if (line.trimmed().startsWith("HTTP/"))
            expected = -2;
        const qint64 strict = strictRangeStart(line.trimmed());
        if (strict != -2)
            expected = strict;
        start += length;
    }
    const qint64 got = headers.rangeStart();
    if (got < -1)
        std::abort();
    // No Content-Range in the last reply: nothing to resume from, whatever came before.
    if (expected == -2 && got != -1)
        std::abort();
    // A well-formed one: exactly its first byte.
    if (expected >= 0 && got != expected)
        std::abort();
    return 0;
}
