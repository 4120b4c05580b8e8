/*
 * Refuses JSON with repeated keys or too deep nesting before Qt's parser builds a document from
 * it. Both entry points run a new KeyScanner over the text, which keeps one Frame per open bracket
 * and compares the keys of each object; parse() goes on to Qt only after a clean scan. Keys are
 * held as views into the text or into m_decoded, so the text must stay unchanged while the scan
 * runs.
 */
#include "StrictJson.h"
#include "HexDigit.h"

#include <QJsonParseError>

#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace {

// Keys of small objects are compared one by one; larger objects get a hash set. A listing's
// entries (a dozen keys each, hundreds of them a page) stay below the line: for them a set's
// allocations cost several times the comparisons.
constexpr size_t kLinearKeys = 32;

struct Frame
{
    bool object = false;
    // Set by '{' and by a comma in an object, cleared by the key itself, so a string value after
    // the colon is not taken for a key.
    bool expectKey = false;
    size_t keysBase = 0;   // this object's keys in the shared list, while it has no set
    size_t keyCount = 0;
    std::unique_ptr<std::unordered_set<std::string_view>> set;
};

// A key with escapes in the form Qt compares keys: its characters, as UTF-8.
std::string decodeKey(const char *p, size_t n)
{
    QString key;
    size_t runStart = 0;
    size_t i = 0;
    auto flushRun = [&](size_t end) {
        if (end > runStart)
            key += QString::fromUtf8(p + runStart, int(end - runStart));
    };
    while (i < n) {
        if (p[i] != '\\' || i + 1 >= n) {
            ++i;
            continue;
        }
        flushRun(i);
        const char e = p[i + 1];
        i += 2;
        switch (e) {
        case 'b': key += QChar('\b'); break;
        case 'f': key += QChar('\f'); break;
        case 'n': key += QChar('\n'); break;
        case 'r': key += QChar('\r'); break;
        case 't': key += QChar('\t'); break;
        case 'u': {
            int value = 0;
            int digits = 0;
            while (digits < 4 && i < n && hexDigitValue(p[i]) >= 0) {
                value = value * 16 + hexDigitValue(p[i]);
                ++i;
                ++digits;
            }
            key += QChar(ushort(value));
            break;
        }
        // A quote, a backslash and a slash stand for themselves.
        default: key += QLatin1Char(e); break;
        }
        runStart = i;
    }
    flushRun(n);
    const QByteArray utf8 = key.toUtf8();
    return std::string(utf8.constData(), size_t(utf8.size()));
}

// One pass over the text that follows objects, arrays and strings closely enough to find every
// key of a well-formed document; on text that is not JSON it stops early or finds nonsense, and
// Qt's parser refuses such text anyway.
class KeyScanner
{
public:
    enum class Result { Clean, Repeated, TooDeep, Malformed };

    Result scan(const QByteArray &text)
    {
        const char *p = text.constData();
        const size_t n = size_t(text.size());
        for (size_t i = 0; i < n; ++i) {
            const char c = p[i];
            switch (c) {
            case '{':
            case '[':
                // Checked before the push, so the stack holds at most kMaxDepth frames.
                if (m_stack.size() >= size_t(StrictJson::kMaxDepth))
                    return Result::TooDeep;
                m_stack.emplace_back();
                m_stack.back().object = c == '{';
                m_stack.back().expectKey = c == '{';
                // Keys of an inner object lie above those of the outer one. In {"a":{"b":1},"c":2}
                // the inner base is 1; its closing brace cuts the list back to "a", and "c" is
                // compared with that alone.
                m_stack.back().keysBase = m_keys.size();
                break;
            case '}':
            case ']':
                if (m_stack.empty() || m_stack.back().object != (c == '}'))
                    return Result::Malformed;
                m_keys.resize(m_stack.back().keysBase);
                m_stack.pop_back();
                break;
            case ',':
                if (!m_stack.empty() && m_stack.back().object)
                    m_stack.back().expectKey = true;
                break;
            case '"': {
                size_t j = i + 1;
                bool escaped = false;
                for (;;) {
                    const void *q = std::memchr(p + j, '"', n - j);
                    if (q == nullptr)
                        return Result::Malformed;
                    const size_t quote = size_t(static_cast<const char *>(q) - p);
                    // A quote behind an odd number of backslashes belongs to the string.
                    size_t backslashes = 0;
                    // Two backslashes before the quote are an escaped backslash, and the string
                    // ends there; with one, the quote is escaped and the search goes on behind it.
                    while (quote - backslashes > j && p[quote - backslashes - 1] == '\\')
                        ++backslashes;
                    if (backslashes > 0 || std::memchr(p + j, '\\', quote - j) != nullptr)
                        escaped = true;
                    j = quote;
                    if (backslashes % 2 == 0)
                        break;
                    ++j;
                }
                if (!m_stack.empty() && m_stack.back().object && m_stack.back().expectKey) {
                    m_stack.back().expectKey = false;
                    std::string_view key(p + i + 1, j - i - 1);
                    if (escaped) {
                        m_decoded.push_back(decodeKey(key.data(), key.size()));
                        key = m_decoded.back();
                    }
                    if (!addKey(m_stack.back(), key)) {
                        m_repeated = QByteArray(key.data(), int(key.size()));
                        return Result::Repeated;
                    }
                }
                // Continues behind the closing quote, so brackets and commas inside strings do not
                // count as structure.
                i = j;
                break;
            }
            default:
                break;
            }
        }
        // Brackets may still be open here; Qt's parser reports that.
        return Result::Clean;
    }

    QByteArray repeated() const { return m_repeated; }

private:
    // Returns false when the object already has the key. The linear search may run to the end of
    // m_keys because inner objects have removed theirs by then.
    bool addKey(Frame &frame, std::string_view key)
    {
        if (frame.set) {
            return frame.set->insert(key).second;
        }
        for (size_t k = frame.keysBase; k < m_keys.size(); ++k) {
            if (m_keys[k] == key)
                return false;
        }
        // The 33rd key moves the object to a set: the 32 listed keys are copied into it before the
        // list is cut back to keysBase. From then on the first branch handles the object and
        // keyCount stays as it is.
        if (frame.keyCount + 1 > kLinearKeys) {
            frame.set = std::make_unique<std::unordered_set<std::string_view>>(
                m_keys.begin() + long(frame.keysBase), m_keys.end());
            m_keys.resize(frame.keysBase);
            frame.set->insert(key);
        } else {
            m_keys.push_back(key);
        }
        ++frame.keyCount;
        return true;
    }

    std::vector<Frame> m_stack;
    std::vector<std::string_view> m_keys;
    // A deque leaves its elements in place as it grows. A vector would move the strings, and views
    // of short ones, whose characters lie inside the string object, would dangle.
    std::deque<std::string> m_decoded;   // stable storage for decoded keys
    QByteArray m_repeated;
};

} // namespace

QByteArray StrictJson::firstRepeatedKey(const QByteArray &text, bool *tooDeep)
{
    KeyScanner scanner;
    const KeyScanner::Result result = scanner.scan(text);
    if (tooDeep)
        *tooDeep = result == KeyScanner::Result::TooDeep;
    // Malformed text gives an empty result as well, so an empty result does not prove the text is
    // JSON.
    return result == KeyScanner::Result::Repeated ? scanner.repeated() : QByteArray();
}

QJsonDocument StrictJson::parse(const QByteArray &text, QString *error)
{
    KeyScanner scanner;
    switch (scanner.scan(text)) {
    case KeyScanner::Result::Repeated:
        if (error)
            *error = QStringLiteral("repeated key \"%1\"").arg(QString::fromUtf8(scanner.repeated().left(64)));
        return QJsonDocument();
    case KeyScanner::Result::TooDeep:
        if (error)
            *error = QStringLiteral("nested deeper than %1 levels").arg(kMaxDepth);
        return QJsonDocument();
    case KeyScanner::Result::Malformed:
        if (error)
            *error = QStringLiteral("not JSON");
        return QJsonDocument();
    case KeyScanner::Result::Clean:
        break;
    }
    QJsonParseError parseError{};
    // Qt accepts repeated keys without an error, so the scan above is the only check for them.
    QJsonDocument document = QJsonDocument::fromJson(text, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        if (error)
            *error = parseError.errorString();
        return QJsonDocument();
    }
    if (error)
        error->clear();
    return document;
}
