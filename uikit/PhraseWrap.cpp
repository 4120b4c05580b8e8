/*
 * Splits the text into phrases and fills lines greedily, using WrapLines both to measure and to
 * break.
 */
#include "PhraseWrap.h"

#include "CommonUtils.h"

#include <QRegularExpression>

QStringList WrapPhrases(const QString &input, const QFont &font, int width)
{
    // The lookbehind matches an empty position after the mark, so splitting there leaves the mark
    // on its phrase.
    static const QRegularExpression phraseEnd(QStringLiteral("(?<=[，、。；：！？])"));
    const QStringList phrases = input.trimmed().split(phraseEnd, Qt::SkipEmptyParts);
    auto fits = [&](const QString &text) { return WrapLines(text, font, width, -1).size() == 1; };
    QStringList lines;
    for (const QString &phrase : phrases) {
        if (!lines.isEmpty() && fits(lines.last() + phrase)) {
            lines.last() += phrase;
        } else if (fits(phrase)) {
            lines.append(phrase);
        } else {
            // Wider than a line: it goes on from where the last line ends.
            const QString start = lines.isEmpty() ? QString() : lines.takeLast();
            lines += WrapLines(start + phrase, font, width, -1);
        }
    }
    // Blank input yields one empty line, so callers can rely on a first element.
    if (lines.isEmpty())
        lines.append(QString());
    return lines;
}
