#pragma once

#include <QString>
#include <QThread>

// Writes the bytes the box has confirmed of a backup upload into its record, off the upload's
// own thread, so progress relaying never waits for the store.
class BakUpSizeSqlThread : public QThread
{
    Q_OBJECT

public:
    BakUpSizeSqlThread(const QString &id, qint64 bytes, const QString &pid, quint64 generation);
    ~BakUpSizeSqlThread() override;

protected:
    void run() override;

private:
    const QString m_Id;
    const qint64 m_Bytes;
    const QString m_Pid;
    const quint64 m_Generation;
};
