#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QString>

// The one way this program reads JSON that comes from a peer or from disk.
//
// It refuses a document in which any object holds the same key twice, before Qt's parser sees it:
// Qt 5.15's parser keeps memory it never gives back for every repeated key whose value is an
// object, so a hostile reply could grow the program without bound. It also refuses nesting deeper
// than Qt's own limit early. Everything else is Qt's parser as it is.
class StrictJson
{
public:
    // Qt's nesting limit; deeper documents are refused without being parsed.
    static constexpr int kMaxDepth = 1024;

    // The document, or a null document (isNull()) when the text is not JSON, holds a repeated key
    // or nests too deep; error, when given, then says why (for logs, never shown).
    static QJsonDocument parse(const QByteArray &text, QString *error = nullptr);

    // The first repeated key in any object of text, scanned without building the document; an
    // empty result when there is none. Exposed for tests of the scanner itself.
    static QByteArray firstRepeatedKey(const QByteArray &text, bool *tooDeep = nullptr);
};
