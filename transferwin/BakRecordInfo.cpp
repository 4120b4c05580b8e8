/*
 * Turns one row of text cells from the record store into a typed record; a row with too few cells
 * gives a default record with an empty id.
 */
#include "BakRecordInfo.h"

#include "BakDB.h"

BakRecordInfo BakRecordInfo::fromRow(const QStringList &row)
{
    BakRecordInfo info;
    if (row.size() < BakDB::kColumns)
        return info;
    info.id = row.at(BakDB::Id);
    info.filename = row.at(BakDB::FileName);
    info.srcpath = row.at(BakDB::SrcPath);
    info.tarpath = row.at(BakDB::TarPath);
    // Read by way of double, so exponent text such as 1.5e3 gives 1500.
    info.allsize = qint64(row.at(BakDB::AllSize).toDouble());
    info.sendsize = qint64(row.at(BakDB::SendSize).toDouble());
    info.pid = row.at(BakDB::Pid);
    info.etime = row.at(BakDB::ETime).toLongLong(nullptr, 10);
    info.success = row.at(BakDB::Success).toInt() != 0;
    info.status = row.at(BakDB::Status).toInt();
    info.statustext = row.at(BakDB::StatusText);
    return info;
}
