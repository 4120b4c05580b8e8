#pragma once
// The full backup pass against the box double over real folder trees: a recorder of the pass's
// signals and the box's requests, and trees with file times set in the past.

#include "BakCheckLocalDirThread.h"
#include "BakDB.h"
#include "FolderTrees.h"
#include "TransferBox.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QSet>
#include <QThread>
#include <QtTest>

namespace backup_test {

using namespace transfers_test;

const std::string kManageRoute = "/nexum/v1/file:manage";

// A file of the given size, last changed an hour ago: a pass in the same second still sees it as
// older than its upload.
inline bool makeFile(const QString &path, qint64 size, quint32 seed = 1)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (!writeFile(path, randomBytes(size, seed)))
        return false;
    QFile file(path);
    return file.open(QIODevice::ReadWrite)
           && file.setFileTime(QDateTime::currentDateTime().addSecs(-3600),
                               QFileDevice::FileModificationTime);
}

// What one pass did, as its signals and the box's log tell it.
struct PassRun {
    int verdict = -1;  // -1: no verdict
    QString text;
    QStringList events;                 // signal names in the order they arrived
    QStringList uploaded;               // names whose upload began at the box, in order
    QStringList folders;                // box folders asked for
    QList<QuorixPC::BakFileInfo> files; // getfiles
};

class PassRecorder : public QObject
{
public:
    explicit PassRecorder(BakCheckLocalDirThread *pass, TransferBox *box)
        : m_Pass(pass), m_Box(box)
    {
        connect(pass, &BakCheckLocalDirThread::getfiles, this, [this](const QVariant &v) {
            run.events << "getfiles";
            run.files << v.value<QuorixPC::BakFileInfo>();
        });
        connect(pass, &BakCheckLocalDirThread::filenamechanged, this,
                [this](const QString &) { run.events << "filenamechanged"; });
        connect(pass, &BakCheckLocalDirThread::filebakstart, this, [this] { run.events << "filebakstart"; });
        connect(pass, &BakCheckLocalDirThread::filebakend, this, [this] { run.events << "filebakend"; });
        connect(pass, &BakCheckLocalDirThread::isitemrunning, this,
                [this](bool on) { run.events << (on ? "running" : "paused"); });
        connect(pass, &BakCheckLocalDirThread::getfilesover, this, [this](char verdict, const QString &text) {
            run.events << "getfilesover";
            run.verdict = verdict;
            run.text = text;
        });
    }

    void start()
    {
        run = PassRun();
        m_First = m_Box->sim.requests().size();
        m_Pass->start();
    }

    // Waits for the pass to end and collects what the box saw.
    bool finish(int timeoutMs = 120000)
    {
        QElapsedTimer clock;
        clock.start();
        while (!m_Pass->isFinished() && clock.elapsed() < timeoutMs)
            QTest::qWait(20);
        QCoreApplication::processEvents();
        QTest::qWait(50);
        const auto requests = m_Box->sim.requests();
        for (size_t i = m_First; i < requests.size(); ++i) {
            const auto &r = requests[i];
            if (r.path == kUploadRoute && r.params.count("name"))
                run.uploaded << QString::fromStdString(r.params.at("name"));
            if (r.route == kManageRoute) {
                const QJsonObject body = QJsonDocument::fromJson(QByteArray::fromStdString(r.body)).object();
                const QJsonObject params = body.value("params").toObject();
                if (params.value("cmd").toString() == "mkdir")
                    run.folders << params.value("path").toString();
            }
        }
        return m_Pass->isFinished();
    }

    // Upload requests after the first chunk of an upload, answered by the box since the start.
    int laterChunksAnswered() const
    {
        const auto requests = m_Box->sim.requests();
        int n = 0;
        for (size_t i = m_First; i < requests.size(); ++i)
            if (requests[i].path == kUploadRoute && requests[i].params.count("pid") && requests[i].status != 0)
                ++n;
        return n;
    }

    PassRun run;

private:
    BakCheckLocalDirThread *m_Pass;
    TransferBox *m_Box;
    size_t m_First = 0;
};

inline QStringList rowOf(const QString &id)
{
    QStringList row;
    BakDB::instance()->getRecord(row, id);
    return row;
}

inline void setRules(const QStringList &suffixes, int maxMb, bool overwrite = true)
{
    QMutexLocker lock(&g_config.mutex);
    g_config.currentUser.fileExtList = suffixes;
    g_config.currentUser.bakMaxSize = maxMb;
    g_config.currentUser.overwriting = overwrite;
}

} // namespace backup_test
