/*
 * Decides whether a folder is an install of this program and removes what its marker lists.
 * remove() starts with verify(), which checks the path, the owner and the marker before it hands
 * over the file list; a refusal leaves the folder untouched. Deletion then works from one open
 * descriptor of the install folder and walks each relative path step by step without following
 * links. Files go first, then emptied folders, then the marker, then the folder itself.
 */
#include "InstallFolder.h"

#include "UniqueFd.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <json/json.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// 1 MiB (1048576 bytes). The limit bounds the memory used and keeps the size within the int that
// QByteArray takes.
constexpr qint64 kMaxMarkerBytes = 1 << 20;

// Written without a trailing slash, because isInsideOrEqual() adds it. Folders not named here,
// such as /opt, remain possible install places.
const char *const kSystemFolders[] = {
    "/bin", "/boot", "/dev", "/etc", "/lib", "/lib32", "/lib64", "/libx32", "/proc",
    "/root", "/run", "/sbin", "/srv", "/sys", "/usr", "/var",
};

QString errnoText(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

// The added slash keeps the match to whole names: "/usr/local" is inside "/usr", "/usr2" is not. A
// folder of "/" would become "//" and match nothing below it, so forbiddenReason() handles the
// root on its own.
bool isInsideOrEqual(const QString &path, const QString &folder)
{
    return path == folder || path.startsWith(folder + QLatin1Char('/'));
}

// A listed file: relative, clean, without "." or ".." steps, not the marker.
bool isCleanRelative(const QString &file)
{
    if (file.isEmpty() || file.startsWith(QLatin1Char('/')) || file.contains(QChar(0)))
        return false;
    // Refuses any spelling that cleaning would change, such as "a//b", "a/./b" or "a/".
    if (QDir::cleanPath(file) != file)
        return false;
    const QStringList parts = file.split(QLatin1Char('/'));
    // Cleaning leaves leading ".." steps alone, so "../x" passes the test above and is caught
    // here.
    for (const QString &part : parts) {
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
    }
    // The marker may not list itself, since remove() must delete it last.
    return file != InstallFolder::markerName();
}

// Opens the folder that holds relative path rel below rootFd, one step at a time and never
// through a link; *last receives the final name and *error the errno of a failed step.
UniqueFd openParent(int rootFd, const QString &rel, QByteArray *last, int *error)
{
    const QStringList parts = rel.split(QLatin1Char('/'));
    // A duplicate is used so that the result can be closed by its owner while rootFd stays open. A
    // name without a slash skips the loop and gets this duplicate of the root.
    UniqueFd current(::fcntl(rootFd, F_DUPFD_CLOEXEC, 0));
    *error = current.valid() ? 0 : errno;
    // Stops before the final name: for "share/app/a.png" it opens "share", then "app", and leaves
    // "a.png" to the caller.
    for (int i = 0; current.valid() && i + 1 < parts.size(); ++i) {
        const QByteArray step = QFile::encodeName(parts.at(i));
        UniqueFd next(::openat(current.get(), step.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        *error = next.valid() ? 0 : errno;
        // The error is saved before this move, because closing the previous descriptor could
        // change errno.
        current = std::move(next);
    }
    *last = QFile::encodeName(parts.last());
    return current;
}

bool readMarker(const QString &installDir, QByteArray *text, QString *reason)
{
    const QByteArray path = QFile::encodeName(installDir + QLatin1Char('/') + InstallFolder::markerName());
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0) {
        *reason = QStringLiteral("no install marker: %1").arg(errnoText(errno));
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        *reason = QStringLiteral("the install marker is not a regular file");
        return false;
    }
    if (st.st_uid != ::geteuid()) {
        *reason = QStringLiteral("the install marker belongs to uid %1").arg(st.st_uid);
        return false;
    }
    // O_NONBLOCK keeps the open from hanging if a FIFO has taken the place of the file since
    // lstat().
    UniqueFd fd(::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat opened {};
    // The same inode and device prove that the opened file is the one whose type and owner were
    // checked above.
    if (!fd.valid() || ::fstat(fd.get(), &opened) != 0 || opened.st_ino != st.st_ino || opened.st_dev != st.st_dev
        || !S_ISREG(opened.st_mode)) {
        *reason = QStringLiteral("the install marker changed while it was read");
        return false;
    }
    if (opened.st_size > kMaxMarkerBytes) {
        *reason = QStringLiteral("the install marker is too large");
        return false;
    }
    text->resize(int(opened.st_size));
    qint64 got = 0;
    // A read may return less than asked, so it goes on until the size is reached, the file ends or
    // a read fails.
    while (got < opened.st_size) {
        const ssize_t n = ::read(fd.get(), text->data() + got, size_t(opened.st_size - got));
        if (n <= 0)
            break;
        got += n;
    }
    text->truncate(int(got));
    return true;
}

}  // namespace

QString InstallFolder::markerName()
{
    return QStringLiteral(".tessaro-install");
}

QString InstallFolder::fromProgramFolder(const QString &programFolder)
{
    // Without this, an empty name would turn into "/..", which resolves to the root.
    if (programFolder.isEmpty())
        return QString();
    return QFileInfo(programFolder + QStringLiteral("/..")).canonicalFilePath();
}

QString InstallFolder::forbiddenReason(const QString &path)
{
    if (path.isEmpty() || path == QLatin1String("/"))
        return QStringLiteral("the root folder");
    // The home folder is tested as configured and with links resolved, as it may itself be a link.
    // The arguments ask whether home lies inside path: "/home" is refused, while "/home/user/app"
    // is not.
    for (const QString &home : {QDir::homePath(), QFileInfo(QDir::homePath()).canonicalFilePath()}) {
        if (!home.isEmpty() && isInsideOrEqual(QDir::cleanPath(home), path))
            return QStringLiteral("the home folder or a folder above it");
    }
    for (const char *system : kSystemFolders) {
        if (isInsideOrEqual(path, QLatin1String(system)))
            return QStringLiteral("a system folder");
    }
    return QString();
}

bool InstallFolder::verify(const QString &installDir, QStringList *files, QString *reason)
{
    QString why;
    if (!reason)
        reason = &why;
    if (installDir.isEmpty() || !QDir::isAbsolutePath(installDir)) {
        *reason = QStringLiteral("no install folder");
        return false;
    }
    const QString clean = QDir::cleanPath(installDir);
    const QString canonical = QFileInfo(clean).canonicalFilePath();
    // A missing folder has an empty canonical path and is refused here as well.
    if (canonical != clean) {
        *reason = QStringLiteral("the install folder is reached through a symbolic link");
        return false;
    }
    const QString forbidden = forbiddenReason(canonical);
    if (!forbidden.isEmpty()) {
        *reason = QStringLiteral("refusing %1").arg(forbidden);
        return false;
    }
    struct stat st {};
    const QByteArray native = QFile::encodeName(canonical);
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        *reason = QStringLiteral("the install folder is not a folder");
        return false;
    }
    if (st.st_uid != ::geteuid()) {
        *reason = QStringLiteral("the install folder belongs to uid %1").arg(st.st_uid);
        return false;
    }

    QByteArray text;
    if (!readMarker(canonical, &text, reason))
        return false;
    // Strict mode refuses comments, duplicate keys and text after the document.
    Json::CharReaderBuilder builder;
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    // isObject() is tested before the members are looked up, since a lookup by name is invalid on
    // an array or a string. A missing member reads as null and fails its type test.
    if (!reader->parse(text.constData(), text.constData() + text.size(), &root, &errors) || !root.isObject()
        || !root["prefix"].isString() || !root["files"].isArray()) {
        *reason = QStringLiteral("the install marker is malformed");
        return false;
    }
    const QString prefix = QString::fromStdString(root["prefix"].asString());
    // Ties the marker to its place: a folder installed as /opt/app and copied to /opt/copy still
    // names /opt/app, so the copy is refused.
    if (QDir::cleanPath(prefix) != canonical || QFileInfo(prefix).canonicalFilePath() != canonical) {
        *reason = QStringLiteral("the install marker names another folder: %1").arg(prefix);
        return false;
    }
    QStringList listed;
    for (const Json::Value &entry : root["files"]) {
        // An entry that is not a string becomes an empty name, which isCleanRelative() refuses.
        // One bad entry refuses the whole marker.
        const QString file = entry.isString() ? QString::fromStdString(entry.asString()) : QString();
        if (!isCleanRelative(file)) {
            *reason = QStringLiteral("the install marker lists an unusable path");
            return false;
        }
        listed.append(file);
    }
    // Written only after every entry has passed, so a refusal leaves the caller's list unchanged.
    if (files)
        *files = listed;
    return true;
}

InstallFolder::Removal InstallFolder::remove(const QString &installDir)
{
    Removal out;
    QStringList files;
    if (!verify(installDir, &files, &out.reason)) {
        out.refused = true;
        return out;
    }
    const QString root = QDir::cleanPath(installDir);
    const QByteArray nativeRoot = QFile::encodeName(root);
    // From here on deletions are relative to this descriptor, so renaming or replacing the path
    // does not redirect them. The owner is checked again on what was actually opened.
    UniqueFd rootFd(::open(nativeRoot.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!rootFd.valid() || ::fstat(rootFd.get(), &st) != 0 || st.st_uid != ::geteuid()) {
        out.refused = true;
        out.reason = QStringLiteral("the install folder changed while it was checked");
        return out;
    }

    bool allGone = true;
    std::set<QString> folders;
    for (const QString &file : qAsConst(files)) {
        // Collects every folder above the file: "share/app/a.png" adds "share/app" and "share".
        // This happens even if the file is already gone, so a repeated run still clears the
        // folders.
        for (int slash = file.lastIndexOf(QLatin1Char('/')); slash > 0; slash = file.lastIndexOf(QLatin1Char('/'), slash - 1))
            folders.insert(file.left(slash));
        QByteArray last;
        int error = 0;
        const UniqueFd parent = openParent(rootFd.get(), file, &last, &error);
        if (!parent.valid()) {
            // A missing parent folder means the file is gone too, which counts as success.
            if (error == ENOENT)
                continue;
            qWarning("uninstall: kept %s: %s", qUtf8Printable(file), qUtf8Printable(errnoText(error)));
            out.kept.append(file);
            allGone = false;
            continue;
        }
        // Without AT_REMOVEDIR this never removes a folder, and a symbolic link is removed itself,
        // not its target.
        if (::unlinkat(parent.get(), last.constData(), 0) == 0) {
            ++out.removedFiles;
        } else if (errno != ENOENT) {
            qWarning("uninstall: kept %s: %s", qUtf8Printable(file), qUtf8Printable(errnoText(errno)));
            out.kept.append(file);
            allGone = false;
        }
    }

    // Deepest first, so a folder emptied by its sub-folder's removal goes too.
    std::vector<QString> ordered(folders.begin(), folders.end());
    // More slashes means deeper: "share/app" (one) comes before "share" (none).
    std::sort(ordered.begin(), ordered.end(), [](const QString &a, const QString &b) {
        return a.count(QLatin1Char('/')) > b.count(QLatin1Char('/'));
    });
    for (const QString &folder : ordered) {
        QByteArray last;
        int error = 0;
        const UniqueFd parent = openParent(rootFd.get(), folder, &last, &error);
        // AT_REMOVEDIR succeeds only on an empty folder. One that still holds other files is
        // reported as kept but does not clear allGone, so the marker can still go.
        if (!parent.valid() || ::unlinkat(parent.get(), last.constData(), AT_REMOVEDIR) == 0 || errno == ENOENT)
            continue;
        qInfo("uninstall: kept %s: %s", qUtf8Printable(folder), qUtf8Printable(errnoText(errno)));
        out.kept.append(folder);
    }

    // The marker goes last, and only when everything it lists is gone, so a failed run can be
    // repeated.
    if (!allGone) {
        out.kept.append(markerName());
        return out;
    }
    out.listedRemoved = true;
    const QByteArray marker = QFile::encodeName(markerName());
    ::unlinkat(rootFd.get(), marker.constData(), 0);

    // Whatever the user added stays, with the folder that holds it.
    const QStringList rest = QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    // The listing includes hidden names, so a marker that could not be deleted is reported here as
    // well.
    for (const QString &name : rest) {
        qInfo("uninstall: left in place: %s/%s", qUtf8Printable(root), qUtf8Printable(name));
        if (!out.kept.contains(name))
            out.kept.append(name);
    }
    if (rest.isEmpty()) {
        rootFd.reset();
        // rmdir() fails if something was added since the listing, and the folder then stays.
        out.folderRemoved = ::rmdir(nativeRoot.constData()) == 0;
    }
    return out;
}
