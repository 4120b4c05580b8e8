#pragma once

// Files of a box listing, transfer tasks and files of a backup pass, as they travel between threads.

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>

// What a transfer task moves and which way. The task store keeps the value in its "progresstype"
// column and the transfer signals carry it as an int, so each keeps its integer.
enum class TransferKind : int {
    FileUpload = 0,
    FolderUpload = 1,
    FileDownload = 2,
    FolderDownload = 3,
};

constexpr int transferKindValue(TransferKind kind) { return static_cast<int>(kind); }
constexpr bool isUpload(TransferKind kind) { return kind == TransferKind::FileUpload || kind == TransferKind::FolderUpload; }
constexpr bool isDownload(TransferKind kind) { return kind == TransferKind::FileDownload || kind == TransferKind::FolderDownload; }
constexpr bool isFolder(TransferKind kind) { return kind == TransferKind::FolderUpload || kind == TransferKind::FolderDownload; }

// Where a transfer task's files are on the box. The task store keeps the value in its "area"
// column and the transfer signals carry it as an int, so each keeps its integer. The box numbers
// its share 1, and a task that carries that number belongs to the normal area as well.
enum class TransferArea : int {
    Normal = 0,
    Share = 1,
    Safebox = 2,
};

constexpr int transferAreaValue(TransferArea area) { return static_cast<int>(area); }

namespace QuorixPC {

// One file or folder of a box listing.
struct FileInfo {
    int id = 0;
    QString name;
    QString clientPath;
    QString path;
    QString type;
    double displayTime = 0;
    double cttime = 0;
    double modtime = 0;
    double sttime = 0;
    double size = 0;
    int duration = 0;
    QString artist;
    QString album_name;
    int uid = 0;
    int gid = 0;
    int udelete = 0;
    bool dir = false;
    bool selected = false;

    QDateTime toDateTime() const;
    // Lower-cased text after the last "."; empty without one.
    QString suffix() const;
    // The folder part of path, ending in "/"; trailing slashes are dropped first.
    QString parentPath() const;
    // [d:][hh:]mm:ss; a duration of -1 is reset to 0 on the record first.
    QString durationText();
};
using FileInfoList = QList<FileInfo>;

// One transfer task; the field names are the transfer table's column names.
struct TransfFileInfo {
    TransferArea area = TransferArea::Normal;
    TransferKind progresstype = TransferKind::FileUpload;
    QString filename;
    QString srcpath;
    qint64 allsize = 0;
    bool isdir = false;
    QString tarpath;
    QString id;
    int status = 0;        // 1 done, 2 paused, 3 cancelled, 4 failed, 0 waiting or running
    qint64 fsendsize = 0;
    QString pid;
    int stopnum = 0;
    qint64 cttime = 0;
    qint64 endtime = 0;
    QString statustext;
    qint64 sendsize = 0;
    // A download whose target was there when it was queued, and the user chose to replace it.
    bool replaceApproved = false;
};
using TransfFileInfoList = QList<TransfFileInfo>;

// One local file met by a backup pass.
struct BakFileInfo {
    QString fileName;
    QString localPath;
    qint64 size = 0;
    qint64 createdTime = 0;
    qint64 modifiedTime = 0;
    QString targetPath;
    QString backupRoot;
};

}  // namespace QuorixPC

// The state of one transfer list as the title bar shows it.
enum TransferState : int {
    AllRunning = 0,
    NoneRunning = 1,
    Empty = 2,
    SomeRunning = 3,
};

// One of the transfer controller's four queues. The same numbers name the task store's history
// lists and the lists the transfer window shows, so each keeps its value.
enum class TransferListKind : char {
    NormalUploads = 0,
    NormalDownloads = 1,
    SafeboxUploads = 2,
    SafeboxDownloads = 3,
};

// The state of a backup pass as its thread reports it. The title bar and the backup window compare
// these, and the values are the ones their logs print.
enum class PassState : int {
    Idle = 0,      // not running, or told to stop
    Running = 1,
    Paused = 2,
    Waiting = 3,   // the incremental pass waits for changed files
};

Q_DECLARE_METATYPE(QuorixPC::FileInfo)
Q_DECLARE_METATYPE(QuorixPC::FileInfoList)
Q_DECLARE_METATYPE(QuorixPC::TransfFileInfo)
Q_DECLARE_METATYPE(QuorixPC::TransfFileInfoList)
Q_DECLARE_METATYPE(QuorixPC::BakFileInfo)
Q_DECLARE_METATYPE(TransferState)
Q_DECLARE_METATYPE(TransferListKind)
