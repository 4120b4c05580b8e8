/*
 * Picks the path of a download's temporary file, measuring the name in encoded bytes against
 * NameMaxOf and cutting it only when the plain suffix does not fit.
 */
#include "TemporaryName.h"

#include "LocalName.h"

#include <QCryptographicHash>
#include <QFile>

namespace tessaro::transfers {

namespace {

const char kSuffix[] = ".tempdata";
constexpr int kSuffixBytes = int(sizeof kSuffix) - 1;
constexpr int kDigestChars = 16;

} // namespace

QString TemporaryPathOf(const QString &target)
{
    const int slash = target.lastIndexOf(QLatin1Char('/'));
    const QString folder = slash < 0 ? QString() : target.left(slash + 1);
    const QString name = target.mid(slash + 1);
    const int room = NameMaxOf(folder.isEmpty() ? QStringLiteral(".") : folder);
    if (QFile::encodeName(name).size() + kSuffixBytes <= room)
        return target + QLatin1String(kSuffix);

    const QString digest = QString::fromLatin1(
        QCryptographicHash::hash(QFile::encodeName(target), QCryptographicHash::Sha256).toHex().left(kDigestChars));
    // With a room of 255 this leaves 255 - 9 - 1 - 16 = 229 bytes for the head; the 1 is the "~".
    const int keep = room - kSuffixBytes - 1 - kDigestChars;
    QString head = name;
    while (!head.isEmpty() && QFile::encodeName(head).size() > keep) {
        int cut = head.size() - 1;
        // Cutting between two surrogates would leave half a character, so both units go together.
        if (cut > 0 && head.at(cut).isLowSurrogate() && head.at(cut - 1).isHighSurrogate())
            --cut;
        head.truncate(cut);
    }
    return folder + head + QLatin1Char('~') + digest + QLatin1String(kSuffix);
}

} // namespace tessaro::transfers
