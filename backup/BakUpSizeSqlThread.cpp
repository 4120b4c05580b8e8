/*
 * Stores one progress value per thread object: run() makes a single database write from the
 * constant members, and the destructor blocks in wait() until run() has returned.
 */
#include "BakUpSizeSqlThread.h"

#include "BakDB.h"

#include <QDebug>

BakUpSizeSqlThread::BakUpSizeSqlThread(const QString &id, qint64 bytes, const QString &pid,
                                       quint64 generation)
    : m_Id(id), m_Bytes(bytes), m_Pid(pid), m_Generation(generation)
{
}

BakUpSizeSqlThread::~BakUpSizeSqlThread()
{
    qDebug() << "UpSizeSqlThread del";
    requestInterruption();
    quit();
    wait();
}

void BakUpSizeSqlThread::run()
{
    if (!BakDB::instance()->writeSentSize(m_Generation, m_Id, m_Bytes, m_Pid))
        qDebug() << "备份任务进度写入数据库失败";
}
