// A client process for the backup kill test: opens the user's backup record store, queues the
// slots it holds (or the given folder when there are none yet) and runs one full pass against a
// box on loopback.
//
//   backup_child <port> <token> <client uuid> <local folder>
//
// Exit status: the pass's verdict, 99 when the pass ended without one, 100 on bad arguments.
#include "BakCheckLocalDirThread.h"
#include "BakDB.h"
#include "GlobalConfig.h"

#include <QCoreApplication>
#include <QMutexLocker>
#include <QStringList>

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

    BakCheckLocalDirThread pass{QString(), QString(), QString()};
    pass.loadFolders();
    if (pass.queueSize() == 0)
        pass.addFolder(QStringLiteral("001"), args.at(4),
                       QStringLiteral("backup/") + args.at(3) + QStringLiteral("/备份/"));
    int verdict = 99;
    QObject::connect(&pass, &BakCheckLocalDirThread::getfilesover, &app,
                     [&verdict](char code, const QString &) { verdict = code; });
    QObject::connect(&pass, &QThread::finished, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    pass.start();
    app.exec();
    BakDB::instance()->flush();
    return verdict;
}
