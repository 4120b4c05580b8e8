/*
 * Checks conversion between cv::Mat and QImage, letterboxing onto a transparent canvas, and the
 * thumbnails and scaled copies written to disk. Source pictures are made in memory and, where a
 * path is needed, saved through QFile into one temporary directory; the test then passes a source
 * and a target path to OpenCVTool and reads the target back. Table-driven tests get their rows
 * from the slot of the same name ending in _data. The helpers ahead of the class measure the
 * visible part of a canvas and build input files. Because the directory lasts for the whole run,
 * rows must not share file names.
 */
#include "GifWriter.h"
#include "OpenCVTool.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <vector>

// Lets QTest carry a cv::Rect in a data column and QFETCH read it back. The macro has to stand at
// global scope, outside the anonymous namespace.
Q_DECLARE_METATYPE(cv::Rect)

namespace {

// The part of a canvas that is not fully transparent.
cv::Rect opaqueRegion(const cv::Mat &canvas)
{
    cv::Mat alpha;
    // Channel 3 is alpha, so the canvas must have four channels. A pixel with alpha 77 counts as
    // visible just as one with 255 does.
    cv::extractChannel(canvas, alpha, 3);
    std::vector<cv::Point> points;
    cv::findNonZero(alpha, points);
    return cv::boundingRect(points);
}

// The suffix of the path picks the encoder. True means that the file was opened and took every
// encoded byte, so a short write counts as a failure.
bool writeMat(const QString &path, const cv::Mat &mat)
{
    // Encoding goes to memory and QFile does the writing, so a path with Chinese characters never
    // passes through OpenCV's own file functions.
    std::vector<uchar> bytes;
    // suffix() returns "jpg" without its dot, while imencode expects ".jpg".
    const QString suffix = QLatin1Char('.') + QFileInfo(path).suffix();
    if (!cv::imencode(suffix.toStdString(), mat, bytes))
        return false;
    QFile file(path);
    return file.open(QIODevice::WriteOnly)
        && file.write(reinterpret_cast<const char *>(bytes.data()), qint64(bytes.size()))
        == qint64(bytes.size());
}

// A PNG whose header promises far more pixels than the decoder accepts: OpenCV throws on it.
QByteArray oversizedPngHeader()
{
    // PNG's CRC-32, worked bit by bit. The cast to quint8 keeps bytes of 0x80 and above from being
    // sign-extended into the upper bits. The term 0u - (crc & 1u) is a mask: all ones when the
    // lowest bit is set, which applies the polynomial, and zero otherwise.
    auto crc32 = [](const QByteArray &data) {
        quint32 crc = 0xffffffffu;
        for (char ch : data) {
            crc ^= quint8(ch);
            for (int k = 0; k < 8; ++k)
                crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
        }
        return ~crc;
    };
    // PNG stores its numbers with the high byte first: 200000 is 0x00030D40 and becomes 00 03 0d
    // 40.
    auto be32 = [](quint32 v) {
        QByteArray b(4, '\0');
        b[0] = char(v >> 24);
        b[1] = char(v >> 16);
        b[2] = char(v >> 8);
        b[3] = char(v);
        return b;
    };
    // The length field counts the data without the four type bytes, whereas the checksum covers
    // both. For IHDR, 17 bytes come in and the length written is 13; for IEND it is 0.
    auto chunk = [&](const QByteArray &typeAndData) {
        return be32(quint32(typeAndData.size() - 4)) + typeAndData + be32(crc32(typeAndData));
    };
    // The chunk checksums are real, so the decoder gets to the claimed size of 200000 x 200000, 40
    // billion pixels, instead of stopping at a damaged header.
    return QByteArray::fromHex("89504e470d0a1a0a")
        + chunk(QByteArray("IHDR") + be32(200000) + be32(200000) + QByteArray::fromHex("0802000000"))
        + chunk(QByteArray("IDAT") + QByteArray::fromHex("789c030000000001"))
        + chunk(QByteArray("IEND"));
}

// Returns void because QVERIFY leaves a function by a plain return. A failed open marks the
// running test as failed but ends only this helper; the caller carries on with its next line.
void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace

// Qt Test runs the private slots in the order of their declaration. A slot ending in _data is not
// a test itself: it fills the table, and its namesake then runs once for each row.
class OpenCVToolTest : public QObject
{
    Q_OBJECT

private slots:
    void letterboxGeometry_data();
    void letterboxGeometry();
    void letterboxKeepsAlphaAndMakesGreyOpaque();
    void matToQImage();
    void qimageToMatConvertsPalettesAndLeavesTheImageAlone();
    void thumbnailFileFromUtf8Path();
    void gifThroughQtShowsColours_data();
    void gifThroughQtShowsColours();
    void brokenAndUnusualPictures_data();
    void brokenAndUnusualPictures();
    void scaledCopyKeepsAspect_data();
    void scaledCopyKeepsAspect();

private:
    // Shared by all the tests and removed with the object at the end of the run. Several tests ask
    // whether a file exists, so a name used twice could let an earlier result answer for a later
    // one.
    QTemporaryDir m_dir;
};

void OpenCVToolTest::letterboxGeometry_data()
{
    QTest::addColumn<int>("cols");
    QTest::addColumn<int>("rows");
    QTest::addColumn<cv::Rect>("region");
    // Canvas 200 x 170; pictures that fit are centred unscaled, larger ones shrink to fit.
    QTest::newRow("wide 400x300") << 400 << 300 << cv::Rect(0, 10, 200, 150);
    // The height decides: 170 / 400 = 0.425, and 300 * 0.425 = 127.5 is rounded up to 128. The
    // margin left of it is (200 - 128) / 2 = 36.
    QTest::newRow("tall 300x400") << 300 << 400 << cv::Rect(36, 0, 128, 170);
    QTest::newRow("square 500x500") << 500 << 500 << cv::Rect(15, 0, 170, 170);
    QTest::newRow("wide and low 250x100") << 250 << 100 << cv::Rect(0, 45, 200, 80);
    QTest::newRow("tiny 120x90") << 120 << 90 << cv::Rect(40, 40, 120, 90);
    // An odd remainder is halved downwards: 199 / 2 = 99 and 169 / 2 = 84.
    QTest::newRow("one pixel") << 1 << 1 << cv::Rect(99, 84, 1, 1);
    QTest::newRow("exact 200x170") << 200 << 170 << cv::Rect(0, 0, 200, 170);
    QTest::newRow("huge 8000x6000") << 8000 << 6000 << cv::Rect(0, 10, 200, 150);
    // Scaling by 0.1 would leave a tenth of a row; the short side has to be held at one pixel or
    // nothing would be visible. The needle below checks the same for the width.
    QTest::newRow("sliver 2000x1") << 2000 << 1 << cv::Rect(0, 84, 200, 1);
    QTest::newRow("needle 1x2000") << 1 << 2000 << cv::Rect(99, 0, 1, 170);
}

void OpenCVToolTest::letterboxGeometry()
{
    QFETCH(int, cols);
    QFETCH(int, rows);
    QFETCH(cv::Rect, region);
    // cv::Mat takes rows before columns, the reverse of the order in the table. A single colour
    // throughout means that resizing cannot change the value compared below.
    const cv::Mat source(rows, cols, CV_8UC3, cv::Scalar(10, 20, 30));
    const cv::Mat canvas = LetterboxMat(source, 200, 170);
    QCOMPARE(canvas.type(), CV_8UC4);
    QCOMPARE(canvas.cols, 200);
    QCOMPARE(canvas.rows, 170);
    const cv::Rect found = opaqueRegion(canvas);
    QCOMPARE(found.x, region.x);
    QCOMPARE(found.y, region.y);
    QCOMPARE(found.width, region.width);
    QCOMPARE(found.height, region.height);
    // The middle of the expected region, which is inside it even when it is one pixel wide: 1 / 2
    // = 0 leaves the sample on the corner itself.
    const cv::Vec4b inside = canvas.at<cv::Vec4b>(region.y + region.height / 2,
                                                  region.x + region.width / 2);
    QCOMPARE(inside, cv::Vec4b(10, 20, 30, 255));
    // The margins are transparent white, not black. Column 0 lies in a margin only if the region
    // starts further right, and row 0 only if it starts lower, hence the two conditions.
    if (region.x > 0)
        QCOMPARE(canvas.at<cv::Vec4b>(85, 0), cv::Vec4b(255, 255, 255, 0));
    if (region.y > 0)
        QCOMPARE(canvas.at<cv::Vec4b>(0, 100), cv::Vec4b(255, 255, 255, 0));
}

void OpenCVToolTest::letterboxKeepsAlphaAndMakesGreyOpaque()
{
    // A 100 x 100 picture fits unscaled and lands at x = 50, y = 35. Column 60 of the canvas
    // therefore falls in the left half with alpha 77, column 140 in the opaque right half, and
    // column 10 in the margin.
    cv::Mat bgra(100, 100, CV_8UC4, cv::Scalar(1, 2, 3, 255));
    bgra(cv::Rect(0, 0, 50, 100)).setTo(cv::Scalar(4, 5, 6, 77));
    const cv::Mat canvas = LetterboxMat(bgra, 200, 170);
    QCOMPARE(canvas.at<cv::Vec4b>(85, 60), cv::Vec4b(4, 5, 6, 77));
    QCOMPARE(canvas.at<cv::Vec4b>(85, 140), cv::Vec4b(1, 2, 3, 255));
    QCOMPARE(canvas.at<cv::Vec4b>(85, 10), cv::Vec4b(255, 255, 255, 0));

    const cv::Mat grey(100, 100, CV_8UC1, cv::Scalar(99));
    QCOMPARE(LetterboxMat(grey, 200, 170).at<cv::Vec4b>(85, 100), cv::Vec4b(99, 99, 99, 255));

    // Input that cannot be letterboxed gives an empty matrix: an empty source, a canvas without
    // width, or 16-bit samples.
    QVERIFY(LetterboxMat(cv::Mat(), 200, 170).empty());
    QVERIFY(LetterboxMat(grey, 0, 170).empty());
    QVERIFY(LetterboxMat(cv::Mat(10, 10, CV_16UC1, cv::Scalar(1)), 200, 170).empty());
}

void OpenCVToolTest::matToQImage()
{
    const cv::Mat grey(3, 4, CV_8UC1, cv::Scalar(200));
    const QImage g = OpenCVTool::MatToQImage(grey);
    QCOMPARE(g.format(), QImage::Format_Indexed8);
    // pixel() looks the index up in the colour table, so this also proves that the table maps 200
    // to grey 200. The point (3, 2) is the last pixel of the last row.
    QCOMPARE(g.pixel(3, 2), qRgb(200, 200, 200));

    // A sub-matrix has a row stride wider than its own rows.
    cv::Mat big(10, 10, CV_8UC3, cv::Scalar(0, 0, 0));
    // Rows of the sub-matrix begin 30 bytes apart although each holds only 15 bytes of its own, so
    // the conversion must go by the matrix's step.
    big(cv::Rect(2, 2, 5, 3)).setTo(cv::Scalar(255, 0, 0));  // blue
    const QImage c = OpenCVTool::MatToQImage(big(cv::Rect(2, 2, 5, 3)));
    QCOMPARE(c.size(), QSize(5, 3));
    QCOMPARE(c.pixel(4, 2), qRgb(0, 0, 255));

    const cv::Mat bgra(2, 2, CV_8UC4, cv::Scalar(0, 255, 0, 128));
    const QImage a = OpenCVTool::MatToQImage(bgra);
    QCOMPARE(qAlpha(a.pixel(1, 1)), 128);
    QCOMPARE(qGreen(a.pixel(1, 1)), 255);

    // ignoreMessage does more than silence the output: the test fails if the message does not
    // appear. One call covers one message, so it is repeated for the second unsupported type.
    QTest::ignoreMessage(QtDebugMsg, "ERROR: Mat could not be converted to QImage.");
    QVERIFY(OpenCVTool::MatToQImage(cv::Mat(4, 4, CV_16UC3, cv::Scalar(1, 2, 3))).isNull());
    QTest::ignoreMessage(QtDebugMsg, "ERROR: Mat could not be converted to QImage.");
    QVERIFY(OpenCVTool::MatToQImage(cv::Mat(4, 4, CV_32FC1, cv::Scalar(0.5))).isNull());
}

void OpenCVToolTest::qimageToMatConvertsPalettesAndLeavesTheImageAlone()
{
    QImage palette(4, 2, QImage::Format_Indexed8);
    palette.setColorTable({qRgb(0, 0, 0), qRgb(250, 10, 20)});
    palette.fill(1);
    // Index 1 has to be resolved through the colour table. The result is in BGRA order, so red 250
    // ends up third and the opaque alpha last.
    const cv::Mat fromPalette = QImageToMat(palette);
    QCOMPARE(fromPalette.type(), CV_8UC4);
    QCOMPARE(fromPalette.at<cv::Vec4b>(1, 3), cv::Vec4b(20, 10, 250, 255));

    QImage rgb(3, 3, QImage::Format_RGB888);
    rgb.fill(qRgb(1, 2, 3));
    // QImage copies share their pixels until one is written to. Swapping red and blue in place
    // would show up in rgb as (3, 2, 1), which the last comparison of this block rules out.
    const QImage shared = rgb;  // same buffer
    const cv::Mat bgr = QImageToMat(shared);
    QCOMPARE(bgr.type(), CV_8UC3);
    QCOMPARE(bgr.at<cv::Vec3b>(0, 0), cv::Vec3b(3, 2, 1));
    QCOMPARE(rgb.pixel(0, 0), qRgb(1, 2, 3));

    QImage grey(5, 5, QImage::Format_Grayscale8);
    grey.fill(qRgb(7, 7, 7));
    QCOMPARE(QImageToMat(grey).type(), CV_8UC1);
    // One-bit images are not converted, and a null image is accepted; both give an empty matrix.
    QVERIFY(QImageToMat(QImage(4, 4, QImage::Format_Mono)).empty());
    QVERIFY(QImageToMat(QImage()).empty());
}

void OpenCVToolTest::thumbnailFileFromUtf8Path()
{
    const QString folder = m_dir.filePath(QStringLiteral("相册 2024"));
    QVERIFY(QDir().mkpath(folder));
    const QString source = folder + QStringLiteral("/海边.jpg");
    QVERIFY(writeMat(source, cv::Mat(300, 400, CV_8UC3, cv::Scalar(0, 0, 255))));
    QVERIFY(!OpenCVTool::LoadMat(source, cv::IMREAD_UNCHANGED).empty());

    const QString target = folder + QStringLiteral("/缩略图.png");
    OpenCVTool::MakeThumbnailFile(source, target, 200, 170);
    const QImage thumb(target);
    QCOMPARE(thumb.size(), QSize(200, 170));
    QVERIFY(thumb.hasAlphaChannel());
    // The 400 x 300 source becomes 200 x 150 and starts at row 10, so row 2 is still transparent
    // margin and (100, 85) is well inside the picture.
    QCOMPARE(qAlpha(thumb.pixel(100, 2)), 0);
    const QRgb centre = thumb.pixel(100, 85);
    // JPEG is lossy, so the red is checked with some tolerance.
    QVERIFY(qRed(centre) > 240 && qBlue(centre) < 15);
}

void OpenCVToolTest::gifThroughQtShowsColours_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::newRow("larger than the canvas") << 400 << 300;
    QTest::newRow("narrower than the canvas") << 150 << 400;
    QTest::newRow("smaller than the canvas") << 60 << 40;
}

void OpenCVToolTest::gifThroughQtShowsColours()
{
    QFETCH(int, width);
    QFETCH(int, height);
    const QString source = m_dir.filePath(QStringLiteral("anim%1x%2.gif").arg(width).arg(height));
    QVERIFY(TestGif::writeTwoColour(source, width, height, qRgb(255, 0, 0), qRgb(0, 0, 255)));
    // Confirms that Qt can read the generated GIF, so that a later failure points to the thumbnail
    // and not to the input.
    QCOMPARE(QImage(source).size(), QSize(width, height));

    const QString target = m_dir.filePath(QStringLiteral("gif%1x%2.png").arg(width).arg(height));
    OpenCVTool::MakeThumbnailFromQImage(source, target, 200, 170);
    const QImage thumb(target);
    QCOMPARE(thumb.size(), QSize(200, 170));
    // Palette colours, not palette indices shown as grey.
    const cv::Mat canvas = OpenCVTool::LoadMat(target, cv::IMREAD_UNCHANGED);
    const cv::Rect region = opaqueRegion(canvas);
    // Samples are taken one pixel in from either side, far from the middle where scaling may blend
    // the two colours. For 60 x 40 the region starts at x = 70, giving columns 71 and 128.
    const QRgb left = thumb.pixel(region.x + 1, region.y + region.height / 2);
    const QRgb right = thumb.pixel(region.x + region.width - 2, region.y + region.height / 2);
    QCOMPARE(left, qRgba(255, 0, 0, 255));
    QCOMPARE(right, qRgba(0, 0, 255, 255));
}

void OpenCVToolTest::brokenAndUnusualPictures_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("written");

    std::vector<uchar> png, jpeg, png16;
    cv::imencode(".png", cv::Mat(300, 400, CV_8UC3, cv::Scalar(1, 2, 3)), png);
    // Noise compresses badly, so a third of this JPEG still holds its headers and a good share of
    // the picture data.
    cv::Mat noise(600, 800, CV_8UC3);
    cv::randu(noise, 0, 255);
    cv::imencode(".jpg", noise, jpeg);
    // LetterboxMat turns down 16-bit samples, yet a 16-bit file is expected to give a thumbnail.
    cv::imencode(".png", cv::Mat(300, 400, CV_16UC3, cv::Scalar(65535, 0, 32768)), png16);
    auto bytes = [](const std::vector<uchar> &v, size_t n) {
        return QByteArray(reinterpret_cast<const char *>(v.data()), int(std::min(n, v.size())));
    };
    QByteArray palettePng;
    {
        // The inner block ends the buffer's life before the bytes it wrote are used in the table.
        QImage palette(300, 200, QImage::Format_Indexed8);
        palette.setColorTable({qRgb(0, 0, 0), qRgb(0, 200, 0)});
        palette.fill(1);
        QBuffer buffer(&palettePng);
        buffer.open(QIODevice::WriteOnly);
        palette.save(&buffer, "PNG");
    }

    QTest::newRow("empty file") << "empty.png" << QByteArray() << false;
    QTest::newRow("not a picture") << "junk.jpg" << QByteArray(5000, 'x') << false;
    // Forty bytes hold the 8-byte signature, the 25-byte IHDR chunk and 7 bytes of the chunk after
    // it: a valid size but no pixels.
    QTest::newRow("png header only") << "head.png" << bytes(png, 40) << false;
    QTest::newRow("truncated png") << "cut.png" << bytes(png, png.size() / 2) << false;
    QTest::newRow("header of 200000x200000") << "bomb.png" << oversizedPngHeader() << false;
    // A cut JPEG still yields a picture, unlike the cut PNG above, which must produce no file.
    QTest::newRow("truncated jpeg") << "cut.jpg" << bytes(jpeg, jpeg.size() / 3) << true;
    QTest::newRow("16-bit png") << "deep.png" << bytes(png16, png16.size()) << true;
    QTest::newRow("palette png") << "palette.png" << palettePng << true;
}

void OpenCVToolTest::brokenAndUnusualPictures()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, written);
    const QString source = m_dir.filePath(name);
    writeBytes(source, bytes);
    const QString target = m_dir.filePath(QStringLiteral("out-") + name + QStringLiteral(".png"));
    OpenCVTool::MakeThumbnailFile(source, target, 200, 170);
    // Bad input is reported by the absence of the target, so both directions matter: no file for a
    // failure, and a file for whatever could be decoded.
    QCOMPARE(QFile::exists(target), written);
    if (written)
        QCOMPARE(QImage(target).size(), QSize(200, 170));
    const QString copy = m_dir.filePath(QStringLiteral("copy-") + name + QStringLiteral(".png"));
    OpenCVTool::MakeScaledCopy(source, copy, false, 800, 600);
    QCOMPARE(QFile::exists(copy), written);
    // No temporary file may stay beside the target, whether or not the picture could be read.
    QVERIFY(!QFile::exists(target + QStringLiteral(".tmp")));
}

void OpenCVToolTest::scaledCopyKeepsAspect_data()
{
    QTest::addColumn<QSize>("source");
    QTest::addColumn<QSize>("bounds");
    QTest::addColumn<bool>("gif");
    QTest::addColumn<QSize>("expected");
    QTest::newRow("smaller, never enlarged") << QSize(200, 100) << QSize(300, 300) << false << QSize(200, 100);
    QTest::newRow("wide into a square") << QSize(200, 100) << QSize(100, 100) << false << QSize(100, 50);
    QTest::newRow("phone landscape") << QSize(4000, 3000) << QSize(800, 600) << false << QSize(800, 600);
    // The smaller of the two ratios wins: 800 / 3000 is about 0.267 and 600 / 4000 is 0.15, which
    // gives 450 x 600.
    QTest::newRow("phone portrait") << QSize(3000, 4000) << QSize(800, 600) << false << QSize(450, 600);
    QTest::newRow("gif") << QSize(1000, 200) << QSize(800, 600) << true << QSize(800, 160);
}

void OpenCVToolTest::scaledCopyKeepsAspect()
{
    QFETCH(QSize, source);
    QFETCH(QSize, bounds);
    QFETCH(bool, gif);
    QFETCH(QSize, expected);
    // The row's name becomes part of both file names, which keeps the rows apart in the shared
    // directory.
    const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_');
    const QString path = m_dir.filePath(tag + (gif ? QStringLiteral(".gif") : QStringLiteral(".jpg")));
    if (gif)
        QVERIFY(TestGif::writeTwoColour(path, source.width(), source.height(), qRgb(9, 9, 9),
                                        qRgb(200, 200, 200)));
    else
        QVERIFY(writeMat(path, cv::Mat(source.height(), source.width(), CV_8UC3, cv::Scalar(5, 6, 7))));
    const QString target = m_dir.filePath(tag + QStringLiteral("-scaled.png"));
    OpenCVTool::MakeScaledCopy(path, target, gif, bounds.width(), bounds.height());
    QCOMPARE(QImage(target).size(), expected);
}

// Runs with a QCoreApplication and needs no display; QImage works without a GUI application.
QTEST_GUILESS_MAIN(OpenCVToolTest)
#include "OpenCVToolTest.moc"
