/*
 * Pure string work on names and paths: nothing here keeps state or talks to the box. While a name
 * is being edited, FileView passes pathRoom of the shown folder to fitEditorText at every text
 * change, so the text is cut as it grows. The other methods judge or build from a finished name or
 * path and can be called in any order.
 */
#include "FileNameRules.h"

#include "LocalName.h"
#include "PlainText.h"

int FileNameRules::pathRoom(const QString &currentPath)
{
    // Turns negative once the path is longer than 250 characters; fitEditorText takes that as 0.
    return kPathLimit - currentPath.size();
}

QString FileNameRules::fitEditorText(const QString &original, const QString &text, int room, int *cursor)
{
    room = qMax(0, room);
    QString fitted = text;
    *cursor = qBound(0, *cursor, fitted.size());
    // Cutting into a mark leaves its letters as typed text, so the name is measured again after
    // every cut; each cut shortens the text, so this ends.
    for (int excess = PlainText::fromShown(original, fitted).size() - room; excess > 0 && !fitted.isEmpty();
         excess = PlainText::fromShown(original, fitted).size() - room) {
        // With room 10, a plain 12-character name and the cursor at 5, excess is 2: characters 3
        // and 4 go and the cursor lands at 3. With the cursor at 1, one character goes before it
        // and the next round takes the last one.
        const int from = qMax(0, *cursor - excess);
        if (from < *cursor) {
            fitted.remove(from, *cursor - from);
            *cursor = from;
        } else {
            fitted.truncate(qMax(0, fitted.size() - excess));
            *cursor = qMin(*cursor, fitted.size());
        }
    }
    return fitted;
}

QRegularExpression FileNameRules::folderNamePattern()
{
    return QRegularExpression(QStringLiteral("[^\\\\/:*?\"<>|]*"));
}

QString FileNameRules::dropLeadingSpaces(const QString &name)
{
    int first = 0;
    while (first < name.size() && name.at(first) == QLatin1Char(' '))
        ++first;
    return name.mid(first);
}

QString FileNameRules::newFolderPath(const QString &currentPath, const QString &name)
{
    QString folder = currentPath;
    folder.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder + name;
}

bool FileNameRules::isRefusedName(const QString &name)
{
    static const QString refused = QStringLiteral("\\/:*?\"<>|");
    for (const QChar c : name)
        if (refused.contains(c))
            return true;
    // An empty name is not refused here; a caller that needs one has to test for it.
    return name == QLatin1String(".") || name == QLatin1String("..");
}

bool FileNameRules::asksSuffixQuestion(const QString &oldName, const QString &newName, bool isDir)
{
    if (isDir)
        return false;
    const int oldDot = oldName.lastIndexOf(QLatin1Char('.'));
    if (oldDot <= 0)
        return false;
    const QString oldSuffix = oldName.mid(oldDot + 1).toLower();
    if (oldSuffix.isEmpty())
        return false;
    const int newDot = newName.lastIndexOf(QLatin1Char('.'));
    // A new name without a dot counts as its own suffix, so a.txt renamed to b asks, while b.TXT
    // does not.
    const QString newSuffix = (newDot < 0 ? newName : newName.mid(newDot + 1)).toLower();
    return oldSuffix != newSuffix;
}

bool FileNameRules::isSafeboxClientFolder(const QString &path)
{
    // safebox/u1/ has two parts and matches; safebox/ and safebox/u1/x do not.
    return path.startsWith(QLatin1String("safebox"))
           && path.split(QLatin1Char('/'), Qt::SkipEmptyParts).size() == 2;
}

QString FileNameRules::downloadTarget(const QString &folder, const QString &boxName)
{
    QString target = folder;
    if (!target.endsWith(QLatin1Char('/')))
        target += QLatin1Char('/');
    return target + tessaro::transfers::LocalNameOf(boxName, tessaro::transfers::NameMaxOf(target));
}
