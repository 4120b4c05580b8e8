// The picture codecs loaded at run time: the library next to the program, a first use from
// several threads at once, and the answers for refused, broken and unknown input.
#include "ImageCodecs.h"

#include <QBuffer>
#include <QColor>
#include <QCoreApplication>
#include <QImage>
#include <QFileInfo>
#include <QtTest>

#include <opencv2/imgcodecs.hpp>

#include <atomic>
#include <thread>
#include <vector>

class ImageCodecsTest : public QObject
{
    Q_OBJECT

private slots:
    void libraryLivesNextToTheProgram()
    {
        const QFileInfo library(ImageCodecs::libraryPath());
        QCOMPARE(library.absolutePath(), QCoreApplication::applicationDirPath());
        QVERIFY(library.isFile());
    }

    // The first use comes from four threads together: one load, and every picture decoded.
    void firstUseFromSeveralThreads()
    {
        // Written by Qt, so that nothing has touched the codecs before the four threads do.
        QImage red(1, 1, QImage::Format_RGB32);
        red.fill(QColor(255, 0, 0));
        QByteArray bytes;
        QBuffer buffer(&bytes);
        QVERIFY(buffer.open(QIODevice::WriteOnly) && red.save(&buffer, "PNG"));
        const std::vector<uchar> png(bytes.begin(), bytes.end());
        std::atomic<int> decoded{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i)
            threads.emplace_back([&] {
                cv::Mat out;
                QString error;
                if (ImageCodecs::decode(reinterpret_cast<const char *>(png.data()), int(png.size()),
                                        cv::IMREAD_UNCHANGED, &out, &error)
                    && out.rows == 1 && out.cols == 1 && out.channels() == 3 && out.at<cv::Vec3b>(0, 0) == cv::Vec3b(0, 0, 255))
                    ++decoded;
            });
        for (std::thread &t : threads)
            t.join();
        QCOMPARE(decoded.load(), 4);
        QVERIFY(ImageCodecs::load());
    }

    void answers()
    {
        QString error;
        std::vector<uchar> bytes;
        // A format the encoder does not know: refused with OpenCV's reason, nothing written.
        QVERIFY(!ImageCodecs::encode(".nosuchformat", cv::Mat(2, 2, CV_8UC3, cv::Scalar(1, 2, 3)), &bytes, &error));
        QVERIFY(!error.isEmpty());
        QVERIFY(bytes.empty());
        // An ordinary picture round trip.
        QVERIFY(ImageCodecs::encode(".png", cv::Mat(3, 5, CV_8UC3, cv::Scalar(9, 8, 7)), &bytes, &error));
        QVERIFY(error.isEmpty());
        cv::Mat back;
        QVERIFY(ImageCodecs::decode(reinterpret_cast<const char *>(bytes.data()), int(bytes.size()),
                                    cv::IMREAD_UNCHANGED, &back, &error));
        QCOMPARE(back.cols, 5);
        QCOMPARE(back.rows, 3);
        QVERIFY(back.at<cv::Vec3b>(2, 4) == cv::Vec3b(9, 8, 7));
        // Bytes that are no picture: no error, an empty matrix.
        const char junk[] = "not a picture at all";
        QVERIFY(ImageCodecs::decode(junk, int(sizeof junk), cv::IMREAD_UNCHANGED, &back, &error));
        QVERIFY(back.empty());
    }
};

QTEST_GUILESS_MAIN(ImageCodecsTest)
#include "ImageCodecsTest.moc"
