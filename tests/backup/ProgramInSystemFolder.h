// A test program that itself lies in a folder the backup refuses as the system's (a checkout under
// /srv, as in a freshly bootstrapped root) meets that refusal before the one for the program's own
// folder, which the rows about that folder expect.
#pragma once

#include "BackupFolderRules.h"

#include <QCoreApplication>

inline bool programInSystemFolder()
{
    const QString beside = BackupFolderRules::keptForm(QCoreApplication::applicationDirPath() + QStringLiteral("-beside"));
    return BackupFolderRules::refusal(beside, {}, [](const QString &) { return false; })
        == QStringLiteral("不支持选择Windows系统文件夹，请修改");
}
