#pragma once
// The client's transfer side (controller, task threads, stores) at work against a box double
// that the test can stop and start again on its data, with a probe of the GUI thread.

#include "../queue/QueueFixture.h"
#include "../transfers/FolderTrees.h"
#include "GuiStallProbe.h"
#include "TransfModel.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

namespace faults_test {

using namespace transfers_test;
using namespace queue_test;

constexpr qint64 kMiB = 1024 * 1024;
const std::string kListRoute = "/nexum/v1/file:list";
constexpr int kBoxDiskFull = -42025;

// A file of size bytes from a seed, written a block at a time.
inline bool writeSeeded(const QString &path, qint64 size, quint32 seed)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QRandomGenerator generator(seed);
    QByteArray block(int(4 * kMiB), Qt::Uninitialized);
    for (qint64 left = size; left > 0;) {
        const qint64 n = qMin<qint64>(left, block.size());
        generator.fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
        if (file.write(block.constData(), n) != n)
            return false;
        left -= n;
    }
    return true;
}

inline QByteArray md5Of(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    QCryptographicHash hash(QCryptographicHash::Md5);
    hash.addData(&file);
    return hash.result().toHex();
}

// 1,000 small files in ten folders, sizes from a seed.
inline bool writeTree(const QString &root, quint32 seed)
{
    QRandomGenerator sizes(seed);
    for (int folder = 0; folder < 10; ++folder)
        for (int file = 0; file < 100; ++file) {
            const QString path = QStringLiteral("%1/d%2/f%3.bin").arg(root).arg(folder).arg(file);
            if (!writeSeeded(path, 512 + sizes.bounded(8 * 1024), seed + quint32(folder * 100 + file)))
                return false;
        }
    return true;
}

// Every file below root that looks like a partial transfer.
inline QStringList partialFiles(const QString &root)
{
    QStringList found;
    const QMap<QString, QString> tree = treeOf(root);
    for (auto it = tree.cbegin(); it != tree.cend(); ++it)
        if (it.key().endsWith(QLatin1String(".tempdata")))
            found << it.key();
    return found;
}

// The state a task's row in the history list shows.
inline QString shownStatus(const QString &id)
{
    const QStringList row = storedRow(id);
    return row.isEmpty() ? QString() : TransfModel::statusText(row.at(TransfDB::Status).toInt());
}

inline TransfFileInfo uploadTask(const QString &local, const QString &boxFolder, bool folder)
{
    TransfFileInfo task;
    task.area = TransferArea::Normal;
    task.progresstype = folder ? TransferKind::FolderUpload : TransferKind::FileUpload;
    task.filename = local.section(QLatin1Char('/'), -1);
    task.srcpath = local;
    task.allsize = folder ? 0 : QFileInfo(local).size();
    task.isdir = folder;
    task.tarpath = boxFolder + QLatin1Char('/') + task.filename;
    return task;
}

inline TransfFileInfo downloadTask(const QString &boxPath, qint64 size, const QString &localFolder,
                                   bool folder)
{
    TransfFileInfo task;
    task.area = TransferArea::Normal;
    task.progresstype = folder ? TransferKind::FolderDownload : TransferKind::FileDownload;
    task.filename = boxPath.section(QLatin1Char('/'), -1);
    task.srcpath = boxPath;
    task.allsize = size;
    task.isdir = folder;
    task.tarpath = localFolder + QLatin1Char('/') + task.filename;
    return task;
}

} // namespace faults_test
