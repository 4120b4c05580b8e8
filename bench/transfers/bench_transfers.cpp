// Upload and download of a 1 GiB file through the engine against the box double on loopback,
// beside plain libcurl doing the same requests (4 MiB multipart POSTs, without and with the
// file's MD5 in the first form; one GET), in one run.
#include "GlobalConfig.h"
#include "MyHttp.h"
#include "CurlUploadBaseline.h"
#include "boxsim/BoxSim.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// TESSARO_BENCH_MIB shortens the run while tuning; the figures to compare use 1 GiB.
const qint64 kSize = qgetenv("TESSARO_BENCH_MIB").isEmpty()
                        ? (qint64(1) << 30)
                        : qgetenv("TESSARO_BENCH_MIB").toLongLong() * 1048576;
using curlbaseline::kChunk;
using curlbaseline::mbPerSecond;

bool curlChunkedUpload(const std::string &url, const std::string &token, const QString &path,
                       const std::string &todir, bool withMd5 = false, qint64 *hashMs = nullptr)
{
    return curlbaseline::chunkedUpload(url, token, path, todir, "baseline.bin", kSize, withMd5, hashMs);
}

bool curlDownload(const std::string &url, const QString &path)
{
    return curlbaseline::download(url, path);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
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

    const QString source = dir.filePath(QStringLiteral("big.bin"));
    {
        QFile file(source);
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        QByteArray block(int(kChunk), Qt::Uninitialized);
        QRandomGenerator generator(7);
        for (qint64 done = 0; done < kSize; done += kChunk) {
            generator.fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
            file.write(block);
        }
    }
    const std::string uploadUrl = sim.boxUrl() + "/nexum/v1/file/upload";

    // Warm the page cache and the double once, so neither side pays for the first read.
    curlChunkedUpload(uploadUrl, session.accessToken, source, "share/warm/");

    // Two rounds, alternating which side goes first, and the better time of each side: the box
    // double writes every upload to disk, so a busy machine makes single runs noisy.
    QElapsedTimer clock;
    qint64 curlUpMs = -1, curlMd5UpMs = -1, curlMd5HashMs = -1, engineUpMs = -1, md5Ms = -1;
    bool curlUp = true, curlMd5Up = true;
    int uploadResult = 0;
    auto runEngineUpload = [&] {
        MyHttp uploader;
        qint64 md5Start = -1, firstProgress = -1;
        QObject::connect(&uploader, &MyHttp::statusChange, &uploader,
                         [&](const QString &) { md5Start = clock.elapsed(); }, Qt::DirectConnection);
        QObject::connect(&uploader, &MyHttp::valueChange, &uploader,
                         [&](qint64, qint64, qint64 sent, qint64, int, const QString &) {
                             if (firstProgress < 0 && md5Start >= 0 && sent > 0)
                                 firstProgress = clock.elapsed();
                         },
                         Qt::DirectConnection);
        clock.restart();
        uploader.uploadFile(source, QStringLiteral("share/engine/big.bin"), true);
        const qint64 ms = clock.elapsed();
        uploadResult |= uploader.m_Result;
        if (engineUpMs < 0 || ms < engineUpMs) {
            engineUpMs = ms;
            md5Ms = firstProgress > md5Start ? firstProgress - md5Start : -1;
        }
    };
    auto runCurlUpload = [&] {
        clock.restart();
        curlUp = curlChunkedUpload(uploadUrl, session.accessToken, source, "share/base/") && curlUp;
        const qint64 ms = clock.elapsed();
        if (curlUpMs < 0 || ms < curlUpMs)
            curlUpMs = ms;
    };
    auto runCurlMd5Upload = [&] {
        clock.restart();
        qint64 hashMs = -1;
        curlMd5Up = curlChunkedUpload(uploadUrl, session.accessToken, source, "share/base-md5/", true,
                                      &hashMs)
                    && curlMd5Up;
        const qint64 ms = clock.elapsed();
        if (curlMd5UpMs < 0 || ms < curlMd5UpMs) {
            curlMd5UpMs = ms;
            curlMd5HashMs = hashMs;
        }
    };
    runEngineUpload();
    runCurlUpload();
    runCurlMd5Upload();
    runCurlMd5Upload();
    runCurlUpload();
    runEngineUpload();

    const std::string downloadUrl = sim.boxUrl() + "/nexum/file/download?session="
                                    + session.accessToken + "&path=share%2Fengine%2Fbig.bin";
    const QString curlTarget = dir.filePath(QStringLiteral("curl.bin"));
    clock.restart();
    const bool curlDown = curlDownload(downloadUrl, curlTarget);
    const qint64 curlDownMs = clock.elapsed();

    const QString engineTarget = dir.filePath(QStringLiteral("engine.bin"));
    MyHttp downloader;
    clock.restart();
    downloader.downloadFile(QStringLiteral("share/engine/big.bin"), engineTarget, kSize);
    const qint64 engineDownMs = clock.elapsed();

    const double curlUpRate = mbPerSecond(kSize, curlUpMs);
    const double curlMd5UpRate = mbPerSecond(kSize, curlMd5UpMs);
    const double engineUpRate = mbPerSecond(kSize, engineUpMs);
    const double curlDownRate = mbPerSecond(kSize, curlDownMs);
    const double engineDownRate = mbPerSecond(kSize, engineDownMs);
    std::printf("%lld MiB over loopback to the box double\n", kSize / 1048576);
    std::printf("upload   curl (4 MiB multipart POSTs) %8.1f MB/s %s\n", curlUpRate, curlUp ? "" : "(failed)");
    std::printf("upload   curl, the engine's form: MD5 first, then the same POSTs with it %8.1f MB/s %s\n",
                curlMd5UpRate, curlMd5Up ? "" : "(failed)");
    std::printf("upload   engine                       %8.1f MB/s result %d  ratio %.2f (to curl without the MD5 field), %.2f (to curl with it)\n",
                engineUpRate, uploadResult, curlUpRate > 0 ? engineUpRate / curlUpRate : 0,
                curlMd5UpRate > 0 ? engineUpRate / curlMd5UpRate : 0);
    if (md5Ms >= 0)
        std::printf("         MD5 pass (to the first chunk on the wire) %lld ms, %.0f%% of the upload\n",
                    md5Ms, 100.0 * double(md5Ms) / double(engineUpMs));
    if (md5Ms >= 0 && engineUpMs > md5Ms) {
        const double sendingRate = mbPerSecond(kSize, engineUpMs - md5Ms);
        const double curlSendingRate =
            curlMd5UpMs > curlMd5HashMs ? mbPerSecond(kSize, curlMd5UpMs - curlMd5HashMs) : 0;
        std::printf("         engine without the MD5 pass %8.1f MB/s  ratio %.2f (to curl without the MD5 field), "
                    "%.2f (to curl with it, without its own MD5 pass of %lld ms)\n",
                    sendingRate, curlUpRate > 0 ? sendingRate / curlUpRate : 0,
                    curlSendingRate > 0 ? sendingRate / curlSendingRate : 0, curlMd5HashMs);
    }
    std::printf("download curl (one GET)               %8.1f MB/s %s\n", curlDownRate, curlDown ? "" : "(failed)");
    std::printf("download engine                       %8.1f MB/s result %d  ratio %.2f\n",
                engineDownRate, downloader.m_Result,
                curlDownRate > 0 ? engineDownRate / curlDownRate : 0);
    return uploadResult == 0 && downloader.m_Result == 0 && curlUp && curlMd5Up && curlDown ? 0 : 1;
}
