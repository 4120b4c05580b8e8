#pragma once

#include <QRegularExpression>
#include <QString>

// The checks the file actions make on names typed by the user before anything is sent to the box,
// and the paths they build from them.
class FileNameRules
{
public:
    // Box paths stay below 250 characters: the room left for a name in the shown folder.
    static constexpr int kPathLimit = 250;
    static int pathRoom(const QString &currentPath);

    // A rename editor's text (filled with the name as shown, marks and all) made to stand for a
    // name of at most room characters: characters just before *cursor go first, then the last
    // ones, and *cursor moves with what went. text itself when its name fits. The room counts
    // the name's characters, not the marks' ones.
    static QString fitEditorText(const QString &original, const QString &text, int room, int *cursor);

    // What a new folder's name may hold: none of \ / : * ? " < > |.
    static QRegularExpression folderNamePattern();
    // Leading blanks go, trailing ones stay.
    static QString dropLeadingSpaces(const QString &name);
    // The new folder's box path in the "/" form: backup\abc and x give backup/abc/x.
    static QString newFolderPath(const QString &currentPath, const QString &name);

    // A name that would act as a path on the box: a separator ("/" or the box's "\\"), one of
    // : * ? " < > |, or one of the names "." and "..".
    static bool isRefusedName(const QString &name);
    // Whether renaming a file asks before its suffix changes (compared without case). Folders and
    // names whose only dot leads (".hidden") never ask.
    static bool asksSuffixQuestion(const QString &oldName, const QString &newName, bool isDir);

    // A folder directly under the safebox root ("safebox/<uuid>/"), whose opening needs the PIN.
    static bool isSafeboxClientFolder(const QString &path);

    // The local path a download writes: the chosen folder and the item's name as one local path
    // component (never a way out of the folder).
    static QString downloadTarget(const QString &folder, const QString &boxName);
};
