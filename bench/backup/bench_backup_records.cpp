// The backup record list over a large record store: one refresh (count, first page of 200, clean
// time) with 10,000 and 100,000 finished records, beside the same three statements run directly
// through QtSql on the same file in the same run; then a full pass's upload throughput with the
// list refreshing every 5 seconds beside the same pass with the list closed.
#include "BenchBoxSession.h"
#include "BakCheckLocalDirThread.h"
#include "BakDB.h"
#include "BakTreeModel.h"
#include "BakTreeView.h"
#include "ClientFolders.h"
#include "GlobalConfig.h"
#include "boxsim/BoxSim.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// An unset or non-numeric variable reads as 0, and qMax lifts that to 1, so the divisions by it
// below are safe from zero. A value of 10 gives 1,000 and 10,000 records and 40 files.
const int kScale = qMax(1, qEnvironmentVariableIntValue("TESSARO_BENCH_SCALE"));
constexpr int kRounds = 15;

QString loadAverage()
{
    // The first three fields are the averages over 1, 5 and 15 minutes; the rest of the line is
    // dropped.
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()).section(' ', 0, 2)
                                          : QStringLiteral("?");
}

// The double quotes belong to the string, so every statement names the table as a quoted SQL
// identifier. Nothing here creates the table, so main() opens the store's session before fill() or
// bareMs() runs.
const QString kTable = QStringLiteral("\"baktransferbenchSN\"");

// Fills the store with finished records in one transaction of a connection of its own.
bool fill(int count)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("fill"));
    db.setDatabaseName(ClientFolders::dbPath() + QStringLiteral("/bakbase.db"));
    bool ok = db.open();
    if (ok) {
        QSqlQuery query(db);
        // Ids restart at id0 on each call, so the finished records of the previous fill go first.
        // The delete runs before transaction() and commits by itself; the inserts then share one
        // commit instead of paying for one each. The first step to fail skips the others and the
        // loop.
        ok = query.exec(QStringLiteral("delete from %1 where history > '0'").arg(kTable)) && db.transaction()
             && query.prepare(QStringLiteral("insert into %1 values (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)").arg(kTable));
        for (int i = 0; ok && i < count; ++i) {
            const QString n = QString::number(i);
            // The insert names no columns, so these 15 values must stay in the table's column
            // order and match the 15 placeholders. Both times grow with i, so no two records share
            // one: record 7 gets 1600000007 and 1600000012.
            const QVariantList values{QStringLiteral("id") + n, "001", "f" + n + ".txt", "/home/u/f" + n + ".txt",
                                      "backup/U/备份/f" + n + ".txt", "1000", "1000", "0", "1", "1", "1", "",
                                      QString::number(1600000000 + i), QString::number(1600000005 + i), "pid"};
            for (int v = 0; v < values.size(); ++v)
                query.bindValue(v, values.at(v));
            ok = query.exec();
        }
        ok = ok && db.commit();
        if (!ok)
            std::fprintf(stderr, "fill: %s\n", qPrintable(query.lastError().text()));
    }
    db.close();
    // Qt wants no handle or query left on a connection when it is removed. The query ended with
    // its block above, and this assignment drops the last handle.
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("fill"));
    return ok;
}

// The refresh's three statements, bare, on a connection of their own.
double bareMs()
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bare"));
    db.setDatabaseName(ClientFolders::dbPath() + QStringLiteral("/bakbase.db"));
    std::vector<double> times;
    if (db.open()) {
        // The connection is opened once, outside the clock, so a round times only the statements
        // and the reading of their results.
        for (int round = 0; round < kRounds; ++round) {
            QElapsedTimer clock;
            clock.start();
            QSqlQuery count(db);
            count.exec(QStringLiteral("select count(*) from %1 where history > '0'").arg(kTable));
            count.next();
            QSqlQuery page(db);
            // SQLite's two-value limit takes the offset first and the row count second, hence 0
            // and then 200.
            page.prepare(QStringLiteral("select * from %1 where history > '0' order by etime desc limit ?, ?").arg(kTable));
            page.addBindValue(0);
            page.addBindValue(200);
            page.exec();
            // The rows are never used afterwards; they are built so that the bare figure includes
            // turning each of the 15 columns into a string.
            QList<QStringList> rows;
            while (page.next()) {
                QStringList row;
                for (int c = 0; c < 15; ++c)
                    row << page.value(c).toString();
                rows << row;
            }
            QSqlQuery clean(db);
            clean.prepare(QStringLiteral("select pid from %1 where id = ?").arg(kTable));
            // The same id that main() passes to saveFolder().
            clean.addBindValue(QStringLiteral("000"));
            clean.exec();
            clean.next();
            times.push_back(clock.nsecsElapsed() / 1e6);
        }
    }
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("bare"));
    std::sort(times.begin(), times.end());
    // With 15 rounds this is the eighth smallest time. If the database did not open there are no
    // times, and the 0 makes main() print a ratio of 0.00.
    return times.empty() ? 0 : times[times.size() / 2];
}

// Median time until the model's refresh() returns, called directly rather than through the view's
// timer. kRounds is above zero, so the list of times is never empty.
double refreshMs(BakTreeView &view)
{
    std::vector<double> times;
    for (int round = 0; round < kRounds; ++round) {
        QElapsedTimer clock;
        clock.start();
        view.recordModel()->refresh();
        times.push_back(clock.nsecsElapsed() / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

bool writeRandom(const QString &path, qint64 size, QRandomGenerator &generator)
{
    QByteArray bytes(int(size), Qt::Uninitialized);
    // Fills whole 32-bit words, so size must be a multiple of 4 or the last bytes stay
    // uninitialized; 256 KiB is 65,536 words.
    generator.fillRange(reinterpret_cast<quint32 *>(bytes.data()), int(size / 4));
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == size;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QString loadBefore = loadAverage();
    QTemporaryDir dir;
    boxsim::BoxSimOptions options;
    options.unlimitedSpace = true;
    boxsim::BoxSim sim(options);
    if (!dir.isValid() || !sim.start() || !ClientFolders::ensureBase())
        return 1;
    const std::string uuid = "BENCH000-0000-0000-0000-000000000004";
    signInBenchUser(sim, uuid);
    {
        // The braces end the lock before the store is opened below.
        QMutexLocker lock(&g_config.mutex);
        g_config.currentUser.overwriting = true;
    }
    if (!BakDB::instance()->openForSession(QStringLiteral("bench"), QStringLiteral("SN")))
        return 1;
    BakDB::instance()->saveFolder(QStringLiteral("000"), QString(), QString());

    BakTreeView view(nullptr);
    view.resize(800, 400);
    std::printf("load average before: %s (shared machine, 8 engineers building)\n", qPrintable(loadBefore));
    std::printf("record list refresh (count, first page of 200, clean time), median of %d\n", kRounds);
    for (int records : {10000 / kScale, 100000 / kScale}) {
        if (!fill(records))
            return 1;
        const double bare = bareMs();
        const double list = refreshMs(view);
        std::printf("  %6d records: list %7.2f ms  bare QtSql %7.2f ms  ratio %.2f (goal <= 1.5)\n", records, list,
                    bare, bare > 0 ? list / bare : 0.0);
    }

    // Throughput: the same full pass with the list refreshing and with it closed.
    const QString root = dir.filePath(QStringLiteral("tree")) + QLatin1Char('/');
    // The fixed seed gives the same bytes on every run, while one generator shared by all files
    // gives each its own content.
    QRandomGenerator generator(11);
    const int files = 400 / kScale;
    const qint64 size = 256 * 1024;
    for (int i = 0; i < files; ++i) {
        // Forty files go to a folder: file 85 lands in d2, and 400 files fill d0 to d9.
        const QString folder = root + QStringLiteral("d%1/").arg(i / 40);
        QDir().mkpath(folder);
        if (!writeRandom(folder + QStringLiteral("f%1.dat").arg(i), size, generator))
            return 1;
    }
    const QString boxRoot = QString::fromStdString("backup/" + uuid + "/备份/");
    auto runPass = [&](bool listOpen) {
        // Each run starts from the same store: records left by the previous pass go, so the files
        // count as not yet backed up, then the folder entry and the finished records are put back.
        // This must come before the list is shown and before the clock starts.
        BakDB::instance()->deleteAll();
        BakDB::instance()->saveFolder(QStringLiteral("000"), QString(), QString());
        fill(10000 / kScale);
        if (listOpen) {
            view.show();
            view.refreshRecords();
        } else {
            view.cleanAllRecords();
            view.hide();
        }
        BakCheckLocalDirThread pass{QString(), QString(), QString()};
        pass.addFolder(QStringLiteral("001"), root, boxRoot);
        QElapsedTimer clock;
        clock.start();
        pass.start();
        // The GUI thread keeps turning, so the list's timer refreshes it meanwhile.
        while (!pass.isFinished())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        // The thread object is destroyed on return, and a QThread must have ended by then.
        pass.wait();
        return clock.elapsed();
    };
    // Alternated, best of two each: the machine is shared, so a single run says little.
    qint64 closedMs = runPass(false);
    qint64 openMs = runPass(true);
    closedMs = qMin(closedMs, runPass(false));
    openMs = qMin(openMs, runPass(true));
    // At full scale this is 400 files of 0.25 MiB, or 100 MiB.
    const double mbytes = double(files) * size / (1024.0 * 1024.0);
    std::printf("full pass of %d files of 256 KiB (%.0f MiB), 10,000 records listed, best of 2 alternated runs\n", files, mbytes);
    std::printf("  list closed     %7lld ms  %7.2f MiB/s\n", closedMs, mbytes * 1000.0 / closedMs);
    // Both passes send the same files, so the throughput ratio is the inverse of the times: 950 ms
    // closed against 1,000 ms refreshing gives 0.950.
    std::printf("  list refreshing %7lld ms  %7.2f MiB/s  throughput ratio %.3f (goal >= 0.95)\n", openMs,
                mbytes * 1000.0 / openMs, double(closedMs) / double(openMs));
    std::printf("load average after: %s\n", qPrintable(loadAverage()));
    return 0;
}
