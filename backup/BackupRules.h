#pragma once

#include "BakDB.h"
#include "FileRecords.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QString>
#include <QStringList>

// What both backup passes decide the same way for every file: its record id, where it goes on the
// box, and whether the user's rules or an earlier upload leave it out.
class BackupRules
{
public:
    // What one stat of a file showed. The times are QFileInfo's, in whole seconds as
    // QDateTime::toSecsSinceEpoch gives them: the birth time, or the status change time where
    // there is none, and the modification time.
    struct FileStat {
        bool found = false;
        bool regular = false;
        bool folder = false;
        bool link = false;  // the entry itself is a symbolic link (not followed)
        qint64 size = 0;
        qint64 createdTime = 0;
        qint64 modifiedTime = 0;
        // The rest of what tells one state of the file from another (see BakFileStamp).
        qint64 modifiedSeconds = 0;  // stat's own seconds, before 1970 rounded down
        qint32 modifiedNanoseconds = 0;
        bool hasChangeTime = false;
        qint64 changedSeconds = 0;
        qint32 changedNanoseconds = 0;
        bool hasInode = false;
        quint64 inode = 0;
    };
    // The file's stamp as stat showed it.
    static BakFileStamp stampOf(const FileStat &stat);
    // The entry name of the open folder folderFd, its link not followed.
    static FileStat statAt(int folderFd, const char *name);
    // The entry an O_PATH descriptor stands for (no path is walked again).
    static FileStat statOpen(int fd);
    // The file at path, links followed as QFileInfo follows them.
    static FileStat statPath(const QString &path);

    // The record of a file a pass found, the file name in the folder folderPath (absolute, no
    // trailing "/"): name, local path, size, times, box path, and the slot id in the last field.
    // The size and times are those of stat: a pass looks at every file of its folders, and
    // QFileInfo's times go through local-time conversions that cost more than the stat itself.
    // A file that could not be looked at gets size 0 and times 0.
    static QuorixPC::BakFileInfo fileRecord(const QString &folderPath, const QString &name,
                                            const QString &targetFolder, const QString &slotId,
                                            const FileStat &stat);
    // The same with the file looked at now.
    static QuorixPC::BakFileInfo fileRecord(const QString &folderPath, const QString &name,
                                            const QString &targetFolder, const QString &slotId);
    // Hidden as QFileInfo::isHidden has it here: a name beginning with ".".
    static bool isHiddenName(const QString &name);

    // Lower-case hex MD5 of the local 8-bit form of local path + "$$$" + box path: the id of the
    // file's row in the record store.
    static QString recordId(const QString &localPath, const QString &targetPath);
    // The same id as its 16 MD5 bytes.
    static QByteArray recordDigest(const QString &localPath, const QString &targetPath);
    // The same with the local path in the bytes it was listed by: for a name whose text stands
    // for more than one name, so that its record is its own. For any other name it equals the
    // digest of the text.
    static QByteArray recordDigest(const QByteArray &nativeLocalPath, const QString &targetPath);

    // recordDigest for the files of one folder after another, as a walk meets them: the encoded
    // folder parts are kept while the folder stays the same and the hash is reused, so a file
    // costs the encoding of its name and the hash of its key.
    class RecordDigests
    {
    public:
        RecordDigests();
        // recordDigest(folderPath + "/" + name, targetFolder + name).
        QByteArray digest(const QString &folderPath, const QString &targetFolder,
                          const QString &name);

    private:
        QCryptographicHash m_hash;
        // Whether the local 8-bit form of a text is the forms of its parts put together (so
        // for UTF-8 and Latin-1); otherwise every key is encoded whole.
        bool m_piecewise;
        QString m_folderPath;
        QString m_targetFolder;
        QByteArray m_localPart;   // folderPath + "/", encoded
        QByteArray m_targetPart;  // "$$$" + targetFolder, encoded
        QByteArray m_name;        // the last name, encoded
    };

    // The box folder a local folder's entry goes to: the remote root, the slot folder's own name,
    // then the entry's parent below the slot folder; always ending in "/". For the slot folder
    // "/x/Photos/" and the root "backup/U/备份/", "/x/Photos/2020/a.jpg" goes to
    // "backup/U/备份/Photos/2020/".
    static QString targetFolder(const QString &localFolder, const QString &remoteRoot,
                                const QString &entryParent);

    // The user's backup rules at this moment.
    struct UserRules {
        QStringList fileExtList;
        int bakMaxSize = 0;  // MB; 0: no limit
        bool overwriting = false;
    };
    static UserRules currentRules();

    // The user's rules leave the file out: a hidden "desktop.ini", a listed suffix, or a size
    // above the limit.
    static bool excludedByRules(const QuorixPC::BakFileInfo &file, bool hidden,
                                const UserRules &rules);
    // The same for a file a walk found, before its record is made.
    static bool excludedByRules(const QString &name, qint64 size, bool hidden,
                                const UserRules &rules);
    // The file's record shows a completed upload of exactly this file: it succeeded, and the
    // file is what the upload read (its stamp, equal in every part; any difference in any
    // direction, a date set back included, sends it again). A record from before stamps were
    // kept is judged the old way: the upload began after the file's last change and sent the
    // file's present size; a file so found backed up is then stamped by the caller, so that the
    // old way judges it once. A file this leaves out may still be backed up: BackupIdentity
    // decides.
    static bool alreadyBackedUp(const BakDB::FileState &record, const QString &folderPath,
                                const QString &name, const FileStat &stat);
    // The same from a BakFileInfo, which holds the size and the modification time in seconds
    // only: a stamped record is compared in those.
    static bool alreadyBackedUp(const QStringList &row, const QuorixPC::BakFileInfo &file);
    static bool alreadyBackedUp(const BakDB::FileState &record, const QuorixPC::BakFileInfo &file);
};
