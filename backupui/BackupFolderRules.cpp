#include "BackupFolderRules.h"

#include "ClientFolders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace {

const QStringList kSystemFolders = {
    QStringLiteral("/bin"), QStringLiteral("/boot"), QStringLiteral("/dev"), QStringLiteral("/etc"),
    QStringLiteral("/lib"), QStringLiteral("/lib32"), QStringLiteral("/lib64"), QStringLiteral("/libx32"),
    QStringLiteral("/proc"), QStringLiteral("/root"), QStringLiteral("/run"), QStringLiteral("/sbin"),
    QStringLiteral("/srv"), QStringLiteral("/sys"), QStringLiteral("/usr"), QStringLiteral("/var")};

QString withSlash(QString path)
{
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    return path;
}

// Whether folder (ending in "/") is inside parent or is parent itself.
bool within(const QString &folder, const QString &parent)
{
    return !parent.isEmpty() && folder.startsWith(withSlash(parent));
}

}  // namespace

QString BackupFolderRules::keptForm(const QString &folder)
{
    return withSlash(QDir::fromNativeSeparators(folder));
}

QString BackupFolderRules::refusal(const QString &folder, const QStringList &chosenFolders,
                                   const RemovableProbe &removable)
{
    const QString tempPath = QDir::fromNativeSeparators(QDir::tempPath());
    const int firstSlash = tempPath.indexOf(QLatin1Char('/'));
    const QString systemRoot = firstSlash < 0 ? QStringLiteral("/") : tempPath.left(firstSlash + 1);
    if (folder.compare(systemRoot, Qt::CaseInsensitive) == 0)
        return QStringLiteral("不允许选择系统盘，请重新选择");
    if (folder.count(QLatin1Char('/')) == 1)
        return QStringLiteral("不允许选择根目录，请重新选择");
    for (const QString &path : chosenFolders) {
        if (path == folder)
            return QStringLiteral("存在相同目录，请重新选择");
        if (folder.startsWith(path))
            return QStringLiteral("当前选择目录已经是备份子目录，请重新选择");
        if (path.startsWith(folder))
            return QStringLiteral("已存在当前目录的子目录，请重新选择");
    }
    if (removable(folder))
        return QStringLiteral("不能选择移动设备上传");

    // The rules below also look at where a symbolic link leads, since the passes walk the
    // folder the link points to.
    QStringList forms{folder};
    const QString real = QFileInfo(folder).canonicalFilePath();
    if (!real.isEmpty() && withSlash(real) != folder)
        forms << withSlash(real);
    for (const QString &form : qAsConst(forms)) {
        for (const QString &system : kSystemFolders) {
            if (within(form, system))
                return QStringLiteral("不支持选择Windows系统文件夹，请修改");
        }
    }
    // The installation folder, or one inside it; and the client's own base folder (settings,
    // records and logs), which a backup would upload again every time it changes. A parent of
    // the base folder stays allowed: the passes leave the base folder out.
    const QString install = QDir::fromNativeSeparators(QCoreApplication::applicationDirPath());
    const QString base = QFileInfo(ClientFolders::basePath()).canonicalFilePath();
    const QString baseAsGiven = QDir::cleanPath(ClientFolders::basePath());
    for (const QString &form : qAsConst(forms)) {
        if (within(form, install) || within(form, base) || within(form, baseAsGiven))
            return QStringLiteral("选择的文件夹包含程序安装的目录，请修改");
    }
    return QString();
}
