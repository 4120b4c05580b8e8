#pragma once

#include <QString>
#include <QStringList>

// One finished backup record as the record list shows it, built from a row of the record store.
struct BakRecordInfo {
    QString id;
    QString filename;
    QString srcpath;   // local path of the file
    QString tarpath;   // box path the file went to
    qint64 allsize = 0;
    qint64 sendsize = 0;
    QString pid;
    qint64 etime = 0;  // seconds since 1970; 64-bit, so records ending after 2038 stay listed
    bool success = false;
    int status = 0;
    QString statustext;

    static BakRecordInfo fromRow(const QStringList &row);
};
