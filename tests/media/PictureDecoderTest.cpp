// The bounded picture decoder: formats told from the bytes, sizes read from the headers the way
// the decoders read them, and every hostile header refused before any decoder allocates a pixel.
// The hostile pictures are made here byte by byte; each would decode to 256 million pixels or more.
#include "ImageCodecs.h"
#include "PeakRss.h"
#include "PictureDecoder.h"
#include "PictureHeader.h"
#include "PictureLimits.h"

#include "GifWriter.h"
#include "HostilePictures.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QtTest>

#include <opencv2/imgcodecs.hpp>

#include <vector>

// The tables below hold both enums as columns, and QTest can store and fetch them only once they
// are known as metatypes.
Q_DECLARE_METATYPE(PictureDecoder::Refusal)
Q_DECLARE_METATYPE(PictureHeader::Format)

using namespace hostile;

namespace {

// The text header promises width * height floats, about 1 GB for 16000 x 16000, while only 1024
// bytes follow.
QByteArray pfm(int width, int height)
{
    return QByteArray("Pf\n") + QByteArray::number(width) + ' ' + QByteArray::number(height) + "\n-1.0\n"
        + QByteArray(1024, '\0');
}

// The size line of this format names the height before the width.
QByteArray radianceHdr(int width, int height)
{
    return QByteArray("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y ") + QByteArray::number(height) + " +X "
        + QByteArray::number(width) + '\n' + QByteArray(1024, '\0');
}

// A baseline JPEG header of width x height, cut after its scan header.
QByteArray jpegHeader(quint16 width, quint16 height, bool withAppSegment = true)
{
    // The APP segment's length, 0x0010, covers itself and the 14 bytes behind it. A reader that
    // searches for ffc0 instead of skipping by that length would find a 10 x 10 frame and let the
    // picture through.
    QByteArray out = QByteArray::fromHex("ffd8");
    if (withAppSegment) // an APP segment holding the bytes of a smaller frame, which is no frame
        out += QByteArray::fromHex("ffe00010") + QByteArray::fromHex("ffc0000b08000a000a0101110000");
    // The real frame header stores height before width, high byte first: 16000 is 0x3E80 and
    // becomes 3e 80.
    out += QByteArray::fromHex("ffc0000b08");
    out += char(height >> 8);
    out += char(height & 0xff);
    out += char(width >> 8);
    out += char(width & 0xff);
    out += QByteArray::fromHex("01011100");
    out += QByteArray::fromHex("ffda0008010100003f00") + QByteArray(256, '\0');
    return out;
}

// A GIF of a small screen whose first frame starts far out: Qt's reader disbelieves the screen
// and allocates the frame's extent.
QByteArray gifFrameOutside(quint16 left, quint16 top, quint16 width, quint16 height)
{
    // The screen is 10 x 10 and a 5000 x 5000 frame has only 25 million pixels, so neither is too
    // large alone. Offset by 60000, the frame reaches 65000 in both directions, over 4 billion
    // pixels; only offset plus size reveals it.
    return QByteArray("GIF89a") + le16(10) + le16(10) + QByteArray::fromHex("000000")
        + QByteArray::fromHex("21f9040000000000") // graphic control extension
        + QByteArray(1, '\x2c') + le16(left) + le16(top) + le16(width) + le16(height) + QByteArray(1, '\0')
        + QByteArray::fromHex("02024c01003b");
}

// A GIF whose screen and first frame are width x height, with one byte of picture data.
QByteArray bigGif(quint16 width, quint16 height)
{
    return QByteArray("GIF89a") + le16(width) + le16(height) + QByteArray::fromHex("000000")
        + QByteArray(1, '\x2c') + le16(0) + le16(0) + le16(width) + le16(height) + QByteArray(1, '\0')
        + QByteArray::fromHex("02024c01003b");
}

QByteArray bmpRle(qint32 width, qint32 height)
{
    // Forty bytes of header and two palette entries make 48. With the 14-byte file header, the
    // pixels start at offset 62 and the file is 64 bytes long. A negative height is stored as its
    // two's complement: -16000 becomes 0xFFFFC180.
    QByteArray info = le32(40) + le32(quint32(width)) + le32(quint32(height)) + le16(1) + le16(8) + le32(1)
        + le32(0) + le32(2835) + le32(2835) + le32(2) + le32(0) + le32(0) + le32(0xffffff);
    const QByteArray pixels = QByteArray::fromHex("0001"); // end of picture
    return QByteArray("BM") + le32(quint32(14 + info.size() + pixels.size())) + le32(0)
        + le32(quint32(14 + info.size())) + info + pixels;
}

// A failed save is not reported here; the test that uses the bytes first checks that they are not
// empty.
QByteArray qtEncoded(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

QByteArray cvEncoded(const cv::Mat &mat, const char *extension)
{
    std::vector<uchar> out;
    QString error;
    if (!ImageCodecs::encode(extension, mat, &out, &error))
        return QByteArray();
    // This constructor copies the bytes, which is needed because the vector ends with the
    // function.
    return QByteArray(reinterpret_cast<const char *>(out.data()), int(out.size()));
}

} // namespace

// The first test sends bad headers through both decoding paths, the second compares header sizes
// with decoded pictures, and the third goes round PictureDecoder to try the codecs' own limit.
class PictureDecoderTest : public QObject
{
    Q_OBJECT

private slots:
    void hostilePicturesAreRefusedBeforeDecoding_data();
    void hostilePicturesAreRefusedBeforeDecoding();
    void headersTellTheDecodedSize_data();
    void headersTellTheDecodedSize();
    void codecsRefuseBeyondTheBoundOnTheirOwn();
};

void PictureDecoderTest::hostilePicturesAreRefusedBeforeDecoding_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<PictureDecoder::Refusal>("refusal");
    using R = PictureDecoder::Refusal;
    QTest::newRow("TIFF 16000 x 16000") << tiff(16000, 16000) << R::TooLarge;
    QTest::newRow("TIFF 16000 x 16000, big-endian") << tiff(16000, 16000, true) << R::TooLarge;
    // The small value 10 is given along with 16000, and the answer must still follow the large
    // one.
    QTest::newRow("TIFF whose width is given twice") << tiff(16000, 16000, false, 10) << R::TooLarge;
    // This row and the next three expect Format and not TooLarge: these kinds of picture are
    // turned away whatever their size.
    QTest::newRow("WebP 16000 x 16000") << webp(16000, 16000) << R::Format;
    QTest::newRow("Sun raster 16000 x 16000") << sunRaster(16000, 16000) << R::Format;
    QTest::newRow("PFM 16000 x 16000") << pfm(16000, 16000) << R::Format;
    QTest::newRow("Radiance HDR 16000 x 16000") << radianceHdr(16000, 16000) << R::Format;
    QTest::newRow("PNG 16000 x 16000") << blackPng(16000, 16000) << R::TooLarge;
    // 8001 * 8000 is 64,008,000 pixels, just 8,000 more than the 8000 x 8000 picture that the last
    // test expects to decode.
    QTest::newRow("PNG 8001 x 8000, just over") << blackPng(8001, 8000) << R::TooLarge;
    QTest::newRow("JPEG 16000 x 16000") << jpegHeader(16000, 16000) << R::TooLarge;
    QTest::newRow("GIF screen 16000 x 16000") << bigGif(16000, 16000) << R::TooLarge;
    QTest::newRow("GIF frame far outside its screen") << gifFrameOutside(60000, 60000, 5000, 5000) << R::TooLarge;
    QTest::newRow("BMP 16000 x 16000, run-length") << bmpRle(16000, 16000) << R::TooLarge;
    // A negative height means that rows run from the top. Its sign has to go before the area is
    // compared: 16000 * -16000 is negative and would pass as small.
    QTest::newRow("BMP 16000 x -16000 (top-down)") << bmpRle(16000, -16000) << R::TooLarge;
    // Twenty bytes are the signature, the chunk's length and type, and the width; the height is
    // missing.
    QTest::newRow("PNG cut inside its header") << blackPng(10, 10).left(20) << R::NoSize;
    QTest::newRow("JPEG without a frame") << QByteArray::fromHex("ffd8ffd9") << R::NoSize;
    QTest::newRow("TIFF without its length") << tiff(10, 10, false, 0, false) << R::NoSize;
    // The screen size of 5 x 5 is there, but without a frame it does not count as the size of a
    // picture.
    QTest::newRow("GIF ending before any frame") << QByteArray("GIF89a") + le16(5) + le16(5) + QByteArray::fromHex("0000003b")
                                                 << R::NoSize;
    QTest::newRow("nothing") << QByteArray() << R::Format;
    QTest::newRow("text") << QByteArray("<html>no picture</html>") << R::Format;
}

// Each is refused before any decoder runs: well under the time and memory a decoder would take
// (the TIFF decodes to 256 MB in seconds when let through).
void PictureDecoderTest::hostilePicturesAreRefusedBeforeDecoding()
{
    QFETCH(QByteArray, bytes);
    QFETCH(PictureDecoder::Refusal, refusal);
    // Loading comes before the memory reading, so that the library's own footprint is not counted
    // as growth.
    QVERIFY(ImageCodecs::load());
    const qint64 before = resetPeakRssKb();
    QElapsedTimer clock;
    clock.start();
    // Both results start as None, so a path that refused without giving its reason would fail the
    // comparison below.
    PictureDecoder::Refusal byCodecs = PictureDecoder::Refusal::None;
    const cv::Mat mat = PictureDecoder::decodeMat(bytes, cv::IMREAD_UNCHANGED, &byCodecs);
    PictureDecoder::Refusal byQt = PictureDecoder::Refusal::None;
    const QImage image = PictureDecoder::decodeImage(bytes, &byQt);
    const qint64 elapsedMs = clock.elapsed();
    const qint64 grownKb = peakRssKb() - before;
    // The time is only logged, since it depends on the machine; the assertion at the end is about
    // memory.
    qInfo().noquote() << QStringLiteral("%1: %2 bytes refused (%3) in %4 ms, peak RSS +%5 kB")
                             .arg(QString::fromLatin1(QTest::currentDataTag()))
                             .arg(bytes.size())
                             .arg(QString::fromLatin1(PictureDecoder::describe(byCodecs)))
                             .arg(elapsedMs)
                             .arg(grownKb);
    QVERIFY(mat.empty());
    QVERIFY(image.isNull());
    // Both decoding paths and the bare check must give the same reason for the same bytes.
    QCOMPARE(byCodecs, refusal);
    QCOMPARE(byQt, refusal);
    QCOMPARE(PictureDecoder::check(bytes), refusal);
    // The base bound is 64 MB, whereas 16000 x 16000 pixels would take 256 MB even at one byte
    // each.
    QVERIFY2(grownKb < rssBoundKb(64 * 1024), qPrintable(QString::number(grownKb)));
}

void PictureDecoderTest::headersTellTheDecodedSize_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<PictureHeader::Format>("format");
    QTest::addColumn<bool>("byCodecs");
    QTest::addColumn<bool>("byQt");
    // Width and height are odd and unequal, so swapped sides or padding counted as pixels would
    // show.
    QImage picture(37, 23, QImage::Format_RGB32);
    picture.fill(qRgb(10, 120, 200));
    const cv::Mat grey(23, 37, CV_8UC1, cv::Scalar(90));
    const cv::Mat colour(23, 37, CV_8UC3, cv::Scalar(1, 2, 3));
    using F = PictureHeader::Format;
    QTest::newRow("PNG by Qt") << qtEncoded(picture, "PNG") << F::Png << true << true;
    QTest::newRow("JPEG by Qt") << qtEncoded(picture, "JPEG") << F::Jpeg << true << true;
    QTest::newRow("BMP by Qt") << qtEncoded(picture, "BMP") << F::Bmp << true << true;
    QTest::newRow("JPEG by the codecs") << cvEncoded(colour, ".jpg") << F::Jpeg << true << true;
    // False in the last column leaves the Qt path untried for TIFF; the GIF row leaves out the
    // codecs in the same way.
    QTest::newRow("grey TIFF by the codecs") << cvEncoded(grey, ".tiff") << F::Tiff << true << false;
    QTest::newRow("colour TIFF by the codecs") << cvEncoded(colour, ".tiff") << F::Tiff << true << false;
    QTest::newRow("deflated TIFF made here") << tiff(37, 23) << F::Tiff << true << false;
    QTest::newRow("BMP by the codecs") << cvEncoded(colour, ".bmp") << F::Bmp << true << true;
    // The picture has 37 * 23 = 851 indices, enough for the encoder to clear its table several
    // times.
    QVector<quint8> indices(37 * 23, 1);
    QTest::newRow("GIF") << TestGif::encode(37, 23, {qRgb(0, 0, 0), qRgb(255, 0, 0)}, indices) << F::Gif << false << true;
}

// The size read from the header is the size each decoder then produces.
void PictureDecoderTest::headersTellTheDecodedSize()
{
    QFETCH(QByteArray, bytes);
    QFETCH(PictureHeader::Format, format);
    QFETCH(bool, byCodecs);
    QFETCH(bool, byQt);
    // The encoding helpers return no bytes when they fail; this reports that as such and not as a
    // wrong format.
    QVERIFY(!bytes.isEmpty());
    PictureHeader header;
    QCOMPARE(PictureDecoder::check(bytes, &header), PictureDecoder::Refusal::None);
    QCOMPARE(header.format(), format);
    // QCOMPARE wants the same type on both sides, hence the qint64.
    QCOMPARE(header.width(), qint64(37));
    QCOMPARE(header.height(), qint64(23));
    if (byCodecs) {
        const cv::Mat mat = PictureDecoder::decodeMat(bytes, cv::IMREAD_UNCHANGED);
        QCOMPARE(mat.cols, 37);
        QCOMPARE(mat.rows, 23);
    }
    if (byQt) {
        const QImage image = PictureDecoder::decodeImage(bytes);
        QCOMPARE(image.size(), QSize(37, 23));
        // Fitting 37 x 23 into 20 x 20 is decided by the width: 23 * 20 / 37 = 12.4, which gives
        // 12 rows.
        QCOMPARE(PictureDecoder::decodeImage(bytes, QSize(20, 20), Qt::KeepAspectRatio).size(), QSize(20, 12));
    }
}

// The second line: the codecs' own limit is the same bound, so even bytes that reach them
// directly are refused from the header.
void PictureDecoderTest::codecsRefuseBeyondTheBoundOnTheirOwn()
{
    QVERIFY(ImageCodecs::load());
    QVERIFY(PictureLimits::codecLimitLowered());
    // Passed straight to ImageCodecs, without the header check of PictureDecoder that would
    // otherwise answer first.
    const QByteArray over = blackPng(8001, 8000);
    cv::Mat out;
    QString error;
    const qint64 before = resetPeakRssKb();
    QVERIFY(!ImageCodecs::decode(over.constData(), over.size(), cv::IMREAD_UNCHANGED, &out, &error));
    QVERIFY(out.empty());
    // The message must name the pixel limit, which shows that size was the reason and not some
    // other decoding error.
    QVERIFY2(error.contains(QLatin1String("CV_IO_MAX_IMAGE_PIXELS")), qPrintable(error));
    // Measured before the accepted picture is decoded, because its 64 million pixels would
    // themselves raise the peak.
    QVERIFY2(peakRssKb() - before < rssBoundKb(64 * 1024), qPrintable(QString::number(peakRssKb() - before)));
    // Exactly 64,000,000 pixels are still accepted, so the bound belongs to the allowed range.
    const QByteArray within = blackPng(8000, 8000);
    QVERIFY(ImageCodecs::decode(within.constData(), within.size(), cv::IMREAD_UNCHANGED, &out, &error));
    QCOMPARE(out.cols, 8000);
}

// No GUI application is created. The moc file is included below because the Q_OBJECT class is
// defined in a source file and not in a header.
QTEST_GUILESS_MAIN(PictureDecoderTest)
#include "PictureDecoderTest.moc"
