// A client process for the kill test: runs one upload or download through the engine against a
// box on loopback, keeping the upload's confirmed resume point in a state file the way a task
// store would, so that a killed run can be continued by the next one.
//
//   transfer_child upload   <port> <token> <local file> <box path> <state file>
//   transfer_child download <port> <token> <box path> <local file> <size>
//   transfer_child updir    <port> <token> <local folder> <box folder> <state file>
//   transfer_child downdir  <port> <token> <box folder> <local folder> <state file>
//
// Exit status: the engine's result code.
#include "GlobalConfig.h"
#include "MyHttp.h"

#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>
#include <QStringList>

namespace {

// An upload's point: "offset pid source-identity".
void saveResumePoint(const QString &stateFile, qint64 offset, const QString &pid,
                     const QString &sourceIdentity)
{
    QSaveFile file(stateFile);
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(QByteArray::number(offset) + ' ' + pid.toUtf8() + ' ' + sourceIdentity.toUtf8());
    file.commit();
}

// A folder upload's point: "stopnum offset pid size source-identity" on the first line, the
// file on the second.
void saveDirPoint(const QString &stateFile, int stopnum, qint64 offset, const QString &pid,
                  const QString &path, qint64 size, const QString &sourceIdentity)
{
    QSaveFile file(stateFile);
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(QByteArray::number(stopnum) + ' ' + QByteArray::number(offset) + ' '
               + (pid.isEmpty() ? QByteArray("-") : pid.toUtf8()) + ' ' + QByteArray::number(size)
               + ' ' + (sourceIdentity.isEmpty() ? QByteArray("-") : sourceIdentity.toUtf8())
               + '\n' + path.toUtf8());
    file.commit();
}

void saveCount(const QString &stateFile, int stopnum)
{
    QSaveFile file(stateFile);
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(QByteArray::number(stopnum));
    file.commit();
}

int uploadFolder(MyHttp &engine, const QStringList &args)
{
    const QString stateFile = args.at(6);
    bool resume = false;
    QFile state(stateFile);
    if (state.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> lines = state.readAll().split('\n');
        const QList<QByteArray> point = lines.value(0).split(' ');
        if (point.size() == 5) {
            const QString pid = point.at(2) == "-" ? QString() : QString::fromUtf8(point.at(2));
            const QString identity = point.at(4) == "-" ? QString() : QString::fromUtf8(point.at(4));
            engine.setDirResumeState(point.at(0).toInt(), point.at(1).toLongLong(), pid);
            engine.setDirResumeFile(QString::fromUtf8(lines.value(1)), point.at(3).toLongLong(),
                                    identity);
            resume = true;
        }
    }
    QObject::connect(&engine, &MyHttp::dirResumePointChanged, &engine,
                     [stateFile](int stopnum, qint64 offset, const QString &pid,
                                 const QString &path, qint64 size, const QString &identity) {
                         saveDirPoint(stateFile, stopnum, offset, pid, path, size, identity);
                     });
    engine.uploadDir(args.at(4), args.at(5), resume);
    return transferResultValue(engine.m_Result);
}

int downloadFolder(MyHttp &engine, const QStringList &args)
{
    const QString stateFile = args.at(6);
    QFile state(stateFile);
    if (state.open(QIODevice::ReadOnly))
        engine.setStopNum(state.readAll().toInt());
    QObject::connect(&engine, &MyHttp::resumePointChanged, &engine,
                     [stateFile](int stopnum, qint64, const QString &) { saveCount(stateFile, stopnum); });
    engine.downloadDir(1, args.at(4), args.at(5));
    return transferResultValue(engine.m_Result);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 7)
        return 100;
    {
        QMutexLocker lock(&g_config.mutex);
        g_config.sessionInfo.ip = QStringLiteral("127.0.0.1");
        g_config.sessionInfo.port = args.at(2);
        g_config.sessionInfo.token = args.at(3);
        g_config.isOnline = true;
    }

    MyHttp engine;
    if (args.at(1) == QLatin1String("upload")) {
        const QString stateFile = args.at(6);
        QFile state(stateFile);
        if (state.open(QIODevice::ReadOnly)) {
            const QList<QByteArray> parts = state.readAll().split(' ');
            if (parts.size() == 3)
                engine.setResumeState(parts.at(0).toLongLong(), QString::fromUtf8(parts.at(1)),
                                      QString::fromUtf8(parts.at(2)));
        }
        QObject::connect(&engine, &MyHttp::resumePointChanged, &engine,
                         [stateFile](int, qint64 offset, const QString &pid,
                                     const QString &identity) {
                             saveResumePoint(stateFile, offset, pid, identity);
                         });
        engine.uploadFile(args.at(4), args.at(5), true);
    } else if (args.at(1) == QLatin1String("updir")) {
        return uploadFolder(engine, args);
    } else if (args.at(1) == QLatin1String("downdir")) {
        return downloadFolder(engine, args);
    } else if (args.at(1) == QLatin1String("download")) {
        engine.downloadFile(args.at(4), args.at(5), args.at(6).toLongLong());
    } else {
        return 100;
    }
    return transferResultValue(engine.m_Result);
}
