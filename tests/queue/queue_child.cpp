// A client process for the queue kill test: runs the transfer controller with its stores until
// every queued task has left the queues.
//
//   queue_child add    <port> <token> <store folder> <task file>   queue the tasks and run them
//   queue_child resume <port> <token> <store folder>               restore, then start them all
//
// The task file holds one task a line: progresstype, area, source, target, size and name,
// separated by tabs. "rows" is printed once every added task has its row in the store.
#include "GlobalConfig.h"
#include "MetaTypes.h"
#include "TaskId.h"
#include "TransfControlThread.h"
#include "TransfDB.h"
#include "UpDirErrorDB.h"

#include <QCoreApplication>
#include <QFile>
#include <QMutexLocker>
#include <QTimer>

#include <cstdio>

using QuorixPC::TransfFileInfo;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QuorixPC::registerMetaTypes();
    const QStringList args = app.arguments();
    if (args.size() < 5)
        return 100;
    {
        QMutexLocker lock(&g_config.mutex);
        g_config.sessionInfo.ip = QStringLiteral("127.0.0.1");
        g_config.sessionInfo.port = args.at(2);
        g_config.sessionInfo.token = args.at(3);
        g_config.isOnline = true;
    }
    const QString folder = args.at(4);
    const QString key = QStringLiteral("u1SN1");
    if (!TransfDB::instance()->initTable(key, "708394", folder + "/base.db", "transfer" + key)
        || !UpDirErrorDB::instance()->initTable(key, "708394", folder + "/upbase.db", "uptransfer" + key))
        return 101;

    TransfControlThread controller;
    QStringList ids;
    if (args.at(1) == QLatin1String("add")) {
        if (args.size() < 6)
            return 100;
        QFile file(args.at(5));
        if (!file.open(QIODevice::ReadOnly))
            return 102;
        for (const QByteArray &line : file.readAll().split('\n')) {
            const QStringList f = QString::fromUtf8(line).split(QLatin1Char('\t'));
            if (f.size() < 6)
                continue;
            TransfFileInfo task;
            task.progresstype = TransferKind(f.at(0).toInt());
            task.area = TransferArea(f.at(1).toInt());
            task.srcpath = f.at(2);
            task.tarpath = f.at(3);
            task.allsize = f.at(4).toLongLong();
            task.filename = f.at(5);
            task.isdir = isFolder(task.progresstype);
            const bool upload = isUpload(task.progresstype);
            const bool added = task.area == TransferArea::Safebox ? (upload ? controller.addSafeboxUploadTask(task, true)
                                                        : controller.addSafeboxDownloadTask(task, true))
                                              : (upload ? controller.addUploadTask(task, true)
                                                        : controller.addDownloadTask(task, true));
            if (!added)
                return 103;
            ids << transferTaskId(task.srcpath, task.tarpath);
        }
    } else if (args.at(1) == QLatin1String("resume")) {
        controller.loadTasks();
        controller.startAllUploads(true);
        controller.startAllDownloads(true);
        controller.startAllSafeboxUploads(true);
        controller.startAllSafeboxDownloads(true);
    } else {
        return 100;
    }

    bool rowsSaid = ids.isEmpty();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &app, [&] {
        if (!rowsSaid) {
            bool all = true;
            for (const QString &id : qAsConst(ids))
                all = all && TransfDB::instance()->contains(id);
            if (all) {
                rowsSaid = true;
                std::fputs("rows\n", stdout);
                std::fflush(stdout);
            }
        }
        int queued = 0;
        for (char kind = 0; kind < 4; ++kind)
            queued += controller.taskCount(TransferListKind(kind));
        if (queued == 0)
            app.quit();
    });
    poll.start(10);
    const int code = app.exec();
    controller.joinRunning(10000);
    TransfDB::instance()->flush();
    return code;
}
