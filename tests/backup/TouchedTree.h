#pragma once
// A folder tree of backed-up files touched the ways desktops and tools touch them without changing
// a byte (chmod, a tag in an extended attribute, a copy that keeps the dates), or edited with its
// date put back, and what a pass read of it: the files whose content it hashed.

#include "TransferBox.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

namespace backup_test {

enum class Touch { Chmod, Tag, CopyKeepingDates, EditKeepingDate };

// The rows both passes are tried with: each way of touching a tree, and how many files it must send
// (only the edit that kept its exact time).
inline void addTouchRows()
{
    QTest::addColumn<int>("how");
    QTest::addColumn<int>("sent");
    QTest::newRow("chmod -R") << int(Touch::Chmod) << 0;
    QTest::newRow("a tag on every file") << int(Touch::Tag) << 0;
    QTest::newRow("cp -a to new files in place") << int(Touch::CopyKeepingDates) << 0;
    QTest::newRow("an edit, its date put back") << int(Touch::EditKeepingDate) << 1;
}

// files files of a few KB in folders of ten below folder, each its own bytes.
inline bool makeTree(const QString &folder, int files, quint32 seed = 100)
{
    for (int i = 0; i < files; ++i) {
        const QString path = folder + QStringLiteral("/d%1/IMG_%2.JPG").arg(i / 10).arg(i, 4, 10, QLatin1Char('0'));
        if (!QDir().mkpath(path.left(path.lastIndexOf('/'))) || !transfers_test::writeFile(path, transfers_test::randomBytes(2000 + i, seed + quint32(i))))
            return false;
    }
    return true;
}

// The files below folder by their path relative to it, sorted.
inline QStringList treeFiles(const QString &folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next().mid(folder.size() + 1);
    files.sort();
    return files;
}

inline bool runTool(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(program, arguments);
    return process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit
           && process.exitCode() == 0;
}

// Touches every file below folder (EditKeepingDate: the first one only, rewritten in place with
// other bytes of its size, then given its old modification time back with touch -r from a copy
// kept aside). False with *why when the file system refuses it (*unsupported: it cannot do it
// at all, such as a FAT stick asked for a mode).
inline bool touchTree(Touch how, const QString &folder, QString *why, bool *unsupported = nullptr)
{
    if (unsupported)
        *unsupported = false;
    const QStringList files = treeFiles(folder);
    switch (how) {
    case Touch::Chmod:
        if (!runTool(QStringLiteral("chmod"), {QStringLiteral("-R"), QStringLiteral("g+w"), folder})) {
            *why = QStringLiteral("chmod -R failed");
            return false;
        }
        return true;
    case Touch::Tag:
        for (const QString &file : files) {
            const QByteArray path = QFile::encodeName(folder + '/' + file);
            if (::setxattr(path.constData(), "user.rating", "5", 1, 0) != 0) {
                if (unsupported)
                    *unsupported = errno == ENOTSUP || errno == EOPNOTSUPP;
                *why = QStringLiteral("setxattr: %1").arg(QString::fromLocal8Bit(strerror(errno)));
                return false;
            }
        }
        return true;
    case Touch::CopyKeepingDates: {
        // A restore: the tree copied aside with its dates and put back as new files.
        QTemporaryDir asideFolder;
        const QString aside = asideFolder.filePath(QStringLiteral("copy"));
        if (!asideFolder.isValid() || !runTool(QStringLiteral("cp"), {QStringLiteral("-a"), folder, aside})
            || !QDir(folder).removeRecursively()
            || !runTool(QStringLiteral("cp"), {QStringLiteral("-a"), aside, folder})
            || !QDir(aside).removeRecursively()) {
            *why = QStringLiteral("cp -a failed");
            return false;
        }
        return true;
    }
    case Touch::EditKeepingDate: {
        const QString path = folder + '/' + files.value(0);
        QTemporaryDir keptFolder;
        const QString kept = keptFolder.filePath(QStringLiteral("kept"));
        const QByteArray before = transfers_test::readFile(path);
        if (files.isEmpty() || !keptFolder.isValid() || !runTool(QStringLiteral("cp"), {QStringLiteral("-p"), path, kept})) {
            *why = QStringLiteral("no copy to keep the date of");
            return false;
        }
        {
            QFile file(path);
            QByteArray bytes = before;
            for (char &c : bytes)
                c = char(~c);
            if (!file.open(QIODevice::ReadWrite) || file.write(bytes) != bytes.size()) {
                *why = QStringLiteral("the edit failed");
                return false;
            }
        }
        const bool dated = runTool(QStringLiteral("touch"), {QStringLiteral("-r"), kept, path});
        if (!dated)
            *why = QStringLiteral("touch -r failed");
        return dated;
    }
    }
    return false;
}

// Counts the files whose content a pass hashed, by the line it logs for each, while it lives.
// The pass logs from its own threads.
class ContentChecks
{
public:
    ContentChecks()
    {
        counted().store(0);
        previous().store(qInstallMessageHandler(nullptr));
        qInstallMessageHandler(&ContentChecks::handle);
    }
    ~ContentChecks() { qInstallMessageHandler(previous().load()); }
    ContentChecks(const ContentChecks &) = delete;
    ContentChecks &operator=(const ContentChecks &) = delete;

    int count() const { return counted().load(); }
    void reset() { counted().store(0); }

private:
    static std::atomic<int> &counted()
    {
        static std::atomic<int> n{0};
        return n;
    }
    static std::atomic<QtMessageHandler> &previous()
    {
        static std::atomic<QtMessageHandler> handler{nullptr};
        return handler;
    }
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        if (text.startsWith(QLatin1String("backup content check ")))
            counted().fetch_add(1);
        if (const QtMessageHandler next = previous().load())
            next(type, context, text);
    }
};

} // namespace backup_test
