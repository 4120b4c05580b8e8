// Folder uploads, re-uploads of failed files and folder downloads: many files through the one-file
// operations on the same engine object.
#include "MyHttp.h"

#include "EngineEnvironment.h"
#include "FailedFileList.h"
#include "FileInfoListThread.h"
#include "LocalFailureText.h"
#include "LocalFolder.h"
#include "LocalName.h"
#include "NativeName.h"
#include "ReadAhead.h"
#include "StartRequest.h"
#include "ToLocalPath.h"
#include "UploadWalk.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <memory>

#include <sys/stat.h>

using namespace tessaro::transfers;

namespace {

// More failed files in a row than this stop a folder upload.
constexpr int kMaxFailStreak = 10;
// How long a folder request may take, as the request threads allow one.
constexpr int kFolderRequestTimeoutMs = 60000;
constexpr int kListingPageSize = 200;

const QString kNetworkLost = QStringLiteral("网络连接中断");
const QString kDiskFullText = QStringLiteral("服务器端磁盘空间不足");
const QString kTooManyFailures = QStringLiteral("传输连续失败");

} // namespace

// ---------------------------------------------------------------------------------------------
// Folder upload

void MyHttp::uploadDir(const QString &localDir, const QString &remoteDir, bool isResume)
{
    m_InDirUpload = true;
    if (isResume && !m_Cancel.load() && !m_Pause.load() && QFileInfo(localDir).isDir())
        checkDirResumePoint(localDir);
    m_ReadAhead = std::make_unique<ReadAhead>();
    // The folder the user chose is taken by its text; everything below it by the bytes listed.
    const QString top = QDir::cleanPath(QDir(localDir).absolutePath());
    uploadDirLevel(QFile::encodeName(top), top, remoteDir, isResume, true);
    if (m_Result == TransferResult::Success && !m_FailedFiles.isEmpty()) {
        // The folder upload is done, but the user is told which files it went without and why.
        FailedFileList failed;
        for (const auto &file : qAsConst(m_FailedFiles))
            failed.addBelow(file.first, top, file.second);
        m_ErrorText = failed.text();
    }
    m_ReadAhead.reset();
    m_ReadAheadNext.clear();
    m_InDirUpload = false;
    m_DirFilePath.clear();
    m_DirFileSize = 0;
}

// The saved point counts files in walk order; a folder that changed since then would make the
// count skip other files and put the saved offset and upload id on another file. The saved point
// is only trusted when the file at that position is the one it was taken in.
void MyHttp::checkDirResumePoint(const QString &localDir)
{
    const UploadWalk::Entry atPoint = UploadWalk::fileAt(localDir, m_StopNum);
    const bool known = !m_ResumeFilePath.isEmpty();
    const bool same = known && !atPoint.isNull() && atPoint.faithful
                      && atPoint.path == m_ResumeFilePath
                      && atPoint.size == m_ResumeFileSize;
    if (same)
        return;
    if (known) {
        logInfo(QStringLiteral("folder upload changed since it stopped, sending every file again: %1")
                    .arg(localDir));
        m_StopNum = 0;
    }
    m_Offset = 0;
    m_Pid.clear();
}

namespace {

size_t discardReply(char *, size_t size, size_t count, void *)
{
    return size * count;
}

} // namespace

void MyHttp::createBoxFolder(const QString &remoteDir)
{
    // The request CreateDirThread sends, made on the engine's own handle and connection: a
    // thread and a new connection per folder cost more than all the small files of a folder.
    // The answer is not looked at: an existing folder is fine, and a folder the box could not
    // make shows in the files sent into it.
    const BoxJsonRequest request = folderCreateRequest(remoteDir);
    const std::optional<CURLcode> code = runBoxJsonRequest(
        request, kFolderRequestTimeoutMs, &discardReply, nullptr, RequestRun::Plain);
    if (code && *code != CURLE_OK)
        logInfo(QStringLiteral("folder request for %1 ended with code:%2").arg(remoteDir).arg(int(*code)));
}

// After a file is handled the resume point moves to the next one; no file is in progress yet.
void MyHttp::leaveFileAt(int stopnum)
{
    m_StopNum = stopnum;
    m_Offset = 0;
    m_Pid.clear();
    m_DirFilePath.clear();
    m_DirFileSize = 0;
    m_SentSize = 0;
    m_ChunkBase = 0;
    emitResumePoint();
}

void MyHttp::uploadDirLevel(const QByteArray &nativeDir, const QString &localDir,
                            const QString &remoteDir, bool isResume, bool faithful)
{
    if (m_Cancel.load()) {
        m_Result = TransferResult::Cancelled;
        return;
    }
    if (m_Pause.load()) {
        m_Result = TransferResult::Paused;
        return;
    }
    struct stat folderStat {};
    if (::stat(nativeDir.constData(), &folderStat) != 0 || !S_ISDIR(folderStat.st_mode)) {
        m_Result = TransferResult::SourceMissing;
        m_ErrorText = QStringLiteral("路径不存在");
        return;
    }

    // A folder whose name reads as another's is not made on the box: the box folder of that
    // text is the other folder's. Its files are each reported below.
    if (faithful)
        createBoxFolder(remoteDir);

    const UploadWalk::Entries entries = UploadWalk::entries(nativeDir, localDir, faithful);
    for (int index = 0; index < entries.size(); ++index) {
        const UploadWalk::Entry &entry = entries.at(index);
        if (m_Cancel.load()) {
            if (m_Result != TransferResult::NetworkFailure && m_Result != TransferResult::BoxDiskFull)
                m_Result = TransferResult::Cancelled;
            return;
        }
        if (m_Pause.load()) {
            m_Result = TransferResult::Paused;
            return;
        }
        const QString remotePath = remoteDir + QLatin1Char('/') + entry.name;
        const QString &localPath = entry.path;

        if (entry.folder) {
            uploadDirLevel(entry.nativePath, localPath, remotePath, isResume, entry.faithful);
            if (m_Result != TransferResult::Success)
                return;
            continue;
        }

        const qint64 size = entry.size;
        logDebug(QStringLiteral("dir count %1").arg(m_FileCount));
        if (isResume) {
            if (m_Skipping && m_FileCount == m_StopNum)
                m_Skipping = false;
            if (m_Skipping) {
                if (entry.faithful)
                    m_DirDoneSize += size;
                ++m_FileCount;
                continue;
            }
        }

        if (!entry.faithful) {
            // Its text would open, and name on the box, another file: it is never sent. It is
            // no failure of the transfer, so it counts in no run of failures, and its bytes are
            // not among those the folder's measure counts to send.
            logInfo(QStringLiteral("folder upload leaves out %1: %2")
                        .arg(localPath, NativeName::failureText()));
            ++m_FailedCount;
            m_FailedFiles.append({localPath, NativeName::failureText()});
            emit updirerroraddfile(entry.name, localPath, remotePath, size);
            ++m_FileCount;
            leaveFileAt(m_StopNum + 1);
            emit filecountadd(m_FileCount, localPath);
            continue;
        }

        m_DirFilePath = localPath;
        m_DirFileSize = size;
        // Files come before the folders of a level: the next entry is the next file, if any.
        m_ReadAheadNext.clear();
        if (m_ReadAhead && index + 1 < entries.size()) {
            const UploadWalk::Entry &next = entries.at(index + 1);
            if (!next.folder && next.faithful && next.size <= ReadAhead::kMaxBytes)
                m_ReadAheadNext = next.path;
        }
        uploadFile(localPath, remotePath, true);
        m_DirDoneSize += size;

        switch (m_Result) {
        case TransferResult::Success:
            m_FailStreak = 0;
            break;
        case TransferResult::Cancelled:
        case TransferResult::Paused:
            m_DirDoneSize -= size;
            return;
        default:
            if (!clientIsOnline()) {
                m_Result = TransferResult::NetworkFailure;
                m_DirDoneSize -= size;
                emit statusChange(kNetworkLost);
                return;
            }
            if (m_Result == TransferResult::BoxDiskFull) {
                m_DirDoneSize -= size;
                emit statusChange(kDiskFullText);
                return;
            }
            ++m_FailStreak;
            if (m_FailStreak > kMaxFailStreak) {
                m_FileCount -= m_FailStreak;
                emit filecountadd(m_FileCount, localPath);
                emit statusChange(kTooManyFailures);
                return;
            }
            ++m_FailedCount;
            m_FailedFiles.append({localPath, FailedFileList::uploadCause(m_ErrorText)});
            logInfo(QStringLiteral("folder upload goes on without %1: %2")
                        .arg(localPath, m_FailedFiles.constLast().second));
            emit updirerroraddfile(entry.name, localPath, remotePath, size);
            break;
        }

        ++m_FileCount;
        leaveFileAt(m_StopNum + 1);
        emit filecountadd(m_FileCount, localPath);
    }
    m_Result = TransferResult::Success;
}

void MyHttp::reUploadErrorFiles(const QList<QStringList> &files)
{
    if (m_Cancel.load()) {
        m_Result = TransferResult::Cancelled;
        return;
    }
    if (m_Pause.load()) {
        m_Result = TransferResult::Paused;
        return;
    }
    for (const QStringList &file : files) {
        if (file.size() < 2)
            continue;
        if (m_Cancel.load()) {
            if (m_Result != TransferResult::NetworkFailure && m_Result != TransferResult::BoxDiskFull)
                m_Result = TransferResult::Cancelled;
            return;
        }
        if (m_Pause.load()) {
            m_Result = TransferResult::Paused;
            return;
        }
        const QString &localPath = file.at(0);
        const QString &remotePath = file.at(1);
        if (NativeName::mayStandForAnother(localPath)) {
            // Kept for a file whose name reads as this text: the text opens the look-alike,
            // whose bytes would go up as that file's.
            logInfo(QStringLiteral("re-upload leaves out %1: %2").arg(localPath, NativeName::failureText()));
            m_Result = TransferResult::SourceUnreadable;
            m_ErrorText = NativeName::failureText();
            m_FailedFiles.append({localPath, m_ErrorText});
            continue;
        }
        m_Offset = 0;
        m_Pid.clear();
        uploadFile(localPath, remotePath, true);
        const QFileInfo info(localPath);
        const qint64 size = info.exists() ? info.size() : 0;
        m_DirDoneSize += size;
        if (m_Result == TransferResult::Success) {
            emit OnRedoUpSucceedSignal(localPath, remotePath);
            continue;
        }
        if (m_Result == TransferResult::Cancelled || m_Result == TransferResult::Paused) {
            m_DirDoneSize -= size;
            return;
        }
        if (!clientIsOnline()) {
            m_Result = TransferResult::NetworkFailure;
            m_DirDoneSize -= size;
            emit statusChange(kNetworkLost);
            return;
        }
        if (m_Result == TransferResult::BoxDiskFull) {
            m_DirDoneSize -= size;
            emit statusChange(kDiskFullText);
            return;
        }
        m_FailedFiles.append({localPath, FailedFileList::uploadCause(m_ErrorText)});
    }
}

// ---------------------------------------------------------------------------------------------
// Folder download

namespace {

// Bounds on what a listing can make the walk do: how deep it recurses (each level holds one
// listing page and a stack frame), and how many entries one folder may announce.
constexpr int kMaxFolderDepth = 64;
constexpr qint64 kMaxFolderEntries = 1000000;

const QString kFolderTooDeep = QStringLiteral("文件夹层级过深");
const QString kListingTooLarge = QStringLiteral("文件夹内文件过多");
const QString kListingLoops = QStringLiteral("文件夹列表有误");

// A box path in one spelling: no empty or "." components, no trailing "/". Empty when it holds
// a ".." component: such a path names no folder of the walk.
QString canonicalBoxPath(const QString &path)
{
    QStringList kept;
    const QStringList parts = path.split(QLatin1Char('/'));
    for (const QString &part : parts) {
        if (part.isEmpty() || part == QLatin1String("."))
            continue;
        if (part == QLatin1String(".."))
            return QString();
        kept << part;
    }
    return kept.join(QLatin1Char('/'));
}

} // namespace

struct MyHttp::FolderWalk
{
    int area = 0;
    QDateTime started;
    // The local folder the walk makes, as mapped: failed files are named relative to it.
    QString top;
    // The box folders being walked, outermost first, in canonical spelling.
    QStringList ancestors;
    // Files that could not be put in their local place (each its name and the cause); the walk
    // goes on without them and the task ends failed with their count.
    tessaro::transfers::FailedFileList failedFiles;
};

// One level's local listing, read when a file of the level first needs it.
struct MyHttp::LevelNames
{
    bool read = false;
    QSet<QByteArray> names;
};

void MyHttp::failFolderWalk(const QString &text)
{
    m_Result = TransferResult::BoxRefused;
    m_ErrorText = text;
}

bool MyHttp::listBoxFolderPage(int area, const QString &deviceFolder, int page,
                               QuorixPC::FileInfoList &entries, int *pages)
{
    FileInfoListThread request(area, deviceFolder, QStringLiteral("/"), QStringLiteral("all"),
                               QStringLiteral("none"), page, kListingPageSize);
    bool answered = false;
    QObject::connect(
        &request, &FileInfoListThread::myfinished, &request,
        [&](const QVariant &list, int count) {
            answered = true;
            entries = list.value<QuorixPC::FileInfoList>();
            if (page == 0)
                *pages = count;
        },
        Qt::DirectConnection);
    QObject::connect(
        &request, &FileInfoListThread::myerror, &request,
        [&](int code, const QString &text) {
            answered = true;
            logInfo(QStringLiteral("folder download listing failed: %1 %2").arg(code).arg(text));
            m_Result = TransferResult::BoxRefused;
            m_ErrorText = text;
        },
        Qt::DirectConnection);
    // The engine's thread waits for each page anyway: no thread of its own for each.
    runRequestHere(request);
    if (!answered && m_Result == TransferResult::Success)
        m_Result = TransferResult::BoxRefused;
    if (request.refusedOverfullPage()) {
        logInfo(QStringLiteral("folder download listing too large: more than %1 entries in page %2: %3")
                    .arg(kListingPageSize)
                    .arg(page)
                    .arg(deviceFolder));
        failFolderWalk(kListingTooLarge);
    }
    return m_Result == TransferResult::Success;
}

void MyHttp::downloadDir(int area, const QString &deviceFolder, const QString &localFolder)
{
    FolderWalk walk;
    walk.area = area;
    m_ShortenedCount = 0;
    m_FirstShortened = {};
    walk.started = QDateTime::currentDateTimeUtc();
    // The local names are mapped once, here and for every entry below. The folder the user chose
    // is held open for the whole walk, and each level is made and entered relative to the one
    // above: a level that another user renames and replaces by a link leads nowhere else.
    const QString top = ToLocalPath(localFolder);
    walk.top = top;
    const LocalFolder chosen = LocalFolder::open(LocalFolder::folderOf(top));
    downloadDirLevel(walk, deviceFolder, chosen, top);
    m_FailedCount = walk.failedFiles.count();
    if (m_Result == TransferResult::Success && !walk.failedFiles.isEmpty()) {
        // Never "done" while a file is missing. The first few are named; the log has them all.
        m_Result = TransferResult::TemporaryFileFailed;
        m_ErrorText = walk.failedFiles.text();
    }
}

void MyHttp::downloadDirLevel(FolderWalk &walk, const QString &deviceFolder,
                              const LocalFolder &parent, const QString &localFolder)
{
    if (m_Cancel.load()) {
        m_Result = TransferResult::Cancelled;
        return;
    }
    if (m_Pause.load()) {
        m_Result = TransferResult::Paused;
        return;
    }
    if (walk.ancestors.size() >= kMaxFolderDepth) {
        logInfo(QStringLiteral("folder download deeper than %1 levels: %2").arg(kMaxFolderDepth).arg(deviceFolder));
        failFolderWalk(kFolderTooDeep);
        return;
    }

    // A folder that cannot be made fails its first file (5), which ends the walk; a symbolic link
    // in its place is refused the same way, and so is everything below it, so nothing is
    // written through it.
    const LocalFolder folder = parent.makeChild(LocalFolder::nameOf(localFolder));

    walk.ancestors.append(canonicalBoxPath(deviceFolder));
    // A name is kept whole whenever this folder's file system can hold it.
    const int nameMax = NameMaxOf(localFolder);
    LevelNames levelNames;
    int pages = 1;
    for (int page = 0; page < pages && m_Result == TransferResult::Success; ++page) {
        if (page > 0) {
            if (m_Cancel.load()) {
                m_Result = TransferResult::Cancelled;
                break;
            }
            if (m_Pause.load()) {
                m_Result = TransferResult::Paused;
                break;
            }
        }
        // Pages are walked as they come, so a level holds one page at a time; the order is the
        // box's, pages one after the other.
        QuorixPC::FileInfoList entries;
        if (!listBoxFolderPage(walk.area, deviceFolder, page, entries, &pages))
            break;
        if (pages < 0 || qint64(pages) * kListingPageSize > kMaxFolderEntries
            || entries.size() > kListingPageSize) {
            logInfo(QStringLiteral("folder download listing too large: %1 pages, %2 entries in page %3: %4")
                        .arg(pages)
                        .arg(entries.size())
                        .arg(page)
                        .arg(deviceFolder));
            failFolderWalk(kListingTooLarge);
            break;
        }
        for (const QuorixPC::FileInfo &entry : qAsConst(entries)) {
            if (m_Cancel.load()) {
                m_Result = TransferResult::Cancelled;
                break;
            }
            if (m_Pause.load()) {
                m_Result = TransferResult::Paused;
                break;
            }
            const QString entryPath = canonicalBoxPath(entry.path);
            const QString &listed = walk.ancestors.constLast();
            const bool namesAnAncestor = entryPath.isEmpty() || walk.ancestors.contains(entryPath)
                                         || listed.startsWith(entryPath + QLatin1Char('/'));
            if (namesAnAncestor) {
                // Walking it would list the same folders again and again.
                logInfo(QStringLiteral("folder download listing names itself: %1 in %2").arg(entry.path, deviceFolder));
                failFolderWalk(kListingLoops);
                break;
            }
            const QString localName = LocalNameOf(entry.name, nameMax);
            if (IsShortenedLocalName(entry.name, localName)) {
                if (m_ShortenedCount++ == 0)
                    m_FirstShortened = qMakePair(entry.name, ToLocalPath(localName));
            }
            const QString localPath = localFolder + QLatin1Char('/') + ToLocalPath(localName);
            if (entry.dir)
                downloadDirLevel(walk, entry.path, folder, localPath);
            else
                downloadDirFile(walk, entry, folder, localPath, levelNames);
            if (m_Result != TransferResult::Success)
                break;
        }
    }
    walk.ancestors.removeLast();
}

void MyHttp::downloadDirFile(FolderWalk &walk, const QuorixPC::FileInfo &entry,
                             const LocalFolder &folder, const QString &localPath,
                             LevelNames &levelNames)
{
    const qint64 size = qint64(entry.size);
    if (m_StopNum > m_FileCount) {
        m_DirDoneSize += size;
        ++m_FileCount;
        return;
    }

    if (!folder.isValid()) {
        logInfo(QStringLiteral("folder download: no folder to write into: %1").arg(localPath));
        m_Result = TransferResult::TemporaryFileFailed;
    } else {
        // Only what was there before the walk began may be replaced (with the user's answer to
        // the overwrite question, or as an earlier run's own file); a file this walk wrote (two
        // box names that map to one local name) or one that appeared meanwhile never is. The
        // file a stopped run was in may also replace what was there before the walk: that run
        // may have put it in place just before it stopped, without its count saved.
        const bool stoppedRunsFile = m_TemporaryFileIsOwn;
        const QString name = LocalFolder::nameOf(localPath);
        const bool targetWasThere = folder.exists(name);
        if (targetWasThere && !levelNames.read) {
            levelNames.names = folder.entryNames();
            levelNames.read = true;
        }
        receiveFile(folder, entry.path, localPath, size, false,
                    targetWasThere
                        && mayReplaceTarget(folder, name, walk.started, stoppedRunsFile, &levelNames.names));
        // Only the file the stopped run was in may continue a temporary file. Its count is saved
        // behind it, so it may have put a few more files in place than the count says: while the
        // walk finds its targets there, the next one may still be the file it was in.
        if (!targetWasThere)
            m_TemporaryFileIsOwn = false;
    }
    if (m_Cancel.load() && m_Result != TransferResult::Success) {
        m_Result = TransferResult::Cancelled;
        return;
    }
    if (m_Pause.load() && m_Result != TransferResult::Success) {
        m_Result = TransferResult::Paused;
        return;
    }
    m_DirDoneSize += size;
    // The resume point stays at the first file that failed, so that a later run fetches it again.
    const bool earlierFileFailed = !walk.failedFiles.isEmpty();
    const bool onlyThisFileFailed = folder.isValid()
                                    && (m_Result == TransferResult::TemporaryFileFailed
                                        || m_Result == TransferResult::SourceMissing);
    if (onlyThisFileFailed) {
        // Its name could not be had (taken, or one the file system cannot store) or its place
        // not written: the other files do not depend on it.
        const QString relative = localPath.startsWith(walk.top + QLatin1Char('/'))
                                     ? localPath.mid(walk.top.size() + 1)
                                     : LocalFolder::nameOf(localPath);
        const QString cause = m_ErrorText.isEmpty() ? localFailureText(0) : m_ErrorText;
        logInfo(QStringLiteral("folder download: file failed, going on with the others: %1 (%2)")
                    .arg(localPath, cause));
        walk.failedFiles.add(relative, cause);
        if (!earlierFileFailed) {
            m_StopNum = m_FileCount;
            emit resumePointChanged(m_StopNum, 0, QString(), QString());
        }
        m_Result = TransferResult::Success;
        m_ErrorText.clear();
        ++m_FileCount;
        return;
    }
    if (m_Result != TransferResult::Success) {
        if (!earlierFileFailed)
            m_StopNum = m_FileCount;
        emit resumePointChanged(m_StopNum, 0, QString(), QString());
        return;
    }
    if (!earlierFileFailed)
        ++m_StopNum;
    ++m_FileCount;
    // The count is the resume point: reported after every finished file, small ones too.
    m_Offset = 0;
    m_SentSize = 0;
    emitProgress();
    emit resumePointChanged(m_StopNum, 0, QString(), QString());
}
