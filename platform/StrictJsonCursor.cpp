/*
 * Walks JSON text in place with one position, m_at, that never moves back, and checks each token
 * as it passes. open() pushes a Frame for every object or array entered; nextKey() and
 * nextElement() handle the commas and pop that frame at the closing bracket. All open objects
 * share the one key stack m_keys, each frame remembering where its own keys begin. The read
 * functions take one value and leave m_at just behind it. The first error sets m_failed, which
 * nothing clears.
 */
#include "StrictJsonCursor.h"
#include "HexDigit.h"

#include <array>
#include <cmath>
#include <cstring>

namespace {

bool isDecimalDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Code points whose handling by Qt's parser this reader does not vouch for.
bool isNonCharacterPoint(uint cp)
{
    // The mask drops the lowest bit and the plane, so one test catches the last two points of each
    // plane: 0x1ffff & 0xfffe is 0xfffe.
    return (cp >= 0xfdd0 && cp <= 0xfdef) || (cp & 0xfffe) == 0xfffe;
}

// The length of the well-formed UTF-8 sequence at p (a byte of 0x80 or above), or 0: no overlong
// forms, no surrogates, nothing beyond U+10FFFF, no non-characters.
size_t wellFormedUtf8Length(const unsigned char *p, const unsigned char *end)
{
    const unsigned char b = p[0];
    size_t n = 0;
    uint cp = 0;
    // The second byte's range is narrowed after four lead bytes, which rules out overlong forms
    // (e0 and f0), surrogates (ed) and values past U+10FFFF (f4). Bytes c0, c1 and f5 upwards
    // reach the last branch, as does a stray continuation byte.
    unsigned char low = 0x80, high = 0xbf;
    if (b >= 0xc2 && b <= 0xdf) {
        n = 2;
        cp = b & 0x1f;
    } else if (b >= 0xe0 && b <= 0xef) {
        n = 3;
        cp = b & 0x0f;
        if (b == 0xe0)
            low = 0xa0;
        else if (b == 0xed)
            high = 0x9f;
    } else if (b >= 0xf0 && b <= 0xf4) {
        n = 4;
        cp = b & 0x07;
        if (b == 0xf0)
            low = 0x90;
        else if (b == 0xf4)
            high = 0x8f;
    } else {
        return 0;
    }
    if (size_t(end - p) < n || p[1] < low || p[1] > high)
        return 0;
    // Each continuation byte adds six bits: e2 82 ac gives 0x02, then 0x82, then 0x20ac.
    cp = (cp << 6) | (p[1] & 0x3f);
    for (size_t i = 2; i < n; ++i) {
        if ((p[i] & 0xc0) != 0x80)
            return 0;
        cp = (cp << 6) | (p[i] & 0x3f);
    }
    return isNonCharacterPoint(cp) ? 0 : n;
}

// What a byte is to the string scans: most bytes of a reply are plain ASCII text, told apart from
// the others by one look-up.
enum ByteClass : unsigned char { Plain, Quote, Backslash, Control, High };

constexpr std::array<unsigned char, 256> kByteClasses = [] {
    std::array<unsigned char, 256> classes{};
    for (int c = 0; c < 256; ++c)
        classes[size_t(c)] = c < 0x20 ? Control : c >= 0x80 ? High : c == '"' ? Quote : c == '\\' ? Backslash : Plain;
    return classes;
}();

inline ByteClass classOf(const char *p)
{
    // char may be signed, and a byte such as 0xc3 would then be a negative index without this
    // cast.
    return ByteClass(kByteClasses[static_cast<unsigned char>(*p)]);
}

// The first eight bytes of a key (fewer for a shorter one), one byte after the other.
quint64 headOf(std::string_view key)
{
    quint64 head = 0;
    std::memcpy(&head, key.data(), key.size() < 8 ? key.size() : 8);
    return head;
}

} // namespace

bool StrictJsonCursor::Key::operator==(const Key &other) const
{
    // Equal heads settle keys of up to eight bytes; a longer one is compared from its ninth byte
    // on. The size test also bounds that memcmp().
    return text.size() == other.text.size() && head == other.head
        && (text.size() <= 8 || std::memcmp(text.data() + 8, other.text.data() + 8, text.size() - 8) == 0);
}

StrictJsonCursor::StrictJsonCursor(const QByteArray &text)
    : m_end(text.constData() + text.size()), m_at(text.constData())
{
    // Room for a listing's nesting and the keys of its open objects, taken once.
    m_frames.reserve(8);
    m_keys.reserve(32);
}

bool StrictJsonCursor::fail()
{
    m_failed = true;
    return false;
}

void StrictJsonCursor::skipSpace()
{
    while (m_at < m_end && (*m_at == ' ' || *m_at == '\n' || *m_at == '\r' || *m_at == '\t'))
        ++m_at;
}

bool StrictJsonCursor::open(char bracket)
{
    if (m_failed)
        return false;
    skipSpace();
    // The depth is tested before the push, so 64 levels can be open and the 65th fails.
    if (m_at == m_end || *m_at != bracket || m_frames.size() >= size_t(kMaxDepth))
        return fail();
    ++m_at;
    Frame frame;
    frame.object = bracket == '{';
    // Keys from this index up belong to the new object. With keys a and b of an outer object on
    // the stack the base is 2, so closing the inner object cuts the stack back to 2 and the outer
    // keys stay for later comparisons.
    frame.keysBase = m_keys.size();
    m_frames.push_back(frame);
    return true;
}

bool StrictJsonCursor::beginObject()
{
    return open('{');
}

bool StrictJsonCursor::beginArray()
{
    return open('[');
}

bool StrictJsonCursor::nextKey(std::string_view *key)
{
    if (m_failed || m_frames.empty() || !m_frames.back().object)
        return fail();
    Frame &frame = m_frames.back();
    skipSpace();
    if (m_at == m_end)
        return fail();
    if (*m_at == '}') {
        ++m_at;
        // frame refers into m_frames, so its base is used before the pop.
        m_keys.resize(frame.keysBase);
        m_frames.pop_back();
        return false;
    }
    // A comma is due before every member but the first. After it scanKey() insists on a quote, so
    // a trailing comma as in {"a":1,} fails.
    if (!frame.first) {
        if (*m_at != ',')
            return fail();
        ++m_at;
        skipSpace();
    }
    frame.first = false;
    Key found;
    if (!scanKey(&found.text))
        return false;
    // Keys are compared as sent: with escapes refused and UTF-8 well-formed, equal texts are
    // exactly equal keys.
    if (m_keys.size() - frame.keysBase >= size_t(kMaxKeys))
        return fail();
    found.head = headOf(found.text);
    const Key *const end = m_keys.data() + m_keys.size();
    for (const Key *k = m_keys.data() + frame.keysBase; k != end; ++k) {
        // Most keys differ in their length or first eight bytes: no byte comparison.
        if (*k == found)
            return fail();
    }
    m_keys.push_back(found);
    skipSpace();
    if (m_at == m_end || *m_at != ':')
        return fail();
    // The position now stands behind the colon, where the caller must read or skip exactly one
    // value before asking for the next key.
    ++m_at;
    *key = found.text;
    return true;
}

bool StrictJsonCursor::nextElement()
{
    if (m_failed || m_frames.empty() || m_frames.back().object)
        return fail();
    Frame &frame = m_frames.back();
    skipSpace();
    if (m_at == m_end)
        return fail();
    if (*m_at == ']') {
        ++m_at;
        m_frames.pop_back();
        return false;
    }
    if (!frame.first) {
        if (*m_at != ',')
            return fail();
        // The comma is taken but what follows is not looked at: in [1,] this answers true and the
        // element's read then fails on the bracket. The caller therefore has to read or skip a
        // value after each true.
        ++m_at;
    }
    frame.first = false;
    return true;
}

bool StrictJsonCursor::scanKey(std::string_view *key)
{
    if (m_at == m_end || *m_at != '"')
        return fail();
    const char *start = ++m_at;
    while (m_at < m_end) {
        const ByteClass c = classOf(m_at);
        if (c == Plain) {
            ++m_at;
            continue;
        }
        if (c == Quote) {
            *key = std::string_view(start, size_t(m_at - start));
            ++m_at;
            return true;
        }
        // A backslash ends up here too: an escaped key could equal another one spelt differently,
        // which comparing raw bytes would not notice.
        if (c != High)
            return fail();
        const size_t n = wellFormedUtf8Length(reinterpret_cast<const unsigned char *>(m_at),
                                    reinterpret_cast<const unsigned char *>(m_end));
        if (n == 0)
            return fail();
        m_at += n;
    }
    return fail();
}

// Checks the string at m_at and, when text is given, decodes it; with null it makes the same
// checks and builds nothing. White space must already be skipped. After a failure text may hold
// the part decoded so far.
bool StrictJsonCursor::readString(QString *text)
{
    if (m_at == m_end || *m_at != '"')
        return fail();
    ++m_at;
    const char *run = m_at; // the part since the last escape, still to be appended
    bool escaped = false;
    // Whether a byte beyond ASCII came: text of ASCII alone reads the same as Latin-1, which
    // Qt widens without UTF-8's decoding.
    bool high = false;
    if (text)
        text->clear();
    // Runs are cut at a backslash or a quote, both ASCII, so no multi-byte sequence is split
    // between two conversions. For a\nb the first flush adds a, the escape adds the line feed, and
    // the closing quote flushes b.
    auto flush = [&](const char *upTo) {
        if (text && upTo > run)
            text->append(QString::fromUtf8(run, int(upTo - run)));
    };
    while (m_at < m_end) {
        const ByteClass c = classOf(m_at);
        if (c == Plain) {
            ++m_at;
            continue;
        }
        if (c == Quote) {
            if (text) {
                if (escaped)
                    flush(m_at);
                else if (!high)
                    *text = QString::fromLatin1(run, int(m_at - run));
                else
                    *text = QString::fromUtf8(run, int(m_at - run));
            }
            ++m_at;
            return true;
        }
        if (c == Control)
            return fail();
        if (c == High) {
            const size_t n = wellFormedUtf8Length(reinterpret_cast<const unsigned char *>(m_at),
                                        reinterpret_cast<const unsigned char *>(m_end));
            if (n == 0)
                return fail();
            m_at += n;
            high = true;
            continue;
        }
        flush(m_at);
        escaped = true;
        if (m_end - m_at < 2)
            return fail();
        const char e = m_at[1];
        m_at += 2;
        QChar unit;
        switch (e) {
        case '"': unit = QLatin1Char('"'); break;
        case '\\': unit = QLatin1Char('\\'); break;
        case '/': unit = QLatin1Char('/'); break;
        case 'b': unit = QLatin1Char('\b'); break;
        case 'f': unit = QLatin1Char('\f'); break;
        case 'n': unit = QLatin1Char('\n'); break;
        case 'r': unit = QLatin1Char('\r'); break;
        case 't': unit = QLatin1Char('\t'); break;
        case 'u': {
            auto hex4 = [&](uint *value) {
                if (m_end - m_at < 4)
                    return false;
                // Takes four digits, most significant first: 00e9 becomes 14 * 16 + 9 = 233. The
                // position moves only when all four are good.
                uint v = 0;
                for (int i = 0; i < 4; ++i) {
                    const int h = hexDigitValue(m_at[i]);
                    if (h < 0)
                        return false;
                    v = v * 16 + uint(h);
                }
                m_at += 4;
                *value = v;
                return true;
            };
            uint first = 0;
            if (!hex4(&first) || first == 0 || (first >= 0xdc00 && first <= 0xdfff))
                return fail();
            if (first >= 0xd800 && first <= 0xdbff) {
                uint second = 0;
                if (m_end - m_at < 2 || m_at[0] != '\\' || m_at[1] != 'u')
                    return fail();
                m_at += 2;
                if (!hex4(&second) || second < 0xdc00 || second > 0xdfff)
                    return fail();
                const uint cp = 0x10000 + ((first - 0xd800) << 10) + (second - 0xdc00);
                if (isNonCharacterPoint(cp))
                    return fail();
                if (text) {
                    text->append(QChar(ushort(first)));
                    text->append(QChar(ushort(second)));
                }
                run = m_at;
                continue;
            }
            if (isNonCharacterPoint(first))
                return fail();
            unit = QChar(ushort(first));
            break;
        }
        default:
            return fail();
        }
        if (text)
            text->append(unit);
        run = m_at;
    }
    return fail();
}

bool StrictJsonCursor::readLiteral(const char *word, size_t length, const QJsonValue &meaning,
                                   QJsonValue *value)
{
    // The byte after the word is left to the next call: in truex the x is met where a comma, a
    // closing bracket or the end is expected, and fails there.
    if (size_t(m_end - m_at) < length || std::memcmp(m_at, word, length) != 0)
        return fail();
    m_at += length;
    if (value)
        *value = meaning;
    return true;
}

bool StrictJsonCursor::readNumber(QJsonValue *value)
{
    const char *start = m_at;
    const bool negative = *m_at == '-';
    if (negative)
        ++m_at;
    const char *digits = m_at;
    // The integer part's value, taken while its digits are scanned; used only when it has few
    // enough digits to be exact (unsigned, so that a long one wraps harmlessly).
    quint64 magnitude = 0;
    // A leading zero stands alone: in 012 the number ends after 0 and the next call fails on the
    // 1.
    if (m_at < m_end && *m_at == '0') {
        ++m_at;
    } else if (m_at < m_end && *m_at >= '1' && *m_at <= '9') {
        while (m_at < m_end && isDecimalDigit(*m_at)) {
            magnitude = magnitude * 10 + quint64(*m_at - '0');
            ++m_at;
        }
    } else {
        return fail();
    }
    const size_t intDigits = size_t(m_at - digits);
    bool fraction = false;
    bool fractionZero = true;
    if (m_at < m_end && *m_at == '.') {
        const char *first = ++m_at;
        while (m_at < m_end && isDecimalDigit(*m_at)) {
            fractionZero = fractionZero && *m_at == '0';
            ++m_at;
        }
        if (m_at == first)
            return fail();
        fraction = true;
    }
    bool exponent = false;
    if (m_at < m_end && (*m_at == 'e' || *m_at == 'E')) {
        ++m_at;
        if (m_at < m_end && (*m_at == '+' || *m_at == '-'))
            ++m_at;
        const char *first = m_at;
        while (m_at < m_end && isDecimalDigit(*m_at))
            ++m_at;
        if (m_at == first)
            return fail();
        exponent = true;
    }
    // A number never ends a document this reader takes.
    if (m_at == m_end)
        return fail();
    // The common forms without a detour through text conversion: an integer of up to 15 digits
    // (Qt's parser keeps it as an integer) and one written with a zero fraction, as "12.0"
    // (Qt's parser makes it a double, which holds it exactly).
    if (!exponent && (!fraction || fractionZero) && intDigits <= 15) {
        const qint64 n = qint64(magnitude);
        if (!fraction) {
            if (value)
                *value = QJsonValue(negative ? -n : n);
        } else if (value) {
            const double d = double(n);
            *value = QJsonValue(negative ? -d : d);
        }
        return true;
    }
    // Every other form as Qt's parser reads it.
    const QByteArray number = QByteArray::fromRawData(start, int(m_at - start));
    if (!exponent && fractionZero) {
        bool ok = false;
        const qlonglong n = number.toLongLong(&ok);
        // A QJsonValue made from an integer beyond 2^53 loses digits that Qt's parser keeps.
        constexpr qlonglong exact = qlonglong(1) << 53;
        if (ok && (n > exact || n < -exact))
            return fail();
        if (ok) {
            if (value)
                *value = QJsonValue(qint64(n));
            return true;
        }
    }
    bool ok = false;
    const double d = number.toDouble(&ok);
    if (!ok || !std::isfinite(d))
        return fail();
    if (value)
        *value = QJsonValue(d);
    return true;
}

QJsonValue::Type StrictJsonCursor::nextType()
{
    // Looking ahead moves only past white space and does not set m_failed. One character decides,
    // so Bool or Double promises no valid value; the read that follows checks it.
    if (m_failed)
        return QJsonValue::Undefined;
    skipSpace();
    if (m_at == m_end)
        return QJsonValue::Undefined;
    switch (*m_at) {
    case '{': return QJsonValue::Object;
    case '[': return QJsonValue::Array;
    case '"': return QJsonValue::String;
    case 't':
    case 'f': return QJsonValue::Bool;
    case 'n': return QJsonValue::Null;
    default: return *m_at == '-' || isDecimalDigit(*m_at) ? QJsonValue::Double : QJsonValue::Undefined;
    }
}

bool StrictJsonCursor::readScalar(QJsonValue *value)
{
    if (m_failed)
        return false;
    skipSpace();
    if (m_at == m_end)
        return fail();
    switch (*m_at) {
    case '"': {
        QString text;
        if (!readString(value ? &text : nullptr))
            return false;
        if (value)
            *value = QJsonValue(text);
        return true;
    }
    case 't':
        return readLiteral("true", 4, QJsonValue(true), value);
    case 'f':
        return readLiteral("false", 5, QJsonValue(false), value);
    case 'n':
        return readLiteral("null", 4, QJsonValue(QJsonValue::Null), value);
    default:
        if (*m_at == '-' || isDecimalDigit(*m_at))
            return readNumber(value);
        // An object or array here fails the whole cursor, so a caller unsure of the type asks
        // nextType() first.
        return fail();
    }
}

bool StrictJsonCursor::readText(QString *text)
{
    if (m_failed)
        return false;
    skipSpace();
    return readString(text);
}

// Calls itself for each member or element; open() refuses the 65th level, which bounds the
// recursion.
bool StrictJsonCursor::skipValue()
{
    if (m_failed)
        return false;
    skipSpace();
    if (m_at == m_end)
        return fail();
    if (*m_at == '{') {
        if (!beginObject())
            return false;
        std::string_view key;
        while (nextKey(&key)) {
            if (!skipValue())
                return false;
        }
        // The loop ends the same way at the closing brace and on a failure; m_failed tells them
        // apart.
        return !m_failed;
    }
    if (*m_at == '[') {
        if (!beginArray())
            return false;
        while (nextElement()) {
            if (!skipValue())
                return false;
        }
        return !m_failed;
    }
    return readScalar(nullptr);
}

bool StrictJsonCursor::finish()
{
    if (m_failed || !m_frames.empty())
        return fail();
    skipSpace();
    return m_at == m_end || fail();
}
