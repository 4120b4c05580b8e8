// Figures for the core's hot paths, each beside a baseline doing the same work the plain way.
//   debug log: time per record through the handler (masking, time, the write that hands the record
//              to the system before the call returns) against appending and flushing the same
//              records to an open file;
//   settings:  one atomic save of configure.ini against a plain truncate-and-write of the same bytes.

#include "DebugLog.h"
#include "GlobalConfig.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

namespace {

void benchDebugLog(const QTemporaryDir &dir)
{
    const int records = 20000;
    const QString body = QStringLiteral("POST http://127.0.0.1:9989/nexum/v1/file {\"method\":\"list\",\"session\":\"abcdef\",\"path\":\"backup/\"}");
    QStringList messages;
    for (int i = 0; i < records; ++i)
        messages.append(QStringLiteral("%1 ").arg(i) + body);

    // The handler as Qt calls it with a finished message.
    DebugLog::setFolder(dir.filePath(QStringLiteral("log")));
    const QMessageLogContext context;
    QElapsedTimer timer;
    timer.start();
    for (const QString &message : messages)
        DebugLog::messageHandler(QtDebugMsg, context, message);
    const double handlerMs = timer.nsecsElapsed() / 1e6;

    // The same through qDebug, with Qt's formatting of the message on the caller's side.
    DebugLog::setFolder(dir.filePath(QStringLiteral("log-qdebug")));
    DebugLog::install(true);
    timer.restart();
    for (int i = 0; i < records; ++i)
        qDebug("%d %s", i, qUtf8Printable(body));
    const double qdebugMs = timer.nsecsElapsed() / 1e6;
    DebugLog::install(false);

    // Baseline: the same records appended to a file that is already open, each handed to the
    // operating system before the next (as the log must survive a crash).
    QFile plain(dir.filePath(QStringLiteral("plain.log")));
    plain.open(QIODevice::WriteOnly | QIODevice::Append);
    timer.restart();
    for (const QString &message : messages) {
        plain.write((QStringLiteral("2026-01-01 00:00:00.000 Debug: ") + message + QStringLiteral("\r\n\n")).toUtf8());
        plain.flush();
    }
    const double plainMs = timer.nsecsElapsed() / 1e6;

    std::printf("debug log: %d records  handler %.2f us/rec  baseline (open file, flushed per record) %.2f us/rec  ratio %.2f\n",
                records, handlerMs * 1000 / records, plainMs * 1000 / records, handlerMs / plainMs);
    std::printf("           through qDebug (with Qt's formatting) %.2f us/rec  ratio %.2f\n",
                qdebugMs * 1000 / records, qdebugMs / plainMs);
}

void benchSave(const QTemporaryDir &dir, int users)
{
    GlobalConfig cfg;
    cfg.initWithPath(dir.filePath(QStringLiteral("configure-%1.ini").arg(users)));
    for (int i = 0; i < users; ++i) {
        QuorixPC::UserConfig u;
        u.userName = QStringLiteral("user%1").arg(i);
        u.device.sn = QStringLiteral("SN%1").arg(i);
        u.session = QString(64, QLatin1Char('s'));
        u.refreshToken = QString(64, QLatin1Char('r'));
        cfg.userList.append(u);
    }
    const int rounds = 50;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < rounds; ++i)
        cfg.save();
    const double saveMs = timer.nsecsElapsed() / 1e6 / rounds;

    QFile written(cfg.configPath);
    written.open(QIODevice::ReadOnly);
    const QByteArray bytes = written.readAll();
    written.close();
    QFile plain(dir.filePath(QStringLiteral("plain-%1.ini").arg(users)));
    timer.restart();
    for (int i = 0; i < rounds; ++i) {
        plain.open(QIODevice::WriteOnly | QIODevice::Truncate);
        plain.write(bytes);
        plain.close();
    }
    const double plainMs = timer.nsecsElapsed() / 1e6 / rounds;
    std::printf("configure.ini save: %4d users, %7d bytes  atomic %.3f ms  baseline truncate-and-write %.3f ms\n",
                users, int(bytes.size()), saveMs, plainMs);
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    benchDebugLog(dir);
    if (qEnvironmentVariableIsSet("TESSARO_BENCH_LOG_ONLY"))
        return 0;
    // The saves log a line each; keep them off the figures.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    for (int users : {1, 10, 100, 1000})
        benchSave(dir, users);
    return 0;
}
