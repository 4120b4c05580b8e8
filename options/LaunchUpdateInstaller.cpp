/*
 * Starts an installer package as a detached process, so that it can outlive this client. A
 * preparation that fails ends the function before any process exists.
 */
#include "LaunchUpdateInstaller.h"

#include "ClientFolders.h"
#include "UpdateHost.h"
#include "UpdatePackageFile.h"
#include "UpdateSetup.h"

#include <QDebug>
#include <QProcess>
#include <QStringList>

void LaunchUpdateInstaller(const QString &path, UpdateHost *host)
{
    // Passed as one element of the argument list, so a path with spaces needs no quotes.
    const QString logOption = QStringLiteral("/LOG=") + UpdateSetup::upgradeLogPath();
    qDebug() << "logpath:" << logOption;
    if (!ClientFolders::ensurePrivateFolder(ClientFolders::debugPath(), nullptr))
        return;

    UpdatePackageFile package;
    QString why;
    if (!package.open(path, &why)) {
        qWarning() << "installer not started:" << why;
        return;
    }
    if (!package.makeOwnerExecutable()) {
        qWarning() << "installer not started: cannot make it executable";
        return;
    }
    const QStringList arguments{QStringLiteral("/sleep"), logOption};
    // The tries follow each other without a pause, and the first success returns, so at most one
    // installer is started.
    for (int attempt = 0; attempt < 3; ++attempt) {
        qint64 pid = 0;
        const bool started = QProcess::startDetached(package.canonicalPath(), arguments, QString(), &pid);
        qDebug() << "upgrade shell " << (started ? pid : -1);
        if (started) {
            if (host)
                host->quitApp();
            return;
        }
        qWarning() << "执行安装包程序失败";
    }
}
