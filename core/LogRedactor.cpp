#include "LogRedactor.h"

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

// A letter of a parameter name as a case-insensitive match sees it: ASCII letters, '_', and
// the two characters that fold to ASCII letters (KELVIN SIGN to k, LONG S to s).
ushort nameLetter(ushort c)
{
    if (c >= 'A' && c <= 'Z')
        return ushort(c + ('a' - 'A'));
    if ((c >= 'a' && c <= 'z') || c == '_')
        return c;
    if (c == 0x212a)
        return 'k';
    if (c == 0x017f)
        return 's';
    return 0;
}

bool endsWith(const ushort *name, int length, const char *suffix)
{
    const int n = int(qstrlen(suffix));
    if (length < n)
        return false;
    for (int i = 0; i < n; ++i) {
        if (nameLetter(name[length - n + i]) != ushort(suffix[i]))
            return false;
    }
    return true;
}

bool equals(const ushort *name, int length, const char *word)
{
    return int(qstrlen(word)) == length && endsWith(name, length, word);
}

// name[0..length) holds name letters only.
bool isSecretName(const ushort *name, int length)
{
    if (length == 0)
        return false;
    for (const char *suffix : {"token", "session", "key", "code"}) {
        if (endsWith(name, length, suffix))
            return true;
    }
    for (const char *word : {"s", "st", "ticket", "password", "passwd", "pwd", "pin", "sign"}) {
        if (equals(name, length, word))
            return true;
    }
    return false;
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

QString maskQueryValues(const QString &in)
{
    const ushort *s = in.utf16();
    const int n = in.size();
    Masker out(in);
    for (int p = 0; p < n; ++p) {
        if (s[p] != '=')
            continue;
        int q = p;
        while (q > 0 && nameLetter(s[q - 1]))
            --q;
        if (q > 0) {
            const ushort before = s[q - 1];
            if (before != '?' && before != '&' && before != ';' && before != ',' && !isSpace(before))
                continue;
        }
        if (!isSecretName(s + q, p - q))
            continue;
        int v = p + 1;
        while (v < n && s[v] != '&' && s[v] != '"' && s[v] != '\'' && s[v] != '<' && s[v] != '>'
               && !isSpace(s[v]))
            ++v;
        out.mask(p + 1, v);
        p = v - 1;
    }
    return out.result();
}

// An optionally escaped quote at i: the index after it, or -1.
int quoteAt(const ushort *s, int n, int i)
{
    if (i < n && s[i] == '"')
        return i + 1;
    if (i + 1 < n && s[i] == '\\' && s[i + 1] == '"')
        return i + 2;
    return -1;
}

QString maskJsonValues(const QString &in)
{
    const ushort *s = in.utf16();
    const int n = in.size();
    Masker out(in);
    for (int j = 0; j < n; ++j) {
        if (s[j] != '"')
            continue;
        int k = j + 1;
        while (k < n && nameLetter(s[k]))
            ++k;
        if (!isSecretName(s + j + 1, k - j - 1))
            continue;
        k = quoteAt(s, n, k);
        if (k < 0)
            continue;
        while (k < n && isSpace(s[k]))
            ++k;
        if (k >= n || s[k] != ':')
            continue;
        ++k;
        while (k < n && isSpace(s[k]))
            ++k;
        const int valueStart = quoteAt(s, n, k);
        if (valueStart < 0)
            continue;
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
            continue;
        out.mask(valueStart, v);
        j = end - 1;
    }
    return out.result();
}

QString maskBearer(const QString &in)
{
    const ushort *s = in.utf16();
    const int n = in.size();
    static const char kWord[] = "bearer";
    Masker out(in);
    for (int i = 0; i + 6 < n; ++i) {
        int w = 0;
        while (w < 6 && (s[i + w] | 0x20) == ushort(kWord[w]))
            ++w;
        if (w < 6)
            continue;
        int k = i + 6;
        if (!isSpace(s[k]))
            continue;
        while (k < n && isSpace(s[k]))
            ++k;
        int v = k;
        while (v < n && !isSpace(s[v]) && s[v] != '"' && s[v] != '\'')
            ++v;
        if (v == k)
            continue;
        out.mask(k, v);
        i = v - 1;
    }
    return out.result();
}

bool mentionsBearer(const QString &message)
{
    return message.contains(QLatin1String("earer"), Qt::CaseInsensitive);
}

// What a message holds that a mask could apply to, learnt in one pass: most records (paths,
// counts, states) hold none of it and are handed back untouched.
struct MaskHints {
    bool query = false;
    bool json = false;
    bool bearer = false;
};

MaskHints hintsOf(const QString &message)
{
    MaskHints hints;
    const ushort *s = message.utf16();
    const int n = message.size();
    for (int i = 0; i < n; ++i) {
        const ushort c = s[i];
        if (c == '=') {
            hints.query = true;
        } else if (c == '"') {
            hints.json = true;
        } else if ((c | 0x20) == 'e' && !hints.bearer && i + 4 < n && (s[i + 1] | 0x20) == 'a'
                   && (s[i + 2] | 0x20) == 'r' && (s[i + 3] | 0x20) == 'e'
                   && (s[i + 4] | 0x20) == 'r') {
            hints.bearer = true;
        }
    }
    return hints;
}

}  // namespace

QString RedactSecrets(const QString &message)
{
    const MaskHints hints = hintsOf(message);
    if (!hints.query && !hints.json && !hints.bearer)
        return message;
    QString out = hints.query ? maskQueryValues(message) : message;
    if (hints.json)
        out = maskJsonValues(out);
    // A mask puts "***" between the text around it, so it never makes the word: only a message
    // that held it is looked at again.
    if (hints.bearer && mentionsBearer(out))
        out = maskBearer(out);
    return out;
}
