#include "FolderReturnCheck.h"

#include "FolderPresence.h"

void FolderReturnCheck::look(const QStringList &folders, const QStringList &roots)
{
    QStringList back;
    for (int i = 0; i < folders.size(); ++i) {
        if (!FolderPresence::isAvailable(folders.at(i)))
            continue;
        // Noted before the folder is watched and walked again, so a stick taken out once more
        // is not taken for the empty folder it leaves behind.
        if (i < roots.size())
            FolderPresence::note(roots.at(i));
        back << folders.at(i);
    }
    emit looked(back);
}
