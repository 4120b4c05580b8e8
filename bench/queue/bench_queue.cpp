// Twenty transfers at once through the transfer controller (five in each queue: uploads and
// downloads of the normal area and of the safebox) against the box double on loopback, beside
// plain libcurl running the same twenty transfers on twenty threads (its uploads without and with
// the file's MD5 in the first form), in one run. Also: how many
// statements the task store runs per second, and how late a 10 ms timer of the GUI thread fires
// while the transfers run.
#include "FileRecords.h"
#include "GlobalConfig.h"
#include "MetaTypes.h"
#include "TransfControlThread.h"
#include "TransfDB.h"
#include "UpDirErrorDB.h"
#include "boxsim/BoxSim.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

// TESSARO_BENCH_MIB sets the size of each transfer (16 MiB by default).
const qint64 kSize = (qgetenv("TESSARO_BENCH_MIB").isEmpty() ? 16 : qgetenv("TESSARO_BENCH_MIB").toLongLong()) * 1048576;
constexpr qint64 kChunk = 4194304;
constexpr int kPerQueue = 5;

size_t collect(char *data, size_t size, size_t count, void *user)
{
    static_cast<std::string *>(user)->append(data, size * count);
    return size * count;
}

size_t writeToFd(char *data, size_t size, size_t count, void *user)
{
    const int fd = *static_cast<int *>(user);
    size_t done = 0;
    while (done < size * count) {
        const ssize_t n = ::write(fd, data + done, size * count - done);
        if (n <= 0)
            return 0;
        done += size_t(n);
    }
    return done;
}

std::string pidOf(const std::string &body)
{
    const std::string key = "\"pid\":\"";
    const size_t at = body.find(key);
    if (at == std::string::npos)
        return {};
    const size_t end = body.find('"', at + key.size());
    return body.substr(at + key.size(), end - at - key.size());
}

// The whole file's MD5 in lower-case hex, read in chunks as a plain client would.
std::string md5OfFile(int fd, std::vector<char> &buffer)
{
    QCryptographicHash hash(QCryptographicHash::Md5);
    for (qint64 offset = 0;; offset += kChunk) {
        const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), off_t(offset));
        if (n < 0)
            return {};
        if (n == 0)
            break;
        hash.addData(buffer.data(), int(n));
    }
    return hash.result().toHex().toStdString();
}

// The box's chunked upload with nothing but libcurl: read, post, next. withMd5 sends the first
// form as the engine must, with the whole file's MD5 (hashed before the first chunk); without it
// the form lacks that field, and the box double then does not hash the upload as it arrives.
bool curlUpload(const std::string &url, const std::string &token, const QString &path,
                const std::string &todir, const std::string &name, bool withMd5)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    if (fd < 0)
        return false;
    std::vector<char> buffer(static_cast<size_t>(kChunk));
    const std::string md5 = withMd5 ? md5OfFile(fd, buffer) : std::string();
    std::string pid;
    bool ok = !withMd5 || !md5.empty();
    for (qint64 offset = 0; ok && offset < kSize; offset += kChunk) {
        const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), off_t(offset));
        if (n <= 0) {
            ok = false;
            break;
        }
        CURL *curl = curl_easy_init();
        curl_mime *mime = curl_mime_init(curl);
        auto field = [mime](const char *fieldName, const std::string &value) {
            curl_mimepart *part = curl_mime_addpart(mime);
            curl_mime_name(part, fieldName);
            curl_mime_data(part, value.data(), value.size());
        };
        if (pid.empty()) {
            field("offset", "0");
            field("session", token);
            field("name", name);
            field("todir", todir);
            field("size", std::to_string(kSize));
            if (withMd5)
                field("md5", md5);
            field("compress", "file");
            field("overwrite", "1");
        } else {
            field("pid", pid);
            field("offset", std::to_string(offset));
            field("session", token);
        }
        curl_mimepart *file = curl_mime_addpart(mime);
        curl_mime_name(file, "file");
        curl_mime_filename(file, "blob");
        curl_mime_type(file, "multipart/form-data");
        curl_mime_data(file, buffer.data(), size_t(n));
        std::string reply;
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &collect);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
        ok = curl_easy_perform(curl) == CURLE_OK && reply.find("\"result\":true") != std::string::npos;
        if (pid.empty())
            pid = pidOf(reply);
        curl_easy_cleanup(curl);
        curl_mime_free(mime);
    }
    ::close(fd);
    return ok;
}

bool curlDownload(const std::string &url, const QString &path)
{
    int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    CURL *curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &writeToFd);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &fd);
    long status = 0;
    bool ok = curl_easy_perform(curl) == CURLE_OK;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    ::close(fd);
    return ok && status == 200;
}

double mbPerSecond(qint64 bytes, qint64 ms)
{
    return ms > 0 ? double(bytes) / 1048576.0 / (double(ms) / 1000.0) : 0;
}

bool writeRandomFile(const QString &path, quint32 seed)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray block(int(kChunk), Qt::Uninitialized);
    QRandomGenerator generator(seed);
    for (qint64 done = 0; done < kSize; done += kChunk) {
        generator.fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
        file.write(block.constData(), int(qMin(kChunk, kSize - done)));
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QuorixPC::registerMetaTypes();
    qSetMessagePattern(QStringLiteral("%{if-warning}%{message}%{endif}%{if-critical}%{message}%{endif}"));
    QTemporaryDir dir;
    boxsim::BoxSim sim;
    if (!dir.isValid() || !sim.start())
        return 1;
    sim.addUser("bench", "pw");
    const boxsim::SimSession session = sim.signIn("bench", "BENCH000-0000-0000-0000-000000000000");
    {
        QMutexLocker lock(&g_config.mutex);
        g_config.sessionInfo.ip = QStringLiteral("127.0.0.1");
        g_config.sessionInfo.port = QString::number(sim.port());
        g_config.sessionInfo.token = QString::fromStdString(session.accessToken);
        g_config.isOnline = true;
    }

    // Ten local files to send, ten box files to fetch.
    const int uploads = 2 * kPerQueue;
    const int downloads = 2 * kPerQueue;
    QStringList sources;
    for (int i = 0; i < uploads; ++i) {
        sources << dir.filePath(QStringLiteral("up%1.bin").arg(i));
        if (!writeRandomFile(sources.last(), quint32(100 + i)))
            return 1;
    }
    for (int i = 0; i < downloads; ++i) {
        QFile file(sources.at(i));
        file.open(QIODevice::ReadOnly);
        sim.putFile("share/bench/down" + std::to_string(i) + ".bin", file.readAll().toStdString());
    }
    QDir().mkpath(dir.filePath(QStringLiteral("curl")));
    QDir().mkpath(dir.filePath(QStringLiteral("queue")));
    const std::string uploadUrl = sim.boxUrl() + "/nexum/v1/file/upload";
    auto downloadUrl = [&](int i) {
        return sim.boxUrl() + "/nexum/file/download?session=" + session.accessToken
               + "&path=share%2Fbench%2Fdown" + std::to_string(i) + ".bin";
    };
    const qint64 totalBytes = qint64(uploads + downloads) * kSize;

    // The GUI thread's 10 ms timer: how late each tick comes, while done() is false.
    std::vector<qint64> lateness;
    auto probeWhile = [&](const std::function<bool()> &running) {
        lateness.clear();
        QElapsedTimer tick;
        QTimer probe;
        probe.setTimerType(Qt::PreciseTimer);
        probe.setInterval(10);
        QObject::connect(&probe, &QTimer::timeout, &app, [&] {
            const qint64 ns = tick.nsecsElapsed();
            tick.restart();
            lateness.push_back(qMax<qint64>(0, ns - 10000000));
            if (!running())
                app.quit();
        });
        tick.start();
        probe.start();
        app.exec();
    };
    auto percentile = [&](double p) {
        std::vector<qint64> sorted = lateness;
        std::sort(sorted.begin(), sorted.end());
        if (sorted.empty())
            return 0.0;
        const size_t at = std::min(sorted.size() - 1, size_t(p * double(sorted.size())));
        return double(sorted[at]) / 1e6;
    };

    // Baseline: one libcurl transfer per thread, the GUI thread doing nothing but its timer; once
    // with uploads whose first form lacks the MD5, once with the engine's form.
    QElapsedTimer clock;
    std::atomic<int> curlFailures{0};
    auto runCurl = [&](bool withMd5) {
        std::atomic<int> curlRunning{uploads + downloads};
        clock.start();
        std::vector<std::thread> threads;
        const std::string tag = withMd5 ? "m" : "c";
        for (int i = 0; i < uploads; ++i)
            threads.emplace_back([&, i] {
                if (!curlUpload(uploadUrl, session.accessToken, sources.at(i), "share/curl/",
                                tag + std::to_string(i) + ".bin", withMd5))
                    ++curlFailures;
                --curlRunning;
            });
        for (int i = 0; i < downloads; ++i)
            threads.emplace_back([&, i] {
                const QString target = dir.filePath(QStringLiteral("curl/d%1.bin").arg(i));
                if (!curlDownload(downloadUrl(i), target))
                    ++curlFailures;
                --curlRunning;
            });
        probeWhile([&] { return curlRunning.load() > 0; });
        for (std::thread &t : threads)
            t.join();
        return clock.elapsed();
    };
    const qint64 curlMs = runCurl(false);
    const double curlP50 = percentile(0.5), curlP99 = percentile(0.99);
    const qint64 firstCurlMd5Ms = runCurl(true);

    // The same through the controller, each task on its own thread.
    const QString key = QStringLiteral("benchSN");
    TransfDB::instance()->initTable(key, "708394", dir.filePath("base.db"), "transfer" + key);
    UpDirErrorDB::instance()->initTable(key, "708394", dir.filePath("upbase.db"), "uptransfer" + key);
    TransfControlThread controller;
    qint64 progressReports = 0;
    QObject::connect(&controller, &TransfControlThread::valuechanged, &app,
                     [&](const QString &, qint64, qint64, int) { ++progressReports; });
    int failed = 0;
    QObject::connect(&controller, &TransfControlThread::itemfinished, &app,
                     [&](const QString &, int) {});
    // Two rounds of the controller between two of the baseline with the engine's form, the
    // better time of each: single runs of a second or two swing with the machine's load.
    auto runController = [&](int round) {
        clock.restart();
        for (int q = 0; q < 4; ++q) {
            for (int i = 0; i < kPerQueue; ++i) {
                QuorixPC::TransfFileInfo task;
                task.area = q >= 2 ? 2 : 0;
                task.allsize = kSize;
                const int n = (q / 2) * kPerQueue + i;
                if (q == 0 || q == 2) {
                    task.progresstype = 0;
                    task.srcpath = sources.at(n);
                    task.tarpath = QStringLiteral("share/queue%1/q%2.bin").arg(round).arg(n);
                    (q == 0 ? controller.addUploadTask(task, true) : controller.addSafeboxUploadTask(task, true)) || ++failed;
                } else {
                    task.progresstype = 2;
                    task.srcpath = QStringLiteral("share/bench/down%1.bin").arg(n);
                    task.tarpath = dir.filePath(QStringLiteral("queue/r%1-d%2.bin").arg(round).arg(n));
                    task.filename = QStringLiteral("r%1-d%2.bin").arg(round).arg(n);
                    (q == 1 ? controller.addDownloadTask(task, true) : controller.addSafeboxDownloadTask(task, true)) || ++failed;
                }
            }
        }
        probeWhile([&] {
            int queued = 0;
            for (char kind = 0; kind < 4; ++kind)
                queued += controller.taskCount(kind);
            return queued > 0;
        });
        return clock.elapsed();
    };
    const quint64 statementsBefore = TransfDB::instance()->statementsRun();
    const qint64 firstQueueMs = runController(0);
    TransfDB::instance()->flush();
    const quint64 statements = TransfDB::instance()->statementsRun() - statementsBefore;
    const qint64 firstReports = progressReports;
    const double queueP50 = percentile(0.5), queueP99 = percentile(0.99);
    const size_t queueTicks = lateness.size();
    const qint64 queueMs = qMin(firstQueueMs, runController(1));
    const qint64 curlMd5Ms = qMin(firstCurlMd5Ms, runCurl(true));

    QList<QStringList> rows;
    TransfDB::instance()->selectHistory(0, rows);
    int done = 0;
    for (int kind = 0; kind < 4; ++kind) {
        TransfDB::instance()->selectHistory(kind, rows);
        for (const QStringList &row : rows)
            done += row.at(TransfDB::Status) == QLatin1String("1");
    }

    std::printf("20 concurrent transfers of %lld MiB each (10 uploads, 10 downloads), %lld MiB in all\n",
                kSize / 1048576, totalBytes / 1048576);
    std::printf("  one libcurl per transfer : %8.1f MB/s  (%lld ms, %d failed)\n",
                mbPerSecond(totalBytes, curlMs), curlMs, curlFailures.load());
    std::printf("  one libcurl per transfer, uploads with the engine's form (MD5 first) : %8.1f MB/s  (%lld ms)\n",
                mbPerSecond(totalBytes, curlMd5Ms), curlMd5Ms);
    std::printf("  transfer controller      : %8.1f MB/s  (%lld ms, %d of 40 done over two rounds)  ratio %.2f (to libcurl without the MD5 field), %.2f (to libcurl with it)\n",
                mbPerSecond(totalBytes, queueMs), queueMs, done,
                queueMs > 0 ? double(curlMs) / double(queueMs) : 0.0,
                queueMs > 0 ? double(curlMd5Ms) / double(queueMs) : 0.0);
    std::printf("  task store               : %8.1f statements/s (%llu in all, %lld progress reports on the GUI thread)\n",
                firstQueueMs > 0 ? double(statements) * 1000.0 / double(firstQueueMs) : 0.0,
                static_cast<unsigned long long>(statements), firstReports);
    std::printf("  GUI 10 ms timer lateness : p50 %.2f ms, p99 %.2f ms over %zu ticks (goal: p99 < 16 ms)\n",
                queueP50, queueP99, queueTicks);
    std::printf("    the same beside libcurl: p50 %.2f ms, p99 %.2f ms (what the machine's load alone gives)\n",
                curlP50, curlP99);
    return done == 40 && curlFailures == 0 && failed == 0 ? 0 : 1;
}
