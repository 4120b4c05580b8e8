#pragma once
// The transfer controller against a box double on loopback, its stores in a temporary folder,
// and a log of everything it reports, kept on the test's thread.

#include "../transfers/TransferBox.h"
#include "FileRecords.h"
#include "MetaTypes.h"
#include "TransfControlThread.h"
#include "TransfDB.h"
#include "UpDirErrorDB.h"

#include <QMap>
#include <QObject>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>

#include <QtTest>

#include <memory>
#include <stdexcept>

namespace queue_test {

using QuorixPC::TransfFileInfo;

// What the controller emitted, one line per signal, in the order the test thread saw them.
class SignalLog : public QObject
{
    Q_OBJECT

public:
    explicit SignalLog(TransfControlThread *controller)
    {
        connect(controller, &TransfControlThread::addtask, this, [this](QVariant v) {
            lines << "addtask " + v.value<TransfFileInfo>().id;
        });
        connect(controller, &TransfControlThread::itemfinished, this,
                [this](const QString &id, int type) { lines << QStringLiteral("itemfinished %1 %2").arg(id).arg(type); });
        connect(controller, &TransfControlThread::isitemrunning, this,
                [this](const QString &id, bool running, int) {
                    lines << QStringLiteral("running %1 %2").arg(id).arg(running ? 1 : 0);
                });
        connect(controller, &TransfControlThread::OnTransfStateChangedSignal, this,
                [this](TransferListKind kind, TransferState state) {
                    lines << QStringLiteral("state %1 %2").arg(int(kind)).arg(int(state));
                });
        connect(controller, &TransfControlThread::OnUploadDoneSignal, this,
                [this](const QString &tarpath) { lines << "uploaddone " + tarpath; });
        connect(controller, &TransfControlThread::valuechanged, this,
                [this](const QString &id, qint64, qint64 done, int) { progress[id] << done; });
        connect(controller, &TransfControlThread::OnDownDoneSignal, this,
                [this](const QString &filename) { lines << "downdone " + filename; });
        connect(controller, &TransfControlThread::OnGetUploadFolderSizeSignal, this,
                [this](const QString &id, bool, qint64 size, bool) {
                    lines << QStringLiteral("size %1 %2").arg(id).arg(size);
                });
        connect(controller, &TransfControlThread::OnAskRedoErrorFileSignal, this,
                [this](const QString &id, const QString &, int, int failed) {
                    lines << QStringLiteral("askredo %1 %2").arg(id).arg(failed);
                });
    }
    int count(const QString &line) const { return lines.count(line); }
    bool has(const QString &line) const { return lines.contains(line); }
    QStringList starting(const QString &prefix) const
    {
        QStringList found;
        for (const QString &line : lines)
            if (line.startsWith(prefix))
                found << line;
        return found;
    }

    QStringList lines;
    QMap<QString, QList<qint64>> progress;
};

inline TransfFileInfo task(int progresstype, const QString &src, const QString &tar, int area = 0,
                           qint64 size = 0)
{
    TransfFileInfo t;
    t.progresstype = TransferKind(progresstype);
    t.srcpath = src;
    t.tarpath = tar;
    t.area = TransferArea(area);
    t.isdir = progresstype == 1 || progresstype == 3;
    t.allsize = size;
    t.filename = src.mid(src.lastIndexOf('/') + 1);
    return t;
}

inline bool openStores(const QString &folder, const QString &key)
{
    TransfDB::instance()->closeDb();
    UpDirErrorDB::instance()->closeDb();
    return TransfDB::instance()->initTable(key, "708394", folder + "/base.db", "transfer" + key)
           && UpDirErrorDB::instance()->initTable(key, "708394", folder + "/upbase.db",
                                                  "uptransfer" + key);
}

// The box's answers that it no longer holds an upload as the request supposes (offset beyond what
// it holds, unknown id, and the like): the client sends the file again from its first byte.
inline bool boxLostTheUpload(int errorCode)
{
    return errorCode >= -42013 && errorCode <= -42010;
}

inline bool boxHas(const transfers_test::TransferBox &box, const QString &boxPath)
{
    try {
        box.sim.readFile(boxPath.toStdString());
        return true;
    } catch (const std::invalid_argument &) {
        return false;
    }
}

inline QStringList storedRow(const QString &id)
{
    QStringList row;
    TransfDB::instance()->selectRow(id, row);
    return row;
}

// One box for the whole run, and for each test a controller of its own on stores of its own, with
// the log of what it reports.
class ControllerFixture
{
protected:
    void startBox()
    {
        QuorixPC::registerMetaTypes();
        transfers_test::shortenWaits();
        QVERIFY(m_dir.isValid());
        QVERIFY(m_box.start());
    }

    // Every test has a table of its own.
    void openController()
    {
        m_key = QStringLiteral("u%1SN").arg(++m_round);
        QVERIFY(openStores(m_dir.path(), m_key));
        newController();
    }

    void newController()
    {
        m_controller = std::make_unique<TransfControlThread>();
        m_log = std::make_unique<SignalLog>(m_controller.get());
    }

    void dropController()
    {
        m_log.reset();
        m_controller.reset();
    }

    // The box's faults cleared and every task cancelled and joined before the controller goes.
    void closeController()
    {
        m_box.sim.clearFaults();
        m_controller->cancelAllTasks();
        QVERIFY(m_controller->joinRunning(20000));
        QCoreApplication::processEvents();
        dropController();
    }

    QTemporaryDir m_dir;
    transfers_test::TransferBox m_box;
    QString m_key;
    std::unique_ptr<TransfControlThread> m_controller;
    std::unique_ptr<SignalLog> m_log;
    int m_round = 0;
};

} // namespace queue_test
