#include "BakCheckLocalDirThread.h"

#include "BackupFilesInHand.h"

#include "BackupIdentity.h"
#include "BackupRules.h"
#include "BackupWalk.h"
#include "BakDB.h"
#include "BakPassUploader.h"
#include "BakThread.h"
#include "ClientFolders.h"
#include "FolderPresence.h"
#include "UnsendableFile.h"
#include "WalkAhead.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>

#include <future>
#include <optional>

namespace {

const QString kSummaryRow = QStringLiteral("000");
const QString kFullPassCancelled = QStringLiteral("取消");
// How many entries the walk finds ahead of the checks (a few megabytes at most).
constexpr size_t kWalkAhead = 50000;
// How far ahead of its check a file's record lookup is started: the index slot first, the record
// once that slot has had time to arrive.
constexpr size_t kSlotAhead = 16;
constexpr size_t kStateAhead = 8;

qint64 fullPassNow()
{
    return QDateTime::currentSecsSinceEpoch();
}

} // namespace

BakCheckLocalDirThread::BakCheckLocalDirThread(const QString &slotId, const QString &localFolder,
                                               const QString &remoteRoot)
    : m_Current{slotId, localFolder, remoteRoot}
{
    // The pause wait ends on these wherever they are emitted; the pass thread has no event loop.
    connect(this, &BakCheckLocalDirThread::resume, this,
            [this] { m_PauseWait.wake(BackupWait::Wake::Resume); }, Qt::DirectConnection);
    connect(this, &BakCheckLocalDirThread::torun, this,
            [this] { m_PauseWait.wake(BackupWait::Wake::Release); }, Qt::DirectConnection);
    connect(this, &BakCheckLocalDirThread::cancel, this,
            [this] { m_PauseWait.wake(BackupWait::Wake::Cancel); }, Qt::DirectConnection);
}

BakCheckLocalDirThread::~BakCheckLocalDirThread()
{
    qDebug() << "BakCheckLocalDirThread deleted.";
    // A pass still running ends at its next stop test instead of walking on.
    m_Stop.store(true);
    m_PauseWait.checkStop();
    emit cancel();
    requestInterruption();
    quit();
    wait();
    m_Uploader.reset();
}

void BakCheckLocalDirThread::loadFolders()
{
    QMutexLocker lock(&m_Mutex);
    for (int n = 1; n <= 5; ++n) {
        const QString slotId = BakDB::slotId(n - 1);
        const QString folder = BakDB::instance()->getFolderPath(slotId);
        if (folder.isEmpty())
            continue;
        const Slot slot{slotId, folder, BakDB::instance()->getTargetPath(slotId)};
        bool replaced = false;
        for (Slot &queued : m_Queue) {
            if (queued.slotId == slotId) {
                queued = slot;
                replaced = true;
                break;
            }
        }
        if (!replaced)
            m_Queue.append(slot);
    }
}

void BakCheckLocalDirThread::addFolder(const QString &slotId, const QString &localFolder,
                                       const QString &remoteRoot)
{
    QMutexLocker lock(&m_Mutex);
    for (int i = 0; i < m_Queue.size(); ++i) {
        if (m_Queue.at(i).slotId == slotId) {
            m_Queue.removeAt(i);
            break;
        }
    }
    m_Queue.append(Slot{slotId, localFolder, remoteRoot});
    BakDB::instance()->saveFolder(slotId, localFolder, remoteRoot);
}

int BakCheckLocalDirThread::queueSize()
{
    QMutexLocker lock(&m_Mutex);
    return m_Queue.size();
}

void BakCheckLocalDirThread::clearQueue()
{
    QMutexLocker lock(&m_Mutex);
    m_Queue.clear();
}

PassState BakCheckLocalDirThread::backupState()
{
    if (m_Stop.load() || !isRunning())
        return PassState::Idle;
    return m_PauseWait.held() ? PassState::Paused : PassState::Running;
}

void BakCheckLocalDirThread::pauseBackup()
{
    m_PauseWait.hold();
    emit pause();
}

void BakCheckLocalDirThread::resumeBackup()
{
    emit resume();
}

void BakCheckLocalDirThread::cancelBackup()
{
    emit cancel();
}

void BakCheckLocalDirThread::stopBackup(bool clear)
{
    const bool paused = m_PauseWait.held();
    m_Stop.store(true);
    if (clear)
        clearQueue();
    m_PauseWait.checkStop();
    // The file being uploaded is cancelled in both cases, so that waiting for the pass never
    // waits for the rest of a large file.
    emit cancel();
    if (paused) {
        emit torun();
        quit();
        wait();
    }
}

void BakCheckLocalDirThread::walkOnly(const QStringList &slotIds)
{
    QMutexLocker lock(&m_Mutex);
    m_WalkOnly = slotIds;
}

void BakCheckLocalDirThread::onValueChanged(qlonglong sent, qlonglong progress)
{
    emit valuechanged(sent, progress);
}

void BakCheckLocalDirThread::onSpeedChanged(qlonglong speed)
{
    emit speedchanged(speed);
}

bool BakCheckLocalDirThread::advance()
{
    QMutexLocker lock(&m_Mutex);
    for (int i = 0; i < m_Queue.size(); ++i) {
        if (m_Queue.at(i).slotId == m_Current.slotId) {
            if (i + 1 >= m_Queue.size())
                return false;
            m_Current = m_Queue.at(i + 1);
            return true;
        }
    }
    return false;
}

void BakCheckLocalDirThread::endStopped(const Slot &slot)
{
    m_Stop.store(false);
    BakDB::instance()->setFolderStatus(slot.slotId, slot.localFolder, slot.remoteRoot, 0, 0,
                                       QString());
}

BakThread *BakCheckLocalDirThread::uploader(const QuorixPC::BakFileInfo &file, const QString &recordId)
{
    return BakPassUploader::take(this, m_Uploader, file, recordId);
}

void BakCheckLocalDirThread::run()
{
    // A pause asked for as the pass ends can no longer belong to it: the next pass starts running.
    struct PauseEnd {
        BackupWait &wait;
        ~PauseEnd() { wait.clear(); }
    } pauseEnd{m_PauseWait};
    {
        QMutexLocker lock(&m_Mutex);
        if (m_Queue.isEmpty())
            return;
    }
    m_Stop.store(false);
    m_Started = false;
    m_Failed = 0;
    m_Folders.reset();
    const int requestsBefore = m_Folders.requests();
    const QString base = QFileInfo(ClientFolders::basePath()).canonicalFilePath();
    m_Excluded = base;

    BakDB::instance()->saveFolder(kSummaryRow, m_Current.localFolder, m_Current.remoteRoot);
    QStringList only;
    {
        QMutexLocker lock(&m_Mutex);
        only.swap(m_WalkOnly);
        if (m_Queue.isEmpty())
            return;
        m_Current = m_Queue.first();
    }

    SlotEnd failure = SlotEnd::Walked;
    QStringList missing;
    for (;;) {
        const Slot slot = m_Current;
        if (!only.isEmpty() && !only.contains(slot.slotId)) {
            if (!advance())
                break;
            continue;
        }
        BakDB::instance()->saveFolder(slot.slotId, slot.localFolder, slot.remoteRoot);
        // A folder that is not there is no empty folder: nothing of it is walked, and its slot
        // row stays "not completed".
        if (!FolderPresence::isAvailable(slot.localFolder)) {
            qWarning().noquote() << "backup folder not available:" << slot.localFolder;
            missing << slot.localFolder;
            emit slotmissing(slot.localFolder);
            if (!advance())
                break;
            continue;
        }
        emit isitemrunning(true);
        SlotEnd end = walkSlot(slot);
        if (end == SlotEnd::Stopped) {
            m_LastFolderRequests.store(m_Folders.requests() - requestsBefore);
            return;
        }
        // A stick pulled while its folder was walked ends the walk early, or it reads on as
        // empty folders and failing files: either way the slot was not backed up.
        if (end == SlotEnd::Walked && !FolderPresence::isAvailable(slot.localFolder))
            end = SlotEnd::Missing;
        if (end == SlotEnd::Missing) {
            qWarning().noquote() << "backup folder went away during the pass:" << slot.localFolder;
            missing << slot.localFolder;
            emit slotmissing(slot.localFolder);
            if (!advance())
                break;
            continue;
        }
        BakDB::instance()->setFolderStatus(slot.slotId, slot.localFolder, slot.remoteRoot,
                                           fullPassNow(), 1, QString());
        if (end != SlotEnd::Walked) {
            failure = end;
            clearQueue();
        }
        if (!advance())
            break;
    }
    m_LastFolderRequests.store(m_Folders.requests() - requestsBefore);

    FullPassVerdict verdict = FullPassVerdict::Done;
    QString text;
    int status = 1;
    if (failure == SlotEnd::NetworkFailure) {
        verdict = FullPassVerdict::NetworkFailure;
        text = tr("备份未完成，网络异常");
        status = 0;
    } else if (failure == SlotEnd::DiskFull) {
        verdict = FullPassVerdict::DiskFull;
        text = tr("备份未完成，设备空间不足");
        status = 0;
    } else if (!missing.isEmpty()) {
        verdict = FullPassVerdict::FolderMissing;
        text = tr("备份未完成，备份文件夹不可用");
        status = 0;
    } else if (m_Failed > 0) {
        // Failed uploads are no complete backup.
        verdict = FullPassVerdict::DoneWithFailures;
        text = tr("备份完成，%1个文件失败").arg(m_Failed);
        status = 0;
    } else if (!m_Started) {
        verdict = FullPassVerdict::NothingChanged;
        text = tr("未检测到文件变动");
    } else {
        text = tr("备份完成");
    }
    BakDB::instance()->setFolderStatus(kSummaryRow, m_Current.localFolder, m_Current.remoteRoot,
                                       fullPassNow(), status, text);
    emit getfilesover(fullPassVerdictCode(verdict), text);
}

BakCheckLocalDirThread::SlotEnd BakCheckLocalDirThread::walkSlot(const Slot &slot)
{
    QString folder = slot.localFolder;
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    // The walk goes ahead on its own thread from the start, while the slot's records are read
    // on the store's thread; what it finds is handled in order once the records are in. A
    // thread between the two works out each file's record key, the digest of its path pair.
    BackupRules::RecordDigests digests;
    QString digestParent;
    QString digestTarget;
    WalkAhead walk(folder, m_Excluded, kWalkAhead, [&](const BackupWalk::Entry &found) {
        if (found.kind != BackupWalk::Kind::File)
            return WalkAhead::Key{};
        if (digestParent != found.folderPath || digestTarget.isEmpty()) {
            digestParent = found.folderPath;
            digestTarget = BackupRules::targetFolder(folder, slot.remoteRoot, digestParent);
        }
        if (!found.faithful)
            return BakRecordStates::digestOf(
                BackupRules::recordDigest(found.nativePath, digestTarget + found.name));
        return BakRecordStates::digestOf(digests.digest(found.folderPath, digestTarget, found.name));
    });
    WalkAhead::Found found;
    const BackupWalk::Entry &entry = found.entry;
    m_RecordsGeneration = BakDB::instance()->generation();
    m_IncrementalEndsAtRead = BackupFilesInHand::instance().incrementalEnds();
    std::future<BakRecordStates> records = BakDB::instance()->fileStatesLater(slot.slotId);
    m_Records = records.get();
    // The files of one folder come one after the other and share their box folder.
    QString targetParent;
    QString targetFolder;
    for (;;) {
        if (m_Stop.load()) {
            endStopped(slot);
            return SlotEnd::Stopped;
        }
        if (!walk.next(found))
            return SlotEnd::Walked;
        if (const WalkAhead::Found *later = walk.waiting(kSlotAhead);
            later && later->entry.kind == BackupWalk::Kind::File)
            m_Records.prefetchSlot(later->key);
        if (const WalkAhead::Found *later = walk.waiting(kStateAhead);
            later && later->entry.kind == BackupWalk::Kind::File)
            m_Records.prefetchState(later->key);
        switch (entry.kind) {
        case BackupWalk::Kind::Folder:
            // Made on the box before its first upload, or when it turns out empty.
            break;
        case BackupWalk::Kind::EmptyFolder:
            // The box folder of a name that reads as another's is the other folder's.
            if (!entry.faithful)
                break;
            m_Folders.make(BackupRules::targetFolder(folder, slot.remoteRoot, entry.folderPath)
                           + entry.name);
            break;
        case BackupWalk::Kind::File:
            if (targetParent != entry.folderPath || targetFolder.isEmpty()) {
                targetParent = entry.folderPath;
                targetFolder = BackupRules::targetFolder(folder, slot.remoteRoot, targetParent);
            }
            switch (backUpFile(slot, entry, found.key, targetFolder)) {
            case FileEnd::Stopped:
                endStopped(slot);
                return SlotEnd::Stopped;
            case FileEnd::DiskFull:
                return SlotEnd::DiskFull;
            case FileEnd::NetworkFailure:
                return SlotEnd::NetworkFailure;
            case FileEnd::Missing:
                return SlotEnd::Missing;
            case FileEnd::Handled:
            case FileEnd::Skipped:
                break;
            }
            break;
        }
    }
}

BakCheckLocalDirThread::FileEnd BakCheckLocalDirThread::recordUnsendable(
    const Slot &slot, const BackupWalk::Entry &found, const BakRecordStates::Digest &digest,
    const QString &targetFolder)
{
    if (!UnsendableFile::record(BakDB::instance()->generation(), BakRecordStates::idOf(digest),
                                found.folderPath, found.name, targetFolder, slot.slotId,
                                found.stat, fullPassNow()))
        return FileEnd::Skipped;
    ++m_Failed;
    return m_Stop.load() ? FileEnd::Stopped : FileEnd::Handled;
}

namespace {

// The full pass's hold on the file it sends, given back however its upload ends.
struct FullPassHold {
    BackupFilesInHand &inHand;
    const QString &path;
    ~FullPassHold() { inHand.fullPassDone(path); }
};

} // namespace

BakCheckLocalDirThread::FileEnd BakCheckLocalDirThread::backUpFile(const Slot &slot,
                                                                   const BackupWalk::Entry &found,
                                                                   const BakRecordStates::Digest &digest,
                                                                   const QString &targetFolder)
{
    if (!found.faithful)
        return recordUnsendable(slot, found, digest, targetFolder);
    for (bool again = false;; again = true) {
        // What the walk has just seen, then taken afresh: a paused file may have changed before
        // it is sent again. The check needs only the name and what stat showed; the file's
        // record is made once it goes to the box (most files of a pass are left as they are).
        const BackupRules::FileStat stat =
            again ? BackupRules::statPath(found.folderPath + QLatin1Char('/') + found.name)
                  : found.stat;
        if (BackupRules::excludedByRules(found.name, stat.size,
                                         BackupRules::isHiddenName(found.name),
                                         BackupRules::currentRules()))
            return FileEnd::Skipped;
        auto recordNow = [&digest]() -> std::optional<BakFileState> {
            const QString id = BakRecordStates::idOf(digest);
            const QHash<QString, BakFileState> states = BakDB::instance()->fileStatesOf({id});
            if (states.contains(id))
                return states.value(id);
            return std::nullopt;
        };
        // The answer: whether the file is to be sent on the record given.
        auto toBeSent = [&](const std::optional<BakFileState> &known) {
            if (!known)
                return true;
            const BackupIdentity::Decision decision =
                BackupIdentity::decide(*known, digest, found.folderPath, found.name, stat, &m_Stop);
            if (m_Stop.load())
                return false;
            if (decision.verdict == BackupIdentity::Verdict::Restamp)
                BakDB::instance()->writeFileStamp(m_RecordsGeneration, BakRecordStates::idOf(digest),
                                                  decision.stamp, decision.digest);
            return decision.verdict == BackupIdentity::Verdict::Upload;
        };
        std::optional<BakFileState> known;
        if (again) {
            // After a pause the record is the one this pass's own upload left.
            known = recordNow();
        } else if (const BakFileState *read = m_Records.find(digest)) {
            known = *read;
        }
        if (!toBeSent(known))
            return m_Stop.load() ? FileEnd::Stopped : FileEnd::Skipped;
        const QString localPath = found.folderPath + QLatin1Char('/') + found.name;
        BackupFilesInHand &inHand = BackupFilesInHand::instance();
        // A file the incremental pass holds is left to it; one it has sent since this slot's
        // records were read is looked at again on its record as it is now.
        if (!again && inHand.incrementalEnds() != m_IncrementalEndsAtRead && !toBeSent(recordNow()))
            return m_Stop.load() ? FileEnd::Stopped : FileEnd::Skipped;
        if (!inHand.takeForFullPass(localPath))
            return FileEnd::Skipped;
        const FullPassHold hold{inHand, localPath};
        const QuorixPC::BakFileInfo file = BackupRules::fileRecord(
            found.folderPath, found.name, targetFolder, slot.slotId, stat);
        const QString id = BakRecordStates::idOf(digest);

        emit getfiles(QVariant::fromValue(file));
        if (m_Stop.load())
            return FileEnd::Stopped;
        m_Folders.make(targetFolder);
        BakThread *upload = uploader(file, id);
        m_Started = true;
        emit filenamechanged(file.fileName);
        emit filebakstart();
        if (m_Stop.load())
            return FileEnd::Stopped;
        // The pass goes on only when the upload has ended and its record is handed in.
        upload->upload();

        const BackupOutcome result = upload->result();
        if (result == BackupOutcome::Failed && upload->diskFull())
            return FileEnd::DiskFull;
        if (result == BackupOutcome::Failed && upload->networkFailure())
            return FileEnd::NetworkFailure;
        if (result == BackupOutcome::Paused || m_PauseWait.held()) {
            // A pause asked for between two files never reached an upload: report it here. When
            // the resume has come already, the wait returns at once and the file goes again.
            if (m_PauseWait.held())
                emit isitemrunning(false);
            const BackupWait::Wake wake = m_PauseWait.wait();
            if (wake == BackupWait::Wake::Cancel || m_Stop.load()) {
                BakDB::instance()->setRecordStatus(id, int(BackupOutcome::Cancelled), kFullPassCancelled,
                                                   fullPassNow());
                return FileEnd::Handled;
            }
            // Resumed: the same file once more, from its start.
            continue;
        }
        if (result == BackupOutcome::Cancelled)
            BakDB::instance()->setRecordStatus(id, int(BackupOutcome::Cancelled), kFullPassCancelled,
                                               fullPassNow());
        else if (result == BackupOutcome::Failed && !FolderPresence::isAvailable(slot.localFolder)) {
            // The file failed because its folder went away: the rest of it is not tried file by
            // file, and the folder is reported instead of each file.
            emit filebakend();
            return m_Stop.load() ? FileEnd::Stopped : FileEnd::Missing;
        } else if (result == BackupOutcome::Failed) {
            ++m_Failed;
        }
        emit filebakend();
        if (m_Stop.load())
            return FileEnd::Stopped;
        return FileEnd::Handled;
    }
}
