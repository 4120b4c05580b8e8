/*
 * Turns encoded picture bytes into a cv::Mat or a QImage, with one gate in front of both decoders:
 * check() judges the header, and refuse() logs a refusal and hands the verdict to the caller. A
 * decode that fails after the gate overwrites the earlier None with Undecodable, so the caller's
 * refusal holds the final outcome.
 */
#include "PictureDecoder.h"

#include "ImageCodecs.h"

#include <QBuffer>
#include <QDebug>
#include <QFile>
#include <QImageReader>

namespace {

PictureDecoder::Refusal refuse(PictureDecoder::Refusal why, PictureDecoder::Refusal *refusal)
{
    if (refusal)
        *refusal = why;
    if (why != PictureDecoder::Refusal::None)
        qDebug().noquote() << "picture refused:" << PictureDecoder::describe(why);
    return why;
}

bool withinBound(qint64 width, qint64 height)
{
    // The 64-bit parameters keep the product of two int sides from overflowing: 65536 x 65536 is
    // 4294967296, too large for an int.
    return width > 0 && height > 0 && width * height <= PictureDecoder::kMaxPixels;
}

} // namespace

PictureDecoder::Refusal PictureDecoder::check(const QByteArray &bytes, PictureHeader *header)
{
    const PictureHeader read = PictureHeader::read(bytes.constData(), bytes.size());
    if (header)
        *header = read;
    if (read.format() == PictureHeader::Format::Unknown)
        return Refusal::Format;
    // Must precede the bound test: pixels() gives 0 for an unknown size, which would pass as small
    // enough.
    if (!read.hasSize())
        return Refusal::NoSize;
    if (read.pixels() > kMaxPixels)
        return Refusal::TooLarge;
    return Refusal::None;
}

cv::Mat PictureDecoder::decodeMat(const QByteArray &bytes, int flags, Refusal *refusal)
{
    if (refuse(check(bytes), refusal) != Refusal::None)
        return cv::Mat();
    cv::Mat decoded;
    QString error;
    if (!ImageCodecs::decode(bytes.constData(), bytes.size(), flags, &decoded, &error))
        qDebug().noquote() << "OpenCVTool LoadMat imread error" << error;
    // A failed decode is recognised by the empty matrix; the return value above only decides about
    // the log line. The bound is tested again on the real size, as check() saw just the header's
    // figures.
    if (decoded.empty() || !withinBound(decoded.cols, decoded.rows)) {
        refuse(Refusal::Undecodable, refusal);
        return cv::Mat();
    }
    return decoded;
}

QImage PictureDecoder::decodeImage(const QByteArray &bytes, Refusal *refusal)
{
    return decodeImage(bytes, QSize(), Qt::IgnoreAspectRatio, refusal);
}

QImage PictureDecoder::decodeImage(const QByteArray &bytes, const QSize &box, Qt::AspectRatioMode mode,
                                   Refusal *refusal)
{
    PictureHeader header;
    if (refuse(check(bytes, &header), refusal) != Refusal::None)
        return QImage();
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    // The format the bytes are in, and no other reader chosen by Qt.
    QImageReader reader(&buffer, header.qtFormat());
    reader.setAutoDetectImageFormat(false);
    reader.setDecideFormatFromContent(false);
    // QSize() is invalid and 0 x 0 is valid but empty; both mean full size. With KeepAspectRatio,
    // a 4000 x 3000 header and a 200 x 200 box ask the reader for 200 x 150.
    if (box.isValid() && !box.isEmpty())
        reader.setScaledSize(QSize(int(header.width()), int(header.height())).scaled(box, mode));
    const QImage image = reader.read();
    if (image.isNull()) {
        refuse(Refusal::Undecodable, refusal);
        return QImage();
    }
    return image;
}

QByteArray PictureDecoder::readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    const qint64 size = file.size();
    // A file of exactly 1073741824 bytes still passes.
    if (size <= 0 || size > kMaxFileBytes) {
        if (size > kMaxFileBytes)
            qDebug().noquote() << "picture file too large" << path;
        return QByteArray();
    }
    return file.read(size);
}

const char *PictureDecoder::describe(Refusal refusal)
{
    switch (refusal) {
    case Refusal::None:
        return "none";
    case Refusal::Format:
        return "not a format the client shows";
    case Refusal::NoSize:
        return "its header does not tell its size";
    case Refusal::TooLarge:
        return "its header announces too many pixels";
    case Refusal::Undecodable:
        return "it cannot be decoded";
    }
    return "unknown";
}
