#pragma once

#include <QByteArray>
#include <QJsonValue>

#include <string_view>
#include <vector>

// Reads a JSON text front to back without building a document, for a reader that wants a few
// members of a large reply in one pass (a listing page of hundreds of entries).
//
// It vouches only for text that StrictJson::parse reads the same way: JSON as RFC 8259 writes it,
// no repeated key in any object, no deeper nesting than kMaxDepth, strings of well-formed UTF-8.
// Anything else, including text StrictJson would take (a byte-order mark, an escaped key, a
// non-character, a number Qt's parser reads loosely, an object of many keys), makes the cursor
// fail; the caller then gives the whole text to StrictJson::parse, which accepts or refuses it as
// it always has. So a failure here never decides what a reply means.
//
// The caller walks the text in its order: beginObject() and nextKey() until it answers false,
// reading or skipping the value after each key; beginArray() and nextElement() likewise; finish()
// at the end. A call after a failure fails.
class StrictJsonCursor
{
public:
    // Far below StrictJson's limit: replies read this way are shallow.
    static constexpr int kMaxDepth = 64;
    // Keys of one object, each compared with those before it; an object with more is left to
    // StrictJson, whose check of large objects does not grow with the square of their size.
    static constexpr int kMaxKeys = 64;

    // The text is read in place and must outlive the cursor.
    explicit StrictJsonCursor(const QByteArray &text);
    StrictJsonCursor(QByteArray &&) = delete;

    // The next value is an object (or an array): steps into it.
    bool beginObject();
    bool beginArray();
    // The key of the open object's next member (its text as sent: keys with escapes fail), or
    // false at the object's end, which is then left.
    bool nextKey(std::string_view *key);
    // Whether the open array has another element, which the caller then reads; false at its end,
    // which is then left.
    bool nextElement();
    // What the next value is by its first character: Object, Array, String, Double (a number),
    // Bool, Null; Undefined for anything else (the next read then fails).
    QJsonValue::Type nextType();
    // A string, number, true, false or null, as Qt's parser gives it; false for an object or
    // an array.
    bool readScalar(QJsonValue *value);
    // A string, straight into text: no QJsonValue made around it.
    bool readText(QString *text);
    // Any value, checked as thoroughly as one that is read.
    bool skipValue();
    // Nothing but white space follows the top-level value.
    bool finish();

    bool failed() const { return m_failed; }

private:
    struct Frame
    {
        bool object = false;
        bool first = true;
        size_t keysBase = 0;
    };

    // A key as sent, with its first eight bytes packed into one word: two keys of the same
    // length whose words differ are different keys without comparing their bytes.
    struct Key
    {
        std::string_view text;
        quint64 head = 0;

        bool operator==(const Key &other) const;
    };

    bool fail();
    void skipSpace();
    bool open(char bracket);
    bool readString(QString *text);
    bool scanKey(std::string_view *key);
    bool readNumber(QJsonValue *value);
    // true, false or null: the word, and its value into value when asked.
    bool readLiteral(const char *word, size_t length, const QJsonValue &meaning, QJsonValue *value);

    const char *const m_end;
    const char *m_at;
    bool m_failed = false;
    std::vector<Frame> m_frames;
    // The keys of every open object, innermost last.
    std::vector<Key> m_keys;
};
