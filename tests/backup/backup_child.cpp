// A client process for the backup kill test: opens the user's backup record store, queues the
// slots it holds (or the given folder when there are none yet) and runs one full pass against a
// box on loopback.
//
//   backup_child <port> <token> <client uuid> <local folder> [burst]
//
// With "burst", the folder becomes slot "001" and every file in it is reported at once to the
// incremental pass, as the folder monitor reports a burst of changes; the child ends once the pass
// waits for further paths.
//
// Exit status: the pass's verdict (the incremental pass: 1 when its batch ended complete, 0 when
// not), 99 when the pass ended without one, 100 on bad arguments.
#include "BakCheckLocalDirThread.h"
#include "BakDB.h"
#include "BakFileListThread.h"
#include "GlobalConfig.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QMutexLocker>
#include <QStringList>
#include <QTimer>

namespace {

int runBurst(QCoreApplication &app, const QString &folder, const QString &remoteRoot)
{
    BakDB *store = BakDB::instance();
    store->saveFolder(QStringLiteral("001"), folder, remoteRoot);
    store->saveFolder(QStringLiteral("000"), QString(), QString());
    BakFileListThread pass;
    int verdict = 99;
    bool batchEnded = false;
    QObject::connect(&pass, &BakFileListThread::getfilesover, &app, [&](bool) { batchEnded = true; });
    // The pass is done once a batch has ended and it waits with nothing left. A batch's end
    // arrives here before the pass is back in its wait (or while the next batch runs), so the
    // state is looked at until it holds, not once when the end arrives.
    QTimer done;
    done.setInterval(10);
    QObject::connect(&done, &QTimer::timeout, &app, [&] {
        if (batchEnded && pass.backupState() == PassState::Waiting && pass.pendingCount() == 0) {
            verdict = store->getStatus(QStringLiteral("000"));
            app.quit();
        }
    });
    done.start();
    pass.start();
    QStringList paths;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        paths << it.next();
    for (const QString &path : paths)
        pass.onAddFileList(path);
    app.exec();
    pass.stopBackup();
    pass.wait();
    return verdict;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 5)
        return 100;
    {
        QMutexLocker lock(&g_config.mutex);
        g_config.sessionInfo.ip = QStringLiteral("127.0.0.1");
        g_config.sessionInfo.port = args.at(1);
        g_config.sessionInfo.token = args.at(2);
        g_config.isOnline = true;
        g_config.currentUser.overwriting = true;
    }
    if (!BakDB::instance()->openForSession(QStringLiteral("10001"), QStringLiteral("NVX1")))
        return 101;
    const QString remoteRoot = QStringLiteral("backup/") + args.at(3) + QStringLiteral("/备份/");
    if (args.size() > 5 && args.at(5) == QLatin1String("burst")) {
        const int verdict = runBurst(app, args.at(4), remoteRoot);
        BakDB::instance()->flush();
        return verdict;
    }

    BakCheckLocalDirThread pass{QString(), QString(), QString()};
    pass.loadFolders();
    if (pass.queueSize() == 0)
        pass.addFolder(QStringLiteral("001"), args.at(4), remoteRoot);
    int verdict = 99;
    QObject::connect(&pass, &BakCheckLocalDirThread::getfilesover, &app,
                     [&verdict](char code, const QString &) { verdict = code; });
    QObject::connect(&pass, &QThread::finished, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    pass.start();
    app.exec();
    BakDB::instance()->flush();
    return verdict;
}
