// Feeds arbitrary bytes, as anyone who could write the install folder's marker would leave them,
// to the uninstaller's marker check and removal (InstallFolder::verify and remove).
//
// Safe by construction: the one folder ever handed to verify and remove is this process's own
// install folder, made fresh for each input inside a folder that this process made for itself; no
// path is taken from the input. The input only becomes the marker's bytes, in which "@PREFIX@"
// stands for that folder (the only prefix the check accepts). Beside the install folder lies a
// folder "outside" with one file, which a removal that left its folder would reach first (a link in
// the install folder points there); it must be intact after every input.
//
// Input: [flags], then the marker. Flags: 1 makes every listed file (regular, empty) before the
// removal, 2 adds a file of the user's that the marker does not list, 4 puts a link to "outside"
// where the first listed file's first folder would be, 8 makes the marker itself a link to a copy
// of it in "outside".
#include "InstallFolder.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

constexpr int kMaxMadeFiles = 32;
constexpr int kMaxMadeDepth = 8;

struct Folders
{
    std::string root;     // this process's own folder
    std::string install;  // root/install: the only folder verify and remove are given
    std::string outside;  // root/outside: what must survive every input
};

void removeRoot();

const Folders &folders()
{
    static Folders f;
    if (!f.root.empty())
        return f;
    // The uninstaller never removes a folder below /dev or other system folders, where TMPDIR may
    // lie (on tmpfs): then the folder goes into /tmp.
    std::string base = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    if (base.empty()
        || !InstallFolder::forbiddenReason(QFileInfo(QString::fromStdString(base)).canonicalFilePath()).isEmpty())
        base = "/tmp";
    std::string pattern = base + "/install-marker-fuzz-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
        std::abort();
    f.root = QFileInfo(QString::fromStdString(pattern)).canonicalFilePath().toStdString();
    if (f.root.empty() || !InstallFolder::forbiddenReason(QString::fromStdString(f.root)).isEmpty()) {
        std::fprintf(stderr, "install-marker fuzz: no folder the uninstaller would accept under %s\n", base.c_str());
        std::abort();
    }
    f.install = f.root + "/install";
    f.outside = f.root + "/outside";
    std::atexit(removeRoot);
    if (::mkdir(f.outside.c_str(), 0700) != 0)
        std::abort();
    QFile keep(QString::fromStdString(f.outside + "/keep"));
    if (!keep.open(QIODevice::WriteOnly) || keep.write("kept", 4) != 4)
        std::abort();
    return f;
}

void removeRoot()
{
    std::error_code ignored;
    std::filesystem::remove_all(folders().root, ignored);
}

bool writeFile(const std::string &path, const QByteArray &bytes)
{
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Rewrites the marker in place: on a disk mounted with discard, every block freed costs a trim, and
// most inputs only ever change the marker.
bool rewriteMarker(const std::string &path, const QByteArray &bytes)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool ok = ::pwrite(fd, bytes.constData(), size_t(bytes.size()), 0) == bytes.size()
              && ::ftruncate(fd, bytes.size()) == 0;
    ok = ::close(fd) == 0 && ok;
    return ok;
}

// Makes one listed file below the install folder, level by level from the folder's descriptor and
// never through a link. The names passed verify's check: relative, without "." or "..".
void makeListed(int installFd, const QString &relative, bool linkFirstFolder, const std::string &outside)
{
    const QStringList parts = relative.split(QLatin1Char('/'));
    if (parts.size() > kMaxMadeDepth)
        return;
    int current = ::fcntl(installFd, F_DUPFD_CLOEXEC, 0);
    for (int i = 0; current >= 0 && i + 1 < parts.size(); ++i) {
        const QByteArray step = QFile::encodeName(parts.at(i));
        if (i == 0 && linkFirstFolder)
            ::symlinkat(outside.c_str(), current, step.constData());
        else
            ::mkdirat(current, step.constData(), 0700);
        const int next = ::openat(current, step.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(current);
        current = next;
    }
    if (current < 0)
        return;
    const QByteArray last = QFile::encodeName(parts.last());
    const int fd = ::openat(current, last.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
    ::close(current);
}

bool exists(const std::string &path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// The removal logs every file it keeps or leaves: lines by the thousand that say nothing here.
void dropMessage(QtMsgType, const QMessageLogContext &, const QString &) {}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qInstallMessageHandler(dropMessage);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const Folders &f = folders();
    const int flags = data[0];
    QByteArray marker(reinterpret_cast<const char *>(data + 1), int(size - 1));
    marker.replace("@PREFIX@", QByteArray::fromStdString(f.install));

    // The install folder holds nothing but a regular marker between inputs, or is made anew.
    static bool onlyMarker = false;
    if (!onlyMarker && ::mkdir(f.install.c_str(), 0700) != 0)
        std::abort();
    const std::string markerPath = f.install + "/" + InstallFolder::markerName().toStdString();
    const std::string markerCopy = f.outside + "/marker";
    if (flags & 8) {
        ::unlink(markerPath.c_str());
        if (!writeFile(markerCopy, marker) || ::symlink(markerCopy.c_str(), markerPath.c_str()) != 0)
            std::abort();
    } else if (!rewriteMarker(markerPath, marker)) {
        std::abort();
    }

    const QString install = QString::fromStdString(f.install);
    QStringList listed;
    QString why;
    const bool verified = InstallFolder::verify(install, &listed, &why);
    if (verified && (flags & 1)) {
        const int installFd = ::open(f.install.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (installFd < 0)
            std::abort();
        bool linked = false;
        for (int i = 0; i < listed.size() && i < kMaxMadeFiles; ++i) {
            const bool linkHere = (flags & 4) && !linked && listed.at(i).contains(QLatin1Char('/'));
            linked = linked || linkHere;
            makeListed(installFd, listed.at(i), linkHere, f.outside);
        }
        ::close(installFd);
    }
    const std::string userFile = f.install + "/user-notes.txt";
    const bool userFileMade = (flags & 2) && !listed.contains(QStringLiteral("user-notes.txt"))
                              && writeFile(userFile, QByteArray());

    const InstallFolder::Removal removal = InstallFolder::remove(install);

    // Nothing outside the install folder is ever touched, links or not.
    if (!exists(f.outside + "/keep") || ((flags & 8) && !exists(markerCopy)))
        __builtin_trap();
    // The check decides alone: a refused marker leaves the folder and the marker as they were.
    if (removal.refused != !verified)
        __builtin_trap();
    if (removal.refused && !exists(markerPath))
        __builtin_trap();
    // What the user added stays, and so does the folder holding it.
    if (userFileMade && (!exists(userFile) || removal.folderRemoved))
        __builtin_trap();
    // The marker goes only with everything it lists.
    if (removal.listedRemoved) {
        for (const QString &file : qAsConst(listed)) {
            if (exists(f.install + "/" + file.toStdString()))
                __builtin_trap();
        }
        // And with them the folder, when nothing else was in it.
        if (!userFileMade && !(flags & 8) && !removal.folderRemoved)
            __builtin_trap();
    } else if (!removal.refused && !exists(markerPath)) {
        __builtin_trap();
    }

    onlyMarker = removal.refused && !(flags & 8) && !userFileMade;
    if (!onlyMarker) {
        std::error_code ignored;
        std::filesystem::remove_all(f.install, ignored);
        if (exists(f.install))
            std::abort();
    }
    if (flags & 8)
        ::unlink(markerCopy.c_str());
    return 0;
}
