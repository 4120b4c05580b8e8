#pragma once

#include "BakRecordStates.h"
#include "FileRecords.h"
#include "SqlStore.h"

#include <QHash>
#include <QList>
#include <QStringList>

#include <optional>

// The backup record store "bakbase.db": one table per user and box, holding the five backup
// folder slots ("001" to "005"), the summary row of the last pass ("000") and one record per file
// a pass handed to an upload. Every value is text; a row is a list of 15 texts in column order.
//
// Every statement runs on the store's one thread over its one connection (SqlStore), with its
// values bound. The upload writes of a file carry the generation their run started with, so a run
// that outlives a sign-out never writes into the next user's table.
class BakDB : public SqlStore
{
public:
    static constexpr int kColumns = 15;
    enum Column {
        Id, ProgressType, FileName, SrcPath, TarPath, SendSize, AllSize, Dir, History, Success,
        Status, StatusText, CTime, ETime, Pid
    };

    static BakDB *instance();
    static int columnCount() { return kColumns; }
    // The key of a backup folder slot in the store: "001" for the first (index 0) to "005".
    static QString slotId(int index);

    bool openDb(const QString &userName, const QString &password, const QString &file)
    {
        return open(userName, password, file);
    }
    bool executeSql(const QString &sql) { return execute(sql); }

    // Finished file records; -1 when the store is not open.
    int historyCount();
    // Finished file records, newest end time first; the page is emptied first.
    void getHistoryPage(QList<QStringList> &page, int offset, int count);
    // Fills row with the 15 values of the id; leaves it untouched when there is no such row.
    void getRecord(QStringList &row, const QString &id);
    // The rows of several ids, in their order, read in one visit to the store's thread (the
    // statements of getRecord, one after the other); an empty row for an id with no row. A pass
    // reads its five slot rows so at the start of every batch, where one visit each kept a burst's
    // first file waiting for the store five times.
    QList<QStringList> getRecords(const QStringList &ids);
    bool hasRecord(const QString &id);
    bool insertRecord(const QStringList &row);
    // Sets every column but the id from the row (id first); an id not in the table changes
    // nothing and succeeds.
    bool updateRecord(const QStringList &row);
    // File records that are finished; slots, the summary row and unfinished records stay. Both
    // empty the history only: what a record said of a file the box holds is kept beside the
    // records, so no later pass sends that file again.
    bool deleteFinished();
    bool deleteRecord(const QString &id);
    // Everything, what is known of the files on the box included.
    bool deleteAll();
    // The folder set changes: the file records of a slot whose folder stays move to the slot the
    // folder takes now (moves: old slot id to new slot id); those of every other slot go, with
    // what was known of their files. The slot and summary rows go too: the caller saves the new
    // set.
    bool changeFolderSet(const QHash<QString, QString> &moves);

    // A slot or summary row in its reset form (status 0, no text, ctime now, etime and pid 0).
    bool saveFolder(const QString &id, const QString &srcpath, const QString &tarpath);
    // The state a pass leaves on a slot or summary row; etime 0 keeps the row's end time (its
    // ctime when it has none). Writes nothing for a missing id.
    bool setFolderStatus(const QString &id, const QString &srcpath, const QString &tarpath,
                         qint64 etime, int status, const QString &statustext);
    // The same two writes handed in for one generation without waiting, for a pass that writes
    // them around every file it sends; everything asked of the store afterwards sees them.
    void writeSaveFolder(quint64 forGeneration, const QString &id, const QString &srcpath,
                         const QString &tarpath);
    void writeFolderStatus(quint64 forGeneration, const QString &id, const QString &srcpath,
                           const QString &tarpath, qint64 etime, int status,
                           const QString &statustext);
    // Finishes a file record with a status; false for a missing id.
    bool setRecordStatus(const QString &id, int status, const QString &statustext, qint64 etime);
    QString getFolderPath(const QString &id);
    QString getTargetPath(const QString &id);
    qint64 getEtime(const QString &id);
    int getStatus(const QString &id);
    // The record view's clean time, kept in the summary row.
    bool setCleanTime(qint64 seconds);
    qint64 getCleanTime();

    // What a pass needs of a file's record to tell whether the file is backed up already.
    using FileState = BakFileState;
    // A row of the records' table holds no stamp: its state is unstamped.
    static FileState stateOf(const QStringList &row);
    // The records of one slot's files, by id, read in one statement when a pass enters the slot.
    BakRecordStates fileStates(const QString &slotId);
    // The same, read while the caller goes on.
    std::future<BakRecordStates> fileStatesLater(const QString &slotId);
    // What stateOf gives for the records of these ids that exist, with their stamps, read in one
    // statement.
    QHash<QString, FileState> fileStatesOf(const QStringList &ids);
    // The digest (16 bytes) kept for the record's file at this very stamp; empty when none is.
    // Asked only for a file whose stamp moved: most files of a pass never need it.
    QByteArray keptDigest(const QString &id, const BakFileStamp &stamp);

    // The writes of one upload run, for the generation it started with. They are handed in
    // without waiting; everything asked of the store afterwards, from any thread, sees them.
    // The file's fresh row before the upload (an earlier record of the file is replaced); it
    // holds no stamp.
    bool writeUploadStart(quint64 forGeneration, const QStringList &row);
    // The same row made from the file a pass sends, its record id and the upload's start time,
    // with the file's stamp taken now, as the upload is about to read it: a change made after
    // this differs from the stamp and sends the file again at the next pass.
    // Returns that stamp (none for a file that could not be looked at), for the digest of the
    // bytes sent to be kept with it once the upload is done (writeSentDigest).
    std::optional<BakFileStamp> writeUploadStart(quint64 forGeneration,
                                                 const QuorixPC::BakFileInfo &file,
                                                 const QString &id, qint64 started);
    // A new stamp of a file found backed up (a record from before stamps were kept, or a file
    // whose inode or change time moved while its content stayed), with the digest of its bytes
    // (16 bytes) where one is known; an empty digest leaves the stamp without one.
    void writeFileStamp(quint64 forGeneration, const QString &id, const BakFileStamp &stamp,
                        const QByteArray &digest = QByteArray());
    // The digest of the bytes an upload sent (16 bytes), beside the stamp its writeUploadStart
    // kept; another length writes nothing.
    void writeSentDigest(quint64 forGeneration, const QString &id, const BakFileStamp &stamp,
                         const QByteArray &digest);
    // The outcome; a row that is gone by then is only logged.
    void writeUploadEnd(quint64 forGeneration, const QString &id, qint64 sendsize, bool finished,
                        int status, const QString &statustext, qint64 etime, const QString &pid);
    // The bytes the box has confirmed so far. Only a record still uploading takes it, so a late
    // write can never undo the outcome of its run.
    bool writeSentSize(quint64 forGeneration, const QString &id, qint64 bytes, const QString &pid);

protected:
    QString createStatement(const QString &quotedTable) const override;
    void afterOpen(Connection &c) override;
    void logCreate(const QString &table) const override;
    bool afterCreate(Connection &c) override;
    // A pass hands in several writes per file it sends.
    bool groupsHandedInWrites() const override { return true; }
    // Writes the rows noted by the group's writes, each once.
    void groupRan(Connection &c) override;
    QString fileName() const override { return QStringLiteral("bakbase.db"); }
    QString tablePrefix() const override { return QStringLiteral("baktransfer"); }

private:
    BakDB();
    // The statements of saveFolder and setFolderStatus, on the store's thread.
    bool saveFolderOn(Connection &c, const QStringList &row);
    bool folderStatusOn(Connection &c, QStringList row, qint64 etime);
    bool writeFolderRowOn(Connection &c, const QStringList &row, bool replace);

    // Slot and summary rows written by handed-in writes that run in one transaction: a pass
    // rewrites its slot's row twice for every file it sends, and only the last value of the
    // group reaches the file at its commit, so each row is written once when the group has run.
    // Store's thread only.
    struct NotedRow {
        QStringList row;
        bool replace = false;  // "insert or replace" (a save); otherwise an update
    };
    QHash<QString, NotedRow> m_Noted;
    // File records started by handed-in writes of the running group, with their ends applied;
    // written ("insert or replace", as the start) when the group has run. Store's thread only.
    QHash<QString, QStringList> m_NotedUploads;
    bool writeUploadRowOn(Connection &c, const QStringList &row);
    // The statement of writeUploadStart, on the store's thread.
    void uploadStartOn(Connection &c, const QStringList &row);
    bool runWrite(const QString &sqlPattern, const QVariantList &values, const char *successLine,
                  bool needsRow = false);

    // The stamps of the file records live in a table of their own beside the records ("<table>
    // _stamp"): the records' table keeps the columns that older clients, reading and writing
    // the same file, insert by position. A record without a stamp row has no stamp. Store's
    // thread only.
    static QString besideTableOf(const Connection &c, const char *suffix);
    static QString stampTableOf(const Connection &c);
    static QString digestTableOf(const Connection &c);
    // What the box holds of files whose records left the history: record id, slot id, the
    // record's start time and size. A record of the same id, when there is one, says more.
    static QString sentTableOf(const Connection &c);
    // Moves the facts of finished, successful records into the sent table, then runs the delete
    // (%1 the records' table) with its values; stamps and digests of files known nowhere go.
    bool forgetHistoryOn(Connection &c, const QString &where, const QVariantList &values);
    // Drops the stamps and digests of ids neither in the records nor in the sent table.
    void dropLooseStampsOn(Connection &c);
    void forgetSentOn(Connection &c, const QString &id);
    static constexpr int kDigestBytes = 16;
    // Runs a statement on one table beside the records (%1; the records' table is %2).
    void writeDigestOn(Connection &c, const QString &id, const BakFileStamp &stamp,
                       const QByteArray &digest);
    void runBesideStatement(Connection &c, const QString &table, const QString &sqlPattern,
                            const QVariantList &values);
    // Runs a statement on the stamp and digest tables (%1 each; the records' table is %2) and
    // waits for it.
    bool dropStamps(const QString &sqlPattern, const QVariantList &values);
    // Makes the stamp table of the open table when missing; false when it cannot be had (the
    // records are then read without stamps and none are written).
    bool stampsReady(Connection &c);
    void writeStampOn(Connection &c, const QString &id, const BakFileStamp *stamp,
                      const QByteArray &digest = QByteArray());
    // The columns a file state is read from after the record's four, and the tables: " from
    // <records> t", joined with the stamps where they can be had.
    QString stateColumns(Connection &c);
    void runStampStatement(Connection &c, const QString &sqlPattern, const QVariantList &values);
    QString m_StampsReadyFor;  // the quoted table whose stamp table is known to exist
    // Whether the sent table may hold rows: most stores never had their history cleared, and a
    // pass then asks nothing of it. Store's thread only.
    bool m_SentMayHoldRows = false;
    QList<QStringList> selectRows(const QString &sqlPattern, const QVariantList &values);
    // The same on the store's thread.
    QList<QStringList> selectRowsOn(Connection &c, const QString &sqlPattern,
                                    const QVariantList &values);
};
