// Thumbnails per second through the cache's MakeThumbnail, against the same work done by a plain
// OpenCV loop (read, shrink to fit 200 x 170 with INTER_AREA, paste on a transparent canvas,
// write PNG). Both read the same files of phone-camera size.
//
//   bench_media_thumbnails [count=1000] [width=4000] [height=3000]

#include "ClientFolders.h"
#include "ThumbnailCache.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kDistinctPictures = 6;
constexpr int kWidth = 200;
constexpr int kHeight = 170;

// A picture with the smooth regions and fine detail of a photograph, so that its encoded size
// and decoding cost are those of a real one.
cv::Mat photoLike(int width, int height, int seed)
{
    cv::Mat image(height, width, CV_8UC3);
    for (int y = 0; y < height; ++y) {
        auto *row = image.ptr<cv::Vec3b>(y);
        for (int x = 0; x < width; ++x)
            row[x] = cv::Vec3b(uchar((x * 255 / width + seed * 40) & 0xff),
                               uchar((y * 255 / height + seed * 10) & 0xff),
                               uchar(((x + y) / 7 + seed * 70) & 0xff));
    }
    cv::Mat noise(height, width, CV_8UC3);
    cv::theRNG().state = uint64(seed + 1);
    cv::randn(noise, cv::Scalar::all(0), cv::Scalar::all(12));
    cv::add(image, noise, image);
    for (int i = 0; i < 40; ++i)
        cv::circle(image, cv::Point(cv::theRNG().uniform(0, width), cv::theRNG().uniform(0, height)),
                   cv::theRNG().uniform(20, height / 4),
                   cv::Scalar(cv::theRNG().uniform(0, 255), cv::theRNG().uniform(0, 255),
                              cv::theRNG().uniform(0, 255)),
                   -1, cv::LINE_AA);
    return image;
}

void plainThumbnail(const std::string &source, const std::string &target)
{
    const cv::Mat picture = cv::imread(source, cv::IMREAD_UNCHANGED);
    if (picture.empty())
        return;
    const double fit = std::min(double(kWidth) / picture.cols, double(kHeight) / picture.rows);
    cv::Mat small = picture;
    if (fit < 1.0)
        cv::resize(picture, small,
                   cv::Size(std::max(1, int(std::lround(picture.cols * fit))),
                            std::max(1, int(std::lround(picture.rows * fit)))),
                   0, 0, cv::INTER_AREA);
    cv::Mat bgra;
    cv::cvtColor(small, bgra, small.channels() == 3 ? cv::COLOR_BGR2BGRA : cv::COLOR_GRAY2BGRA);
    cv::Mat canvas(kHeight, kWidth, CV_8UC4, cv::Scalar(255, 255, 255, 0));
    bgra.copyTo(canvas(cv::Rect((kWidth - bgra.cols) / 2, (kHeight - bgra.rows) / 2, bgra.cols,
                                bgra.rows)));
    cv::imwrite(target, canvas);
}

struct Figures {
    double ours = 0;
    double plain = 0;
};

// The two are interleaved picture by picture, so that a machine busy with other work slows both
// alike.
Figures measure(const QStringList &sources, const QString &outDir)
{
    qint64 oursNs = 0;
    qint64 plainNs = 0;
    QElapsedTimer clock;
    for (int i = 0; i < sources.size(); ++i) {
        clock.start();
        plainThumbnail(sources[i].toStdString(),
                       (outDir + QStringLiteral("/plain%1.png").arg(i)).toStdString());
        plainNs += clock.nsecsElapsed();
        clock.restart();
        MakeThumbnail(sources[i], outDir + QStringLiteral("/ours%1").arg(i), kWidth, kHeight, false);
        oursNs += clock.nsecsElapsed();
    }
    Figures f;
    f.ours = sources.size() / (oursNs / 1e9);
    f.plain = sources.size() / (plainNs / 1e9);
    return f;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 1000;
    const int width = argc > 2 ? atoi(argv[2]) : 4000;
    const int height = argc > 3 ? atoi(argv[3]) : 3000;
    if (!ClientFolders::ensureBase()) {
        std::fprintf(stderr, "no base folder\n");
        return 1;
    }
    cv::setNumThreads(1);  // one thumbnail thread, as in the client

    QTemporaryDir dir;
    std::printf("thumbnails of %d pictures of %dx%d into %dx%d, one thread\n", count, width,
                height, kWidth, kHeight);
    std::printf("%-5s %14s %14s %8s %12s\n", "kind", "ours (1/s)", "plain (1/s)", "ratio",
                "file (MB)");
    for (const char *kind : {"jpg", "png"}) {
        // A few distinct pictures under many names (hard links): real file reads without
        // gigabytes of disk.
        QStringList distinct;
        qint64 bytes = 0;
        for (int i = 0; i < kDistinctPictures; ++i) {
            const QString path = dir.filePath(QStringLiteral("src%1.%2").arg(i).arg(kind));
            cv::imwrite(path.toStdString(), photoLike(width, height, i));
            bytes += QFileInfo(path).size();
            distinct << path;
        }
        QStringList sources;
        for (int i = 0; i < count; ++i) {
            const QString link = dir.filePath(QStringLiteral("p%1.%2").arg(i).arg(kind));
            if (::link(QFile::encodeName(distinct[i % kDistinctPictures]).constData(),
                       QFile::encodeName(link).constData())
                != 0)
                QFile::copy(distinct[i % kDistinctPictures], link);
            sources << link;
        }
        const QString out = ClientFolders::basePath() + QStringLiteral("/bench-") + kind;
        QDir().mkpath(out);
        const Figures f = measure(sources, out);
        std::printf("%-5s %14.1f %14.1f %8.3f %12.2f\n", kind, f.ours, f.plain, f.ours / f.plain,
                    bytes / double(kDistinctPictures) / 1e6);
        std::fflush(stdout);
        QDir(out).removeRecursively();
        for (const QString &s : sources)
            QFile::remove(s);
    }
    std::printf("ratio = ours / plain; 1.0 means the cache and its wrappers cost nothing\n");
    return 0;
}
