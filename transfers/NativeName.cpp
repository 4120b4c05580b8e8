#include "NativeName.h"

#include "NativeListing.h"

#include <QFile>
#include <QStringList>

namespace tessaro::transfers {

namespace {

bool isAsciiName(const QByteArray &bytes)
{
    for (const char c : bytes)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

// Whether the folder lists a name that is not faithful and reads as text.
bool listsLookAlikeOf(const QByteArray &nativeFolder, const QString &text)
{
    NativeListing dir(nativeFolder.isEmpty() ? QByteArray("/") : nativeFolder);
    QByteArray native;
    while (dir.next(native)) {
        if (isAsciiName(native))
            continue;
        const QString listed = NativeName::textOf(native);
        if (listed == text && !NativeName::isFaithful(native, listed))
            return true;
    }
    return false;
}

} // namespace

QString NativeName::textOf(const QByteArray &native)
{
    return QFile::decodeName(native);
}

bool NativeName::isFaithful(const QByteArray &native, const QString &text)
{
    // Most names are ASCII, the same in every encoding a file system is read with.
    if (isAsciiName(native))
        return native.size() == text.size();
    return text.toUtf8() == native && QFile::encodeName(text) == native;
}

bool NativeName::mayStandForAnother(const QString &path)
{
    if (!path.contains(QChar::ReplacementCharacter))
        return false;
    const QStringList parts = path.split(QLatin1Char('/'));
    QString folder;
    for (int i = 0; i < parts.size(); ++i) {
        const QString &part = parts.at(i);
        if (i > 0 && part.contains(QChar::ReplacementCharacter)
            && listsLookAlikeOf(QFile::encodeName(folder), part))
            return true;
        folder += (i > 0 ? QStringLiteral("/") : QString()) + part;
    }
    return false;
}

QString NativeName::failureText()
{
    return QStringLiteral("文件名不是有效的UTF-8编码");
}

} // namespace tessaro::transfers
