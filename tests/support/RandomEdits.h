#pragma once

#include <QByteArray>
#include <QRandomGenerator>

// A text a few random one-byte edits away from base: 1 to maxEdits edits, each replacing,
// inserting or removing one byte at a random place, the new bytes drawn from alphabet. The
// readers' differential tests feed these to two readers and compare what both accept.
inline QByteArray randomlyEdited(const QByteArray &base, const QByteArray &alphabet,
                                 QRandomGenerator &random, int maxEdits)
{
    QByteArray text = base;
    const int edits = 1 + int(random.bounded(maxEdits));
    for (int e = 0; e < edits; ++e) {
        const int at = int(random.bounded(text.size()));
        const char c = alphabet.at(int(random.bounded(alphabet.size())));
        switch (random.bounded(3)) {
        case 0: text[at] = c; break;
        case 1: text.insert(at, c); break;
        default: text.remove(at, 1); break;
        }
    }
    return text;
}
