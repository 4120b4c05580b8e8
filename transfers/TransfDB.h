#pragma once

#include "SqlStore.h"

#include <QHash>
#include <QList>
#include <QStringList>

// The transfer-task store "base.db": one row of 22 text columns per upload or download task, one
// table per user and box; beside each table, the identity of an upload's source with its resume
// point. Unfinished rows (history "0") come back into the queues at the next
// sign-in; finished rows are the history lists.
//
// Running tasks write through the generation they started with: their progress writes are handed
// in without waiting and each touches only its own columns, and their end write runs after every
// progress write they handed in before it.
class TransfDB : public SqlStore
{
public:
    static constexpr int kColumns = 22;
    enum Column {
        Id, ProgressType, FileName, SrcPath, TarPath, SendSize, AllSize, IsDir, StopNum, StopFile,
        IsMove, History, Success, Status, StatusText, Percent, Pid, FSendSize, FAllSize, CtTime,
        EndTime, Area
    };

    static TransfDB *instance();

    bool insertRow(const QStringList &values);
    // Sets every column but the id from the list (id first).
    bool updateRow(const QStringList &values);
    bool contains(const QString &id);
    // Fills row with the task's 22 values; leaves it untouched when there is no such row.
    void selectRow(const QString &id, QStringList &row);
    void selectUnfinished(QList<QStringList> &rows);
    // kind: 0 uploads, 1 downloads, 2 safebox uploads, 3 safebox downloads.
    void selectHistory(int kind, QList<QStringList> &rows);
    bool deleteById(const QString &id);
    bool deleteFinishedUploads();
    bool deleteFinishedDownloads();
    bool deleteFinishedSafeboxUploads();
    bool deleteFinishedSafeboxDownloads();
    bool deleteAll();

    // The writes of a running task, for the generation it started with.
    // A fresh row for a task that starts from nothing: a record of the same task that ended
    // done is kept under an id of its own, a failed or cancelled one is overwritten.
    bool writeNewRow(quint64 forGeneration, const QStringList &values);
    // The resume point the box or the local file has confirmed, with the identity of the source
    // an upload's confirmed bytes were read from (SourceIdentity's text; empty for downloads).
    void postResumePoint(quint64 forGeneration, const QString &id, qint64 fileDone, int stopNum,
                         const QString &pid, const QString &sourceIdentity);
    // The same for a folder upload, with the file the point lies in and its size, so that a
    // resume can tell whether the folder changed since.
    void postDirResumePoint(quint64 forGeneration, const QString &id, qint64 fileDone, int stopNum,
                            const QString &pid, const QString &filePath, qint64 fileSize,
                            const QString &sourceIdentity);
    // The source identity kept with the task's resume point; empty when none was kept (a row of
    // an older store, a new task).
    QString selectSourceIdentity(const QString &id);
    void postDoneBytes(quint64 forGeneration, const QString &id, qint64 done);
    // What a download holds: the bytes of its finished files (folders) and those its temporary
    // file keeps for the next run, as the list shows them after a restart.
    void postHeldBytes(quint64 forGeneration, const QString &id, qint64 done, qint64 fileHeld);
    void postAllSize(quint64 forGeneration, const QString &id, qint64 allSize);
    // The end of a run; a paused run stays listed. Waits until it is written.
    bool recordEnd(quint64 forGeneration, const QString &id, int status, const QString &statusText,
                   bool keepListed);
    // An idle task taken off its queue: cancelled and finished.
    bool markRemoved(const QString &id);
    // The text of a task that ended done: for a folder upload, the files still not on the box
    // once its failed files were sent again (empty: none). A record in any other state keeps its
    // text. Waits until it is written.
    bool recordDoneText(quint64 forGeneration, const QString &id, const QString &statusText);

protected:
    void afterOpen(Connection &c) override;
    // Makes the source identities' table, also beside a task table an earlier version made.
    bool afterCreate(Connection &c) override;
    void beforeJob(Connection &c) override;
    QString createStatement(const QString &quotedTable) const override;
    void logCreate(const QString &table) const override;
    QString fileName() const override { return QStringLiteral("base.db"); }
    QString tablePrefix() const override { return QStringLiteral("transfer"); }

private:
    // The end of a run as recordEnd writes it.
    struct RunEnd {
        QString status;
        QString statusText;
        QString endTime;
        bool keepListed = false;
    };

    TransfDB();
    void writeSourceIdentity(Connection &c, const QString &id, const QString &sourceIdentity);
    static bool writeEnd(QSqlQuery &query, const Connection &c, const QString &id, const RunEnd &end);

    // Ends the disk refused (a full disk), by task id, written before the next statement of the
    // table once it takes them: a finished task whose end was lost would be restored as
    // unfinished and run again. Touched on the store's thread only.
    QHash<QString, RunEnd> m_RefusedEnds;
    bool runWrite(const QString &sqlPattern, const QVariantList &values, const char *successLine);
    void selectRows(const QString &where, const QVariantList &values, QList<QStringList> &rows);
};
