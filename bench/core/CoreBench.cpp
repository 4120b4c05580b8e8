// Figures for the core's hot paths, each beside a baseline doing the same work the plain way.
//   debug log: records per second through the handler (redaction, open-append-close per record,
//              as the log must survive a crash) against appending the same records to an open file;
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

    DebugLog::setFolder(dir.filePath(QStringLiteral("log")));
    DebugLog::install(true);
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < records; ++i)
        qDebug("%d %s", i, qUtf8Printable(body));
    const double handlerMs = timer.nsecsElapsed() / 1e6;
    DebugLog::install(false);

    QFile plain(dir.filePath(QStringLiteral("plain.log")));
    plain.open(QIODevice::WriteOnly | QIODevice::Append);
    timer.restart();
    for (int i = 0; i < records; ++i)
        plain.write((QStringLiteral("2026-01-01 00:00:00.000 Debug: %1 ").arg(i) + body + QStringLiteral("\r\n\n")).toUtf8());
    plain.flush();
    const double plainMs = timer.nsecsElapsed() / 1e6;

    std::printf("debug log: %d records  handler %.0f rec/s (%.1f us/rec)  baseline open file %.0f rec/s (%.1f us/rec)\n",
                records, records / (handlerMs / 1000), handlerMs * 1000 / records, records / (plainMs / 1000),
                plainMs * 1000 / records);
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
    // The saves log a line each; keep them off the figures.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    for (int users : {1, 10, 100, 1000})
        benchSave(dir, users);
    return 0;
}
