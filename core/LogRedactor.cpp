#include "LogRedactor.h"

#include <cstring>

// Every message of every thread passes through here on its way to the log, so the three masks
// are hand-written scanners instead of regular expressions. They mask exactly what these
// patterns (case-insensitive, applied one after the other) would:
//   query:  (^|[?&;,\s])(NAME)=([^&\s"'<>]*)                      -> \1\2=***
//   json:   (\\?"NAME\\?"\s*:\s*)(\\?")((?:[^"\\]|\\[^"])*)(\\?")  -> \1\2***\4
//   bearer: (bearer\s+)[^\s"']+                                    -> \1***
// NAME is anything ending in "token", "session", "key" or "code", or one of "s" (the short
// session parameter of box URLs), "st", "ticket", "password", "passwd", "pwd", "pin", "sign".
// The log test keeps the patterns and checks the scanners against them.

namespace {

const QLatin1String kMask("***");

// \s of the patterns: ASCII white space only.
bool isSpace(ushort c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// ASCII name letters folded to lower case, 0 for the rest. Every letter of every quoted word of
// a reply is looked up here, so one load instead of a chain of comparisons.
struct AsciiNameLetters {
    unsigned char folded[128] = {};
    constexpr AsciiNameLetters()
    {
        for (int c = 'a'; c <= 'z'; ++c) {
            folded[c] = static_cast<unsigned char>(c);
            folded[c - 'a' + 'A'] = static_cast<unsigned char>(c);
        }
        folded[int('_')] = '_';
    }
};
constexpr AsciiNameLetters kAsciiNameLetters;

// A letter of a parameter name as a case-insensitive match sees it: ASCII letters, '_', and
// the two characters that fold to ASCII letters (KELVIN SIGN to k, LONG S to s).
ushort nameLetter(ushort c)
{
    if (c < 128)
        return kAsciiNameLetters.folded[c];
    if (c == 0x212a)
        return 'k';
    if (c == 0x017f)
        return 's';
    return 0;
}

// The words' lengths are known where they are written: no length is counted per name.
template <typename Unit, int Size>
bool endsWith(const Unit *name, int length, const char (&suffix)[Size])
{
    constexpr int n = Size - 1;
    if (length < n)
        return false;
    for (int i = 0; i < n; ++i) {
        if (nameLetter(name[length - n + i]) != ushort(suffix[i]))
            return false;
    }
    return true;
}

template <typename Unit, int Size>
bool equals(const Unit *name, int length, const char (&word)[Size])
{
    return length == Size - 1 && endsWith(name, length, word);
}

// name[0..length) holds name letters only. Every quoted word of a JSON reply comes here (a
// listing has thousands), so the last letter picks the few names that could match.
template <typename Unit>
bool isSecretName(const Unit *name, int length)
{
    if (length == 0)
        return false;
    switch (nameLetter(name[length - 1])) {
    case 'n':
        return endsWith(name, length, "token") || endsWith(name, length, "session")
            || equals(name, length, "pin") || equals(name, length, "sign");
    case 'y':
        return endsWith(name, length, "key");
    case 'e':
        return endsWith(name, length, "code");
    case 's':
        return equals(name, length, "s");
    case 't':
        return equals(name, length, "st") || equals(name, length, "ticket");
    case 'd':
        return equals(name, length, "password") || equals(name, length, "passwd")
            || equals(name, length, "pwd");
    default:
        return false;
    }
}

// Collects the output only once something is masked; until then the input is returned as is.
class Masker
{
public:
    explicit Masker(const QString &in) : m_in(in) {}

    // Copies the input up to end, then the mask, and skips the input to resume.
    void mask(int end, int resume)
    {
        if (m_out.isNull())
            m_out.reserve(m_in.size() + 16);
        m_out.append(m_in.constData() + m_copied, end - m_copied);
        m_out.append(kMask);
        m_copied = resume;
    }
    QString result()
    {
        if (m_out.isNull())
            return m_in;
        m_out.append(m_in.constData() + m_copied, m_in.size() - m_copied);
        return m_out;
    }

private:
    const QString &m_in;
    QString m_out;
    int m_copied = 0;
};

// Where a mask applies: the value from start to end is masked and the scan resumes at end.
struct Match {
    int start = -1;
    int end = -1;
    explicit operator bool() const { return start >= 0; }
};

// The matchers read UTF-16 units, or the bytes of UTF-8 text that holds neither of the two
// non-ASCII name letters: either way a unit beyond ASCII is neither a name letter, a blank nor
// a mark they look for, so they find in the bytes exactly what they find in the decoded text.

// The query mask at the "=" at p.
template <typename Unit>
Match queryMatchAt(const Unit *s, int n, int p)
{
    int q = p;
    while (q > 0 && nameLetter(s[q - 1]))
        --q;
    if (q > 0) {
        const ushort before = s[q - 1];
        if (before != '?' && before != '&' && before != ';' && before != ',' && !isSpace(before))
            return {};
    }
    if (!isSecretName(s + q, p - q))
        return {};
    int v = p + 1;
    while (v < n && s[v] != '&' && s[v] != '"' && s[v] != '\'' && s[v] != '<' && s[v] != '>'
           && !isSpace(s[v]))
        ++v;
    return {p + 1, v};
}

// An optionally escaped quote at i: the index after it, or -1.
template <typename Unit>
int quoteAt(const Unit *s, int n, int i)
{
    if (i < n && s[i] == '"')
        return i + 1;
    if (i + 1 < n && s[i] == '\\' && s[i + 1] == '"')
        return i + 2;
    return -1;
}

// The JSON mask at the quote at j (the one that opens the name); the scan resumes after the
// value's closing quote.
template <typename Unit>
Match jsonMatchAt(const Unit *s, int n, int j, int *resume)
{
    int k = j + 1;
    while (k < n && nameLetter(s[k]))
        ++k;
    const int nameEnd = k;
    // The shape (a name, its closing quote, a colon) first: most quoted words are values.
    k = quoteAt(s, n, k);
    if (k < 0)
        return {};
    while (k < n && isSpace(s[k]))
        ++k;
    if (k >= n || s[k] != ':')
        return {};
    if (!isSecretName(s + j + 1, nameEnd - j - 1))
        return {};
    ++k;
    while (k < n && isSpace(s[k]))
        ++k;
    const int valueStart = quoteAt(s, n, k);
    if (valueStart < 0)
        return {};
    int v = valueStart;
    while (v < n && s[v] != '"') {
        if (s[v] == '\\') {
            if (v + 1 >= n || s[v + 1] == '"')
                break;
            v += 2;
        } else {
            ++v;
        }
    }
    const int end = quoteAt(s, n, v);
    if (end < 0)
        return {};
    *resume = end;
    return {valueStart, v};
}

// The bearer mask at i, where "bearer" would begin.
template <typename Unit>
Match bearerMatchAt(const Unit *s, int n, int i)
{
    static const char kWord[] = "bearer";
    if (i + 6 >= n)
        return {};
    int w = 0;
    while (w < 6 && (s[i + w] | 0x20) == ushort(kWord[w]))
        ++w;
    if (w < 6)
        return {};
    int k = i + 6;
    if (!isSpace(s[k]))
        return {};
    while (k < n && isSpace(s[k]))
        ++k;
    int v = k;
    while (v < n && !isSpace(s[v]) && s[v] != '"' && s[v] != '\'')
        ++v;
    if (v == k)
        return {};
    return {k, v};
}

QString maskQueryValues(const QString &in)
{
    const ushort *s = in.utf16();
    const int n = in.size();
    Masker out(in);
    for (int p = 0; p < n; ++p) {
        if (s[p] != '=')
            continue;
        if (const Match m = queryMatchAt(s, n, p)) {
            out.mask(m.start, m.end);
            p = m.end - 1;
        }
    }
    return out.result();
}

QString maskJsonValues(const QString &in)
{
    const ushort *s = in.utf16();
    const int n = in.size();
    Masker out(in);
    for (int j = 0; j < n; ++j) {
        if (s[j] != '"')
            continue;
        int resume = 0;
        if (const Match m = jsonMatchAt(s, n, j, &resume)) {
            out.mask(m.start, m.end);
            j = resume - 1;
        }
    }
    return out.result();
}

QString maskBearer(const QString &in)
{
    const ushort *s = in.utf16();
    const int n = in.size();
    Masker out(in);
    for (int i = 0; i + 6 < n; ++i) {
        if (const Match m = bearerMatchAt(s, n, i)) {
            out.mask(m.start, m.end);
            i = m.end - 1;
        }
    }
    return out.result();
}

// Which of the three masks would change the message, learnt in one pass that looks closer only
// where a mask could begin (an "=", a quote, a "b"). Until a mask is found, each scanner would
// have looked at exactly these places, so the first place found is the first that scanner masks.
struct MaskHints {
    bool query = false;
    bool json = false;
    bool bearer = false;
    bool any() const { return query || json || bearer; }
};

typedef ushort Units __attribute__((vector_size(16)));

// Which of the eight units at s could begin a mask, a bit each (bit k for s[k]); s[8] must be
// readable. Most of a message holds none and is passed over eight units at a time; in a dense
// stretch (a JSON reply has a quote every few units) only the marked units are looked at. A
// quote counts only when a name letter, a quote or a backslash follows it: after anything else
// no quoted name can begin there, and a reply's closing quotes (half of its quotes) are
// passed over with the rest.
unsigned maskStarts(const ushort *s)
{
    Units units;
    Units next;
    std::memcpy(&units, s, sizeof units);
    std::memcpy(&next, s + 1, sizeof next);
    const Units folded = next | ushort(0x20);
    const auto nameOrQuote = ((folded >= ushort('a')) & (folded <= ushort('z'))) | (next == ushort('_'))
        | (next == ushort(0x212a)) | (next == ushort(0x017f)) | (next == ushort('"'))
        | (next == ushort('\\'));
    const auto begins = (units == ushort('=')) | ((units == ushort('"')) & nameOrQuote)
        | ((units | ushort(0x20)) == ushort('b'));
    // Each lane is all ones or zero: narrowed to a byte each, the bytes' top bits gathered into
    // the low byte by one multiplication (bit k from byte k).
    typedef signed char Lanes __attribute__((vector_size(8)));
    const Lanes lanes = __builtin_convertvector(begins, Lanes);
    quint64 word;
    std::memcpy(&word, &lanes, sizeof word);
    return unsigned(((word & 0x8080808080808080ULL) * 0x0002040810204081ULL) >> 56);
}

void hintAt(const ushort *s, int n, int i, MaskHints &hints)
{
    int unused = 0;
    const ushort c = s[i];
    if (c == '=') {
        hints.query = hints.query || queryMatchAt(s, n, i);
    } else if (c == '"') {
        hints.json = hints.json || jsonMatchAt(s, n, i, &unused);
    } else if ((c | 0x20) == 'b') {
        hints.bearer = hints.bearer || bearerMatchAt(s, n, i);
    }
}

MaskHints hintsOf(const QString &message)
{
    MaskHints hints;
    const ushort *s = message.utf16();
    const int n = message.size();
    int i = 0;
    // utf16() ends with a zero unit, so the unit after each block of eight can be read.
    for (; i + 8 <= n; i += 8) {
        for (unsigned bits = maskStarts(s + i); bits != 0; bits &= bits - 1)
            hintAt(s, n, i + __builtin_ctz(bits), hints);
    }
    for (; i < n; ++i)
        hintAt(s, n, i, hints);
    return hints;
}

// UTF-8 that QString::fromUtf8 reads and QString::toUtf8 writes back byte for byte: well formed
// (no overlong form, surrogate, value beyond U+10FFFF or cut sequence) and not opened by a
// byte-order mark, which the reading drops. Text holding one of the two non-ASCII name letters
// is refused too: the byte matchers do not know them.
bool plainUtf8(const unsigned char *s, int n)
{
    if (n >= 3 && s[0] == 0xef && s[1] == 0xbb && s[2] == 0xbf)
        return false;
    int i = 0;
    while (i < n) {
        // Sixteen bytes at a time while they are all ASCII: a reply is, but for its names.
        while (i + 16 <= n) {
            quint64 words[2];
            std::memcpy(words, s + i, sizeof words);
            if (((words[0] | words[1]) & 0x8080808080808080ULL) != 0)
                break;
            i += 16;
        }
        if (i >= n)
            break;
        const unsigned c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        const int length = c >= 0xc2 && c <= 0xdf ? 2 : c >= 0xe0 && c <= 0xef ? 3 : c >= 0xf0 && c <= 0xf4 ? 4 : 0;
        if (length == 0 || i + length > n)
            return false;
        for (int k = 1; k < length; ++k) {
            if ((s[i + k] & 0xc0) != 0x80)
                return false;
        }
        const unsigned second = s[i + 1];
        if ((c == 0xe0 && second < 0xa0) || (c == 0xed && second > 0x9f) || (c == 0xf0 && second < 0x90)
            || (c == 0xf4 && second > 0x8f))
            return false;
        if ((c == 0xe2 && second == 0x84 && s[i + 2] == 0xaa) || (c == 0xc5 && second == 0xbf))
            return false;
        i += length;
    }
    return true;
}

typedef unsigned char Bytes __attribute__((vector_size(16)));

// maskStarts for sixteen bytes: bit k for s[k]; s[16] must be readable.
unsigned byteMaskStarts(const unsigned char *s)
{
    Bytes bytes;
    Bytes next;
    std::memcpy(&bytes, s, sizeof bytes);
    std::memcpy(&next, s + 1, sizeof next);
    using U = unsigned char;
    const Bytes folded = next | U(0x20);
    const auto nameOrQuote = ((folded >= U('a')) & (folded <= U('z'))) | (next == U('_'))
        | (next == U('"')) | (next == U('\\'));
    const auto begins = (bytes == U('=')) | ((bytes == U('"')) & nameOrQuote) | ((bytes | U(0x20)) == U('b'));
    quint64 words[2];
    std::memcpy(words, &begins, sizeof words);
    const quint64 top = 0x8080808080808080ULL;
    const quint64 gather = 0x0002040810204081ULL;
    return unsigned(((words[0] & top) * gather) >> 56) | (unsigned(((words[1] & top) * gather) >> 56) << 8);
}

bool maskAppliesAt(const unsigned char *s, int n, int i)
{
    int unused = 0;
    const unsigned char c = s[i];
    if (c == '=')
        return bool(queryMatchAt(s, n, i));
    if (c == '"')
        return bool(jsonMatchAt(s, n, i, &unused));
    if ((c | 0x20) == 'b')
        return bool(bearerMatchAt(s, n, i));
    return false;
}

bool anyMaskApplies(const unsigned char *s, int n)
{
    int i = 0;
    for (; i + 16 < n; i += 16) {
        for (unsigned bits = byteMaskStarts(s + i); bits != 0; bits &= bits - 1) {
            if (maskAppliesAt(s, n, i + __builtin_ctz(bits)))
                return true;
        }
    }
    for (; i < n; ++i) {
        if (maskAppliesAt(s, n, i))
            return true;
    }
    return false;
}

}  // namespace

bool Utf8LoggedAsIs(const char *utf8, int size)
{
    const auto *s = reinterpret_cast<const unsigned char *>(utf8);
    return plainUtf8(s, size) && !anyMaskApplies(s, size);
}

QString RedactSecrets(const QString &message)
{
    const MaskHints hints = hintsOf(message);
    if (!hints.any())
        return message;
    // Each mask runs on what the one before left, as the patterns do: a query mask may end a JSON
    // value early, so the JSON mask is looked at again after it.
    QString out = hints.query ? maskQueryValues(message) : message;
    if (hints.json || hints.query)
        out = maskJsonValues(out);
    // A mask puts "***" between the text around it, so it never makes the word: only a message
    // that held it is looked at again.
    if (hints.bearer)
        out = maskBearer(out);
    return out;
}
