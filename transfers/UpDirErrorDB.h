#pragma once

#include "SqlStore.h"

#include <QList>
#include <QMap>
#include <QStringList>

// The failed-file store "upbase.db": one row per file of a folder upload that failed, kept so
// that exactly those files can be uploaded again; one table per user and box.
class UpDirErrorDB : public SqlStore
{
public:
    static constexpr int kColumns = 7;

    static UpDirErrorDB *instance();

    // file: [unused, id, area, filename, srcpath, tarpath, filesize]. True when the file is
    // stored, also when it was stored before.
    bool insertFile(const QStringList &file);
    void selectById(const QString &id, QList<QStringList> &rows);
    bool deleteById(const QString &id);
    // file: [id, unused, unused, unused, srcpath, tarpath].
    bool deleteFile(const QStringList &file);
    // Every task id that still has failed files, with its area.
    void selectTaskAreas(QMap<QString, int> &areas);

protected:
    QString createStatement(const QString &quotedTable) const override;
    void logCreate(const QString &table) const override;
    QString fileName() const override { return QStringLiteral("upbase.db"); }
    QString tablePrefix() const override { return QStringLiteral("uptransfer"); }

private:
    UpDirErrorDB();
};
