#include "BakFileListThread.h"

#include "BackupFilesInHand.h"

#include "BackupIdentity.h"
#include "BackupRules.h"
#include "BackupWalk.h"
#include "BakDB.h"
#include "BakPassUploader.h"
#include "BakThread.h"
#include "ClientFolders.h"
#include "LookAlikePaths.h"
#include "UnsendableFile.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>

#include <climits>
#include <cstdlib>
#include <system_error>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

const QString kIncrementalSummaryRow = QStringLiteral("000");
const QString kIncrementalCancelled = QStringLiteral("取消");

qint64 incrementalNow()
{
    return QDateTime::currentSecsSinceEpoch();
}

// Pending paths whose records are read together when a file's record is not at hand yet.
constexpr int kReadAhead = 64;

template <class Slot>
const Slot *slotOf(const QString &path, const QList<Slot> &slotRows)
{
    for (const Slot &slot : slotRows)
        if (!slot.localFolder.isEmpty() && path.startsWith(slot.localFolder))
            return &slot;
    return nullptr;
}

QString folderWithSlash(const QString &folder)
{
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

// Where path really lies (QFileInfo::canonicalFilePath's answer); empty when it does not exist.
QString realPathOf(const QByteArray &nativePath)
{
    char *real = ::realpath(nativePath.constData(), nullptr);
    if (!real)
        return QString();
    const QString resolved = QDir::cleanPath(QFile::decodeName(real));
    ::free(real);
    return resolved;
}

// The entry at path, its link not followed, and where it really lies (empty when it does not
// exist). An absolute path with no link anywhere on it, the entry itself included, lies where it
// says (its "." and ".." then lead where they read): one walk by the kernel tells that and gives
// the entry to look at, where a look by path and realpath each walk it again. Any link, or a
// kernel without that walk, takes a look by path and realpath's answer.
BackupRules::FileStat lookAt(const QString &path, const QByteArray &nativePath, QString &real)
{
    if (path.startsWith(QLatin1Char('/'))) {
        open_how how{};
        how.flags = O_PATH | O_CLOEXEC;
        how.resolve = RESOLVE_NO_SYMLINKS;
        const long fd = ::syscall(SYS_openat2, AT_FDCWD, nativePath.constData(), &how, sizeof how);
        if (fd >= 0) {
            const BackupRules::FileStat stat = BackupRules::statOpen(int(fd));
            ::close(int(fd));
            if (stat.found) {
                real = QDir::cleanPath(path);
                return stat;
            }
        }
    }
    const BackupRules::FileStat stat = BackupRules::statAt(AT_FDCWD, nativePath.constData());
    real = stat.found ? realPathOf(nativePath) : QString();
    return stat;
}

bool inside(const QString &path, const QString &folder)
{
    if (folder.isEmpty())
        return false;
    return path == folder || path.startsWith(folderWithSlash(folder));
}

} // namespace

BakFileListThread::BakFileListThread()
{
    connect(this, &BakFileListThread::resume, this,
            [this] { m_PauseWait.wake(BackupWait::Wake::Resume); }, Qt::DirectConnection);
    connect(this, &BakFileListThread::torun, this,
            [this] { m_PauseWait.wake(BackupWait::Wake::Release); }, Qt::DirectConnection);
    connect(this, &BakFileListThread::cancel, this,
            [this] { m_PauseWait.wake(BackupWait::Wake::Cancel); }, Qt::DirectConnection);
    BackupFilesInHand::instance().addIncrementalPass(this, [this](const QString &path) { return holds(path); });
}

BakFileListThread::~BakFileListThread()
{
    qDebug() << "BakFileListThread deleted.";
    BackupFilesInHand::instance().removeIncrementalPass(this);
    stopBackup();
    requestInterruption();
    quit();
    wait();
    m_Uploader.reset();
}

PassState BakFileListThread::backupState()
{
    if (m_Stop.load() || !isRunning())
        return PassState::Idle;
    // Paused once the batch waits in its pause, not while the upload is still winding down.
    if (m_Paused.load())
        return PassState::Paused;
    return m_Waiting.load() ? PassState::Waiting : PassState::Running;
}

void BakFileListThread::pauseBackup()
{
    m_PauseWait.hold();
    emit pause();
}

void BakFileListThread::resumeBackup()
{
    emit resume();
}

void BakFileListThread::cancelBackup()
{
    emit cancel();
}

bool BakFileListThread::raiseStop()
{
    m_Stop.store(true);
    clearPending();
    {
        // A stop is never missed by a wait that is about to begin.
        QMutexLocker lock(&m_Mutex);
        m_Arrived.wakeAll();
    }
    m_PauseWait.checkStop();
    if (!m_Paused.load())
        return false;
    emit torun();
    return true;
}

void BakFileListThread::stopBackup()
{
    if (!raiseStop() && !m_Waiting.load())
        emit cancel();
}

void BakFileListThread::stopAfterUpload()
{
    raiseStop();
}

void BakFileListThread::clearPending()
{
    QMutexLocker lock(&m_Mutex);
    m_Pending.clear();
}

bool BakFileListThread::holds(const QString &path)
{
    QMutexLocker lock(&m_Mutex);
    return m_Sending == path || m_Pending.contains(path);
}

void BakFileListThread::startSending(const QString &path)
{
    QMutexLocker lock(&m_Mutex);
    m_Sending = path;
    m_Pending.remove(path);
}

void BakFileListThread::endSending()
{
    {
        QMutexLocker lock(&m_Mutex);
        m_Sending.clear();
    }
    BackupFilesInHand::instance().incrementalEnded();
}

int BakFileListThread::pendingCount()
{
    QMutexLocker lock(&m_Mutex);
    return m_Pending.size();
}

void BakFileListThread::onAddFileList(const QString &path)
{
    QMutexLocker lock(&m_Mutex);
    m_Pending.insert(path, 1);
    m_Arrived.wakeAll();
}

void BakFileListThread::onValueChanged(qlonglong sent, qlonglong progress)
{
    emit valuechanged(sent, progress);
}

void BakFileListThread::onSpeedChanged(qlonglong speed)
{
    emit speedchanged(speed);
}

BakThread *BakFileListThread::uploader(const QuorixPC::BakFileInfo &file, const QString &recordId)
{
    return BakPassUploader::take(this, m_Uploader, file, recordId);
}

bool BakFileListThread::waitForWork()
{
    QMutexLocker lock(&m_Mutex);
    while (m_Pending.isEmpty() && !m_Stop.load()) {
        m_Waiting.store(true);
        m_Arrived.wait(&m_Mutex);
        m_Waiting.store(false);
    }
    return !m_Stop.load();
}

bool BakFileListThread::takeFirst(QString &path)
{
    QMutexLocker lock(&m_Mutex);
    if (m_Pending.isEmpty())
        return false;
    path = m_Pending.firstKey();
    return true;
}

void BakFileListThread::dropPath(const QString &path)
{
    {
        QMutexLocker lock(&m_Mutex);
        m_Pending.remove(path);
    }
    // A path left out before its check (gone, a link, a rule) leaves its record read ahead
    // behind; should it come again, it is read afresh, and the records at hand stay countable.
    m_Ahead.remove(path);
    m_AheadPaths.remove(path);
    m_Places.remove(path);
}

BakFileListThread::PathPlace &BakFileListThread::placeOf(const QString &path, const Slot &slot)
{
    auto known = m_Places.find(path);
    if (known != m_Places.end())
        return known.value();
    return m_Places.insert(path, placeFor(path, slot)).value();
}

BakFileListThread::PathPlace BakFileListThread::placeFor(const QString &path, const Slot &slot)
{
    const QFileInfo info(path);  // its names only
    PathPlace place;
    place.folderPath = info.absolutePath();
    place.name = info.fileName();
    place.targetFolder = BackupRules::targetFolder(folderWithSlash(slot.localFolder),
                                                   slot.remoteRoot, place.folderPath);
    return place;
}

const QString &BakFileListThread::idOf(PathPlace &place)
{
    // As the file's record gets it: its local path and its box path.
    if (place.id.isEmpty())
        place.id = BackupRules::recordId(place.folderPath + QLatin1Char('/') + place.name,
                                         place.targetFolder + place.name);
    return place.id;
}

bool BakFileListThread::recordOf(const QString &path, const Slot &slot,
                                 const QList<Slot> &slotRows, BakFileState &state, QString &id)
{
    auto ahead = m_Ahead.find(path);
    if (ahead == m_Ahead.end() && m_Coming.valid()) {
        takeComing();
        ahead = m_Ahead.find(path);
    }
    if (ahead == m_Ahead.end()) {
        // Not at hand: when enough files wait after this one, theirs are read beside its upload
        // and this one's alone now; otherwise everything waiting, here, in one read.
        readComing(path, slotRows);
        readAhead(path, slotRows, m_Coming.valid() ? 1 : kReadAhead);
        ahead = m_Ahead.find(path);
    }
    m_AheadPaths.remove(path);
    std::optional<BakFileState> found;
    if (ahead == m_Ahead.end()) {
        id = idOf(placeOf(path, slot));
        const QHash<QString, BakFileState> states = BakDB::instance()->fileStatesOf({id});
        if (states.contains(id))
            found = states.value(id);
    } else {
        // Taken out: should the file come again in this batch, its record is read afresh.
        id = ahead->id;
        found = ahead->state;
        m_Ahead.erase(ahead);
    }
    readComing(path, slotRows);
    if (!found)
        return false;
    state = *found;
    return true;
}

QList<BakFileListThread::AheadPath> BakFileListThread::aheadPathsOf(const QStringList &paths,
                                                                     const QList<Slot> &slotRows)
{
    QList<AheadPath> ahead;
    for (const QString &path : paths) {
        if (const Slot *slot = slotOf(path, slotRows)) {
            ahead << AheadPath{path, idOf(placeOf(path, *slot))};
            m_AheadPaths.insert(path);
        }
    }
    return ahead;
}

void BakFileListThread::keepAhead(const QList<AheadPath> &paths,
                                  const QHash<QString, BakFileState> &states)
{
    for (const AheadPath &ahead : paths) {
        const auto found = states.constFind(ahead.id);
        m_Ahead.insert(ahead.path, AheadRecord{ahead.id, found == states.constEnd()
                                                             ? std::optional<BakFileState>()
                                                             : std::optional<BakFileState>(*found)});
    }
}

QStringList BakFileListThread::idsOf(const QList<AheadPath> &paths)
{
    QStringList ids;
    ids.reserve(paths.size());
    for (const AheadPath &ahead : paths)
        ids << ahead.id;
    return ids;
}

void BakFileListThread::readAhead(const QString &from, const QList<Slot> &slotRows, int count)
{
    // A burst of files would otherwise wait for the store once per file. A file's record changes
    // through the file's own upload, which comes after this read; one the full pass sends
    // meanwhile is at worst sent once more.
    QStringList paths;
    {
        QMutexLocker lock(&m_Mutex);
        for (auto it = m_Pending.lowerBound(from);
             it != m_Pending.end() && paths.size() < count; ++it)
            paths << it.key();
    }
    const QList<AheadPath> ahead = aheadPathsOf(paths, slotRows);
    keepAhead(ahead, BakDB::instance()->fileStatesOf(idsOf(ahead)));
}

void BakFileListThread::readComing(const QString &current, const QList<Slot> &slotRows)
{
    // Only the paths after the current file whose records are not at hand: their checks come
    // after this read is taken in (a check that misses takes it in first), and every earlier
    // file's upload has handed in its writes before it, so the read sees them. The current
    // file's own upload comes after this read, so it is left out.
    if (m_Coming.valid())
        return;
    // Looked for once the records at hand run low, and otherwise every few files, not for every
    // file: the records at hand may belong to files far ahead in path order. A burst's first read
    // takes the few files reported by then, and the files reported afterwards sort between them;
    // counted alone, those records held every later read back while the files next in turn were
    // each read in the check, with the pass waiting for the store (once per 64 files, for the
    // first few hundred of a burst of a thousand).
    if (m_Ahead.size() >= kReadAhead / 2 && ++m_ChecksSinceLook < kReadAhead / 4)
        return;
    m_ChecksSinceLook = 0;
    QStringList paths;
    int atHand = 0;
    bool toTheLast = false;
    {
        QMutexLocker lock(&m_Mutex);
        auto it = m_Pending.upperBound(current);
        for (int seen = 0; it != m_Pending.end() && seen < kReadAhead; ++it, ++seen) {
            if (m_AheadPaths.contains(it.key()))
                ++atHand;
            else
                paths << it.key();
        }
        toTheLast = it == m_Pending.end();
    }
    if (atHand >= kReadAhead / 2)
        return;
    // A few files at a time are not worth a read of their own while more may come between them;
    // the check reads those when due. The last few of those waiting are read now, beside the
    // current upload, rather than each in its own check.
    if (paths.isEmpty() || (paths.size() < kReadAhead / 4 && !toTheLast))
        return;
    QList<QPair<QString, Slot>> wanted;
    for (const QString &path : qAsConst(paths)) {
        if (const Slot *slot = slotOf(path, slotRows))
            wanted << qMakePair(path, *slot);
    }
    if (wanted.isEmpty())
        return;
    // Their places and record ids (a digest each) are worked out on a thread of their own while
    // the current file is sent, and their records read from there: a burst's files then come to
    // their checks ready, and the pass's own thread only sends.
    try {
        m_Coming = m_Reader.run<ComingRecords>([wanted] {
            ComingRecords coming;
            coming.places.reserve(wanted.size());
            coming.paths.reserve(wanted.size());
            for (const auto &one : wanted) {
                PathPlace place = placeFor(one.first, one.second);
                idOf(place);
                coming.paths << AheadPath{one.first, place.id};
                coming.places << qMakePair(one.first, place);
            }
            coming.states = BakDB::instance()->fileStatesOf(idsOf(coming.paths));
            return coming;
        });
    } catch (const std::system_error &) {
        // No thread to be had: the checks read these records when due.
        return;
    }
    for (const auto &one : qAsConst(wanted))
        m_AheadPaths.insert(one.first);
}

void BakFileListThread::takeComing()
{
    const ComingRecords coming = m_Coming.get();
    // A place worked out meanwhile on this thread is the same; it stays.
    for (const auto &one : coming.places) {
        if (!m_Places.contains(one.first))
            m_Places.insert(one.first, one.second);
    }
    keepAhead(coming.paths, coming.states);
}

void BakFileListThread::clearAhead()
{
    if (m_Coming.valid())
        m_Coming.wait();
    m_Coming = {};
    m_ChecksSinceLook = 0;
    m_Ahead.clear();
    m_AheadPaths.clear();
    m_Places.clear();
}

QString BakFileListThread::realFolderOf(const QString &folder)
{
    // A slot folder moved or replaced during the batch: its files then lie elsewhere and are
    // left out, as before such a look.
    auto known = m_RealFolders.constFind(folder);
    if (known != m_RealFolders.constEnd())
        return known.value();
    const QString real = QFileInfo(folder).canonicalFilePath();
    if (!real.isEmpty())
        m_RealFolders.insert(folder, real);
    return real;
}

void BakFileListThread::startPass(QThread::Priority priority)
{
    if (isRunning())
        return;
    m_Waiting.store(false);
    m_Stop.store(false);
    m_Paused.store(false);
    m_PauseWait.clear();
    start(priority);
}

void BakFileListThread::run()
{
    m_Excluded = QFileInfo(ClientFolders::basePath()).canonicalFilePath();
    while (waitForWork()) {
        runBatch();
        if (m_Stop.load())
            return;
    }
}

void BakFileListThread::runBatch()
{
    // The slot rows are read once per batch: a burst of files would otherwise wait for the store
    // twice per file before its upload.
    QStringList slotIds;
    for (int i = 0; i < 5; ++i)
        slotIds << BakDB::slotId(i);
    const QList<QStringList> rows = BakDB::instance()->getRecords(slotIds);
    QList<Slot> slotRows;
    for (int i = 0; i < 5; ++i) {
        const QStringList row = rows.value(i);
        if (row.size() == BakDB::kColumns)
            slotRows << Slot{BakDB::slotId(i), row.at(BakDB::SrcPath), row.at(BakDB::TarPath)};
        else
            slotRows << Slot{BakDB::slotId(i), QString(), QString()};
    }
    m_Generation = BakDB::instance()->generation();
    m_FullPassEndsAtStart = BackupFilesInHand::instance().fullPassEnds();
    m_DiskFull = false;
    m_Failed = 0;
    m_Folders.reset();
    m_RealFolders.clear();

    clearAhead();
    QString path;
    while (takeFirst(path)) {
        if (handlePath(path, slotRows) == PathEnd::EndBatch)
            break;
    }
    clearAhead();

    QString text;
    int status = 1;
    if (m_DiskFull) {
        text = tr("增量备份未完成，设备空间不足");
        status = 0;
    } else if (m_Stop.load()) {
        text = tr("备份未完成，退出时取消");
        status = 0;
    } else if (m_Failed > 0) {
        // Failed uploads are no complete backup, as in the full pass.
        text = tr("备份完成，%1个文件失败").arg(m_Failed);
        status = 0;
    }
    // For the table the batch began in: a store opened for another user meanwhile never gets
    // this user's summary. Handed in, not waited for; a read of the row comes after it.
    BakDB::instance()->writeFolderStatus(m_Generation, kIncrementalSummaryRow, m_Current.localFolder,
                                         m_Current.remoteRoot, incrementalNow(), status, text);
    emit getfilesover(m_DiskFull);
}

BakFileListThread::PathEnd BakFileListThread::handlePath(const QString &path,
                                                        const QList<Slot> &slotRows)
{
    const Slot *found = slotOf(path, slotRows);
    if (!found) {
        dropPath(path);
        return PathEnd::Next;
    }
    m_Current = *found;
    // Handed in, not waited for: the writes around each file keep their order in the store, and
    // the pass's own reads come after them.
    BakDB::instance()->writeSaveFolder(m_Generation, m_Current.slotId, m_Current.localFolder,
                                       m_Current.remoteRoot);
    const QString folder = folderWithSlash(m_Current.localFolder);

    // A copy: the reads below work out the places of the paths after this one.
    const PathPlace place = placeOf(path, *found);
    // The text opens one entry at most; the others that read the same are never opened by it.
    if (LookAlikePaths::mayHideOthers(path)
        && recordLookAlikes(path, place.targetFolder) == PathEnd::EndBatch)
        return PathEnd::EndBatch;
    const QByteArray nativePath = QFile::encodeName(path);
    struct SendingEnd {
        BakFileListThread *pass;
        explicit SendingEnd(BakFileListThread *p) : pass(p) {}
        ~SendingEnd() { pass->endSending(); }
    };
    std::optional<SendingEnd> sending;
    for (;;) {
        // One look at the entry itself, its link not followed: a link is left out below, so for
        // everything that goes on this is also what the followed look would show.
        QString real;
        const BackupRules::FileStat stat = lookAt(path, nativePath, real);
        if (!stat.found) {
            dropPath(path);
            return PathEnd::Next;
        }
        if (m_Stop.load())
            return PathEnd::EndBatch;
        // Only what really lies in the slot folder, and never the client's own files.
        const QString realFolder = realFolderOf(folder);
        if (stat.link || real.isEmpty() || !inside(real, realFolder)
            || inside(real, m_Excluded)) {
            qDebug().noquote() << "incremental backup leaves out " + path;
            dropPath(path);
            return PathEnd::Next;
        }
        const QString &targetFolder = place.targetFolder;
        if (stat.folder) {
            m_Folders.make(targetFolder + place.name);
            dropPath(path);
            return PathEnd::Next;
        }
        if (!stat.regular) {
            dropPath(path);
            return PathEnd::Next;
        }
        const QuorixPC::BakFileInfo file = BackupRules::fileRecord(
            place.folderPath, place.name, targetFolder, m_Current.slotId, stat);
        if (BackupRules::excludedByRules(file, BackupRules::isHiddenName(file.fileName),
                                         BackupRules::currentRules())) {
            dropPath(path);
            return PathEnd::Next;
        }
        BakFileState record;
        QString recordId;
        BakRecordStates::Digest recordDigest;
        bool recorded = recordOf(path, *found, slotRows, record, recordId);
        // The full pass may be sending this very file, or have sent it since its record was read.
        BackupFilesInHand &inHand = BackupFilesInHand::instance();
        if (!inHand.waitWhileFullPassSends(path, m_Stop))
            return PathEnd::EndBatch;
        if (inHand.fullPassEnds() != m_FullPassEndsAtStart) {
            const QHash<QString, BakFileState> states = BakDB::instance()->fileStatesOf({recordId});
            recorded = states.contains(recordId);
            if (recorded)
                record = states.value(recordId);
        }
        if (recorded && BakRecordStates::digestOfId(recordId, recordDigest)) {
            const BackupIdentity::Decision decision =
                BackupIdentity::decide(record, recordDigest, place.folderPath, place.name, stat,
                                       &m_Stop);
            if (m_Stop.load())
                return PathEnd::EndBatch;
            if (decision.verdict == BackupIdentity::Verdict::Restamp)
                BakDB::instance()->writeFileStamp(m_Generation, recordId, decision.stamp,
                                                  decision.digest);
            if (decision.verdict != BackupIdentity::Verdict::Upload) {
                dropPath(path);
                return PathEnd::Next;
            }
        }

        emit isitemrunning(true);
        emit getfiles(QVariant::fromValue(file));
        if (m_Stop.load()) {
            BakDB::instance()->writeFolderStatus(m_Generation, m_Current.slotId, m_Current.localFolder,
                                                 m_Current.remoteRoot, 0, 0, QString());
            return PathEnd::EndBatch;
        }
        // Out of the map before the upload: a change reported during it queues the file again.
        // Held as the one being sent until its outcome is handed in.
        if (!sending) {
            startSending(path);
            sending.emplace(this);
        }
        dropPath(path);
        m_Folders.make(targetFolder);
        BakThread *upload = uploader(file, recordId);
        emit filenamechanged(file.fileName);
        emit filebakstart();
        upload->upload();

        const BackupOutcome result = upload->result();
        if (result == BackupOutcome::Failed && upload->diskFull()) {
            m_DiskFull = true;
            clearPending();
            return PathEnd::EndBatch;
        }
        // A cut connection holds the batch until the user resumes it.
        if (result == BackupOutcome::Failed && upload->networkFailure())
            m_PauseWait.hold();
        if (result == BackupOutcome::Paused || m_PauseWait.held()) {
            // A pause asked for between two files never reached an upload: report it here. When
            // the resume has come already, the wait returns at once and the file goes again.
            if (m_PauseWait.held())
                emit isitemrunning(false);
            m_Paused.store(true);
            if (m_Stop.load()) {
                m_Paused.store(false);
                m_PauseWait.clear();
                return PathEnd::EndBatch;
            }
            const BackupWait::Wake wake = m_PauseWait.wait();
            m_Paused.store(false);
            if (wake == BackupWait::Wake::Cancel) {
                BakDB::instance()->setRecordStatus(recordId, int(BackupOutcome::Cancelled),
                                                   kIncrementalCancelled, incrementalNow());
                return PathEnd::Next;
            }
            // The same file again from its start; a stop is noticed before the upload.
            continue;
        }
        if (result == BackupOutcome::Cancelled)
            BakDB::instance()->setRecordStatus(recordId, int(BackupOutcome::Cancelled),
                                               kIncrementalCancelled, incrementalNow());
        else if (result == BackupOutcome::Failed)
            ++m_Failed;
        emit filebakend();
        BakDB::instance()->writeFolderStatus(m_Generation, m_Current.slotId, m_Current.localFolder,
                                             m_Current.remoteRoot, 0, 0, QString());
        return PathEnd::Next;
    }
}

BakFileListThread::PathEnd BakFileListThread::recordLookAlikes(const QString &path,
                                                              const QString &targetFolder)
{
    const QString folder = folderWithSlash(m_Current.localFolder);
    for (const QByteArray &nativePath : LookAlikePaths::hiddenBehind(path)) {
        if (m_Stop.load())
            return PathEnd::EndBatch;
        // The same checks as for the path itself, on the entry's own bytes.
        QString real;
        const BackupRules::FileStat stat = lookAt(path, nativePath, real);
        if (!stat.found || stat.link || real.isEmpty() || !inside(real, realFolderOf(folder))
            || inside(real, m_Excluded))
            continue;
        if (stat.regular) {
            const QFileInfo names(path);
            recordUnsendable(nativePath, names.absolutePath(), names.fileName(), targetFolder, stat);
            continue;
        }
        if (!stat.folder)
            continue;
        // A folder that appeared or got its name: nothing is made on the box, whose folder of that
        // name is the look-alike's, and every file below it is a failure of its own.
        BackupWalk walk(nativePath, m_Excluded);
        BackupWalk::Entry entry;
        QString parent;
        QString parentTarget;
        while (walk.next(entry)) {
            if (m_Stop.load())
                return PathEnd::EndBatch;
            if (entry.kind != BackupWalk::Kind::File || entry.faithful)
                continue;
            if (parent != entry.folderPath || parentTarget.isEmpty()) {
                parent = entry.folderPath;
                parentTarget = BackupRules::targetFolder(folder, m_Current.remoteRoot, parent);
            }
            recordUnsendable(entry.nativePath, entry.folderPath, entry.name, parentTarget, entry.stat);
        }
    }
    return PathEnd::Next;
}

void BakFileListThread::recordUnsendable(const QByteArray &nativePath, const QString &folderPath,
                                         const QString &name, const QString &targetFolder,
                                         const BackupRules::FileStat &stat)
{
    if (UnsendableFile::record(m_Generation, UnsendableFile::recordId(nativePath, targetFolder + name),
                               folderPath, name, targetFolder, m_Current.slotId, stat,
                               incrementalNow()))
        ++m_Failed;
}
