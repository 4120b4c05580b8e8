#pragma once
// What the backup control's tests and the backup dialog's tests set up alike: the box double, the
// record store and settings of one signed-in user, both passes of the worker holder, and folders of
// small files in a private temporary folder. A test class derives from it after QObject.

#include "BakCheckLocalDirThread.h"
#include "BakDB.h"
#include "BakFileListThread.h"
#include "GlobalConfig.h"
#include "PassFixture.h"
#include "WorkerThreadHolder.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

namespace backup_test {

class BackupFixture
{
protected:
    QString folder(const QString &name) const { return QDir(m_dir.path()).filePath(name) + '/'; }
    QString remoteRoot() const { return QString::fromStdString("backup/" + m_box.uuid + "/备份/"); }

    // Once per test program: the double, the store and the settings of the user "alice" of the
    // box "SN1", and the two passes.
    void openSession()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(m_box.start());
        QVERIFY(BakDB::instance()->openForSession("u1", "SN1"));
        g_config.initWithPath(QDir(m_dir.path()).filePath("configure.ini"));
        g_config.currentUser.userName = "alice";
        g_config.currentUser.device.sn = "SN1";
        g_config.userList = {g_config.currentUser};
        g_config.sessionInfo.uuid = QString::fromStdString(m_box.uuid);
        m_full = WorkerThreadHolder::instance()->bakCheckLocalDirThread();
        m_incremental = WorkerThreadHolder::instance()->bakFileListThread();
        QVERIFY(m_full && m_incremental);
    }

    // Before every test: a box without faults or logged requests, the session pointed at it, no
    // move of the backup folder, nothing stored or queued, the default rules.
    void resetSession()
    {
        m_box.sim.clearFaults();
        m_box.sim.clearRequests();
        setSession(QString::number(m_box.sim.port()), QString::fromStdString(m_box.session.accessToken));
        g_config.backupDirMoveState = 0;
        QVERIFY(BakDB::instance()->deleteAll());
        m_full->clearQueue();
        g_config.resetBackupSettings();
    }

    // Each named folder made again with the given files (path below the folder, size).
    void makeFolders(const QStringList &names, const QList<QPair<QString, qint64>> &files)
    {
        for (const QString &name : names) {
            QDir(folder(name)).removeRecursively();
            quint32 seed = 0;
            for (const auto &file : files)
                QVERIFY(makeFile(folder(name) + file.first, file.second, ++seed));
        }
    }

    // After every test: both passes told to stop, and their threads ended.
    void stopPasses()
    {
        m_incremental->stopBackup();
        QVERIFY(m_incremental->wait(30000));
        m_full->stopBackup(true);
        QVERIFY(m_full->wait(30000));
    }

    QTemporaryDir m_dir;
    TransferBox m_box;
    BakCheckLocalDirThread *m_full = nullptr;
    BakFileListThread *m_incremental = nullptr;
};

} // namespace backup_test
