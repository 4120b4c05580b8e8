/*
 * Builds thumbnails and scaled copies of pictures and converts between cv::Mat and QImage. A
 * source goes through PictureDecoder to a matrix, directly or by way of a QImage, is shrunk if it
 * is too large, and ends in writeImage(), which encodes in memory and only then replaces the
 * destination. Thumbnails are also pasted on a fixed canvas by LetterboxMat(); scaled copies get
 * no border. Matrices made by QImageToMat() may point into the image's buffer, so the image has to
 * live until the result is written.
 */
#include "OpenCVTool.h"

#include "AtomicFileWriter.h"

#include "ImageCodecs.h"
#include "PictureDecoder.h"

#include <QDebug>
#include <QFileInfo>
#include <QVector>

#include <opencv2/imgcodecs.hpp> // the flags only; the codecs are ImageCodecs
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <vector>

namespace {

// Pictures of more than 8 bits per channel (16-bit PNG and TIFF, floating-point TIFF) are brought
// to 8 bits so that the canvas rules apply to them; signed integer pictures are refused.
cv::Mat toEightBit(const cv::Mat &mat)
{
    switch (mat.depth()) {
    case CV_8U:
        return mat;
    case CV_16U: {
        cv::Mat out;
        // 65535 / 257 is exactly 255, so the full 16-bit range maps onto 0 to 255, and 257 becomes
        // 1.
        mat.convertTo(out, CV_8U, 1.0 / 257.0);
        return out;
    }
    case CV_32F:
    case CV_64F: {
        cv::Mat out;
        // Takes 0.0 to 1.0 as the range of a floating-point picture: 1.0 becomes 255, and
        // convertTo() saturates, so larger values stay at 255 and negative ones at 0.
        mat.convertTo(out, CV_8U, 255.0);
        return out;
    }
    default:
        qDebug().noquote() << "OpenCVTool: unsupported pixel depth" << mat.depth();
        return cv::Mat();
    }
}

// B, G, R, A pixels of an 8-bit matrix: colour pictures are opaque, grey ones (and the first
// channel of any other layout) become opaque grey, four channels stay as they are.
cv::Mat toBgra(const cv::Mat &mat)
{
    cv::Mat out;
    switch (mat.channels()) {
    case 4:
        return mat;
    case 3:
        cv::cvtColor(mat, out, cv::COLOR_BGR2BGRA);
        return out;
    case 1:
        cv::cvtColor(mat, out, cv::COLOR_GRAY2BGRA);
        return out;
    default: {
        cv::Mat first;
        cv::extractChannel(mat, first, 0);
        cv::cvtColor(first, out, cv::COLOR_GRAY2BGRA);
        return out;
    }
    }
}

// The size of a c x r picture shrunk to fit W x H with its aspect ratio kept; never below one
// pixel, so that extreme shapes (2000 x 1) still give a drawable picture.
cv::Size fitInside(int c, int r, int W, int H)
{
    // The tighter side decides: 4000 x 3000 into 200 x 200 gives min(0.05, 0.067) and so 200 x
    // 150. For 2000 x 1 into 100 x 100 the height rounds to 0 and is raised to 1. W and H must be
    // at least 1, or std::clamp has no valid range.
    const double fit = std::min(double(W) / c, double(H) / r);
    const int w = std::clamp(int(std::lround(c * fit)), 1, W);
    const int h = std::clamp(int(std::lround(r * fit)), 1, H);
    return cv::Size(w, h);
}

// Encodes in the format of the destination's extension and replaces the destination atomically.
bool writeImage(const cv::Mat &mat, const QString &destination)
{
    const QString suffix = QFileInfo(destination).suffix();
    if (suffix.isEmpty()) {
        qDebug().noquote() << "OpenCVTool: no image format for" << destination;
        return false;
    }
    std::vector<uchar> encoded;
    QString error;
    if (!ImageCodecs::encode("." + suffix.toStdString(), mat, &encoded, &error)) {
        if (!error.isEmpty())
            qDebug().noquote() << "OpenCVTool imwrite error:" << error;
        return false;
    }
    // Opened only after encoding has succeeded, so a refused picture does not touch the
    // destination; commit() comes last and is skipped when a write fails.
    AtomicFileWriter file(destination);
    return file.open() && file.write(reinterpret_cast<const char *>(encoded.data()), qint64(encoded.size()))
           && file.commit();
}

QImage loadQImage(const QString &source)
{
    const QByteArray bytes = PictureDecoder::readFile(source);
    const QImage image = bytes.isEmpty() ? QImage() : PictureDecoder::decodeImage(bytes);
    if (image.isNull())
        qDebug().noquote() << "OpenCVTool: Qt cannot read" << source;
    return image;
}

} // namespace

cv::Mat OpenCVTool::LoadMat(const QString &path, int flags)
{
    const QByteArray bytes = PictureDecoder::readFile(path);
    if (bytes.isEmpty())
        return cv::Mat();
    return PictureDecoder::decodeMat(bytes, flags);
}

QImage OpenCVTool::MatToQImage(const cv::Mat &mat)
{
    switch (mat.type()) {
    case CV_8UC1: {
        QImage image(mat.cols, mat.rows, QImage::Format_Indexed8);
        QVector<QRgb> greys(256);
        for (int i = 0; i < 256; ++i)
            greys[i] = qRgb(i, i, i);
        image.setColorTable(greys);
        // Copied row by row because QImage pads each scan line to a multiple of 4 bytes, while a
        // matrix has its own step.
        for (int row = 0; row < mat.rows; ++row)
            memcpy(image.scanLine(row), mat.ptr(row), size_t(mat.cols));
        return image;
    }
    case CV_8UC3: {
        // A view without a copy, with red and blue still exchanged; rgbSwapped() corrects this and
        // returns an image with pixels of its own.
        const QImage view(mat.data, mat.cols, mat.rows, int(mat.step), QImage::Format_RGB888);
        return view.rgbSwapped();
    }
    case CV_8UC4: {
        // ARGB32 is a 32-bit value, which on a little-endian machine lies in memory as B, G, R, A,
        // the order of the matrix; copy() then makes the result independent of mat's buffer.
        const QImage view(mat.data, mat.cols, mat.rows, int(mat.step), QImage::Format_ARGB32);
        return view.copy();
    }
    default:
        qDebug().noquote() << "ERROR: Mat could not be converted to QImage.";
        return QImage();
    }
}

cv::Mat QImageToMat(const QImage &image)
{
    if (image.isNull())
        return cv::Mat();
    // constBits() does not detach, so the matrix refers to the caller's own buffer. The cast only
    // satisfies cv::Mat's constructor: writing through the matrix would change every QImage
    // sharing the buffer.
    auto *pixels = const_cast<uchar *>(image.constBits());
    const size_t stride = size_t(image.bytesPerLine());
    try {
        switch (image.format()) {
        case QImage::Format_Grayscale8:
            return cv::Mat(image.height(), image.width(), CV_8UC1, pixels, stride);
        case QImage::Format_RGB32:
        case QImage::Format_ARGB32:
        case QImage::Format_ARGB32_Premultiplied:
            return cv::Mat(image.height(), image.width(), CV_8UC4, pixels, stride);
        case QImage::Format_Indexed8: {
            // Palette indices are not colours: GIF pictures would come out as noise in grey.
            const QImage colours = image.convertToFormat(QImage::Format_ARGB32);
            // clone() is needed because colours, which owns these pixels, ends with this block.
            return cv::Mat(colours.height(), colours.width(), CV_8UC4,
                           const_cast<uchar *>(colours.constBits()),
                           size_t(colours.bytesPerLine()))
                .clone();
        }
        case QImage::Format_RGB888: {
            // Converted into a matrix of its own: the image's buffer may be shared.
            const cv::Mat view(image.height(), image.width(), CV_8UC3, pixels, stride);
            cv::Mat bgr;
            cv::cvtColor(view, bgr, cv::COLOR_RGB2BGR);
            return bgr;
        }
        default:
            return cv::Mat();
        }
    } catch (const std::exception &e) {
        qDebug().noquote() << "OpenCVTool QImageToMat error" << e.what();
        return cv::Mat();
    }
}

cv::Mat LetterboxMat(cv::Mat source, int W, int H)
{
    if (source.empty() || source.depth() != CV_8U || W <= 0 || H <= 0)
        return cv::Mat();
    try {
        cv::Mat canvas(H, W, CV_8UC4, cv::Scalar(255, 255, 255, 0));
        cv::Mat picture = source;
        if (source.cols > W || source.rows > H)
            cv::resize(source, picture, fitInside(source.cols, source.rows, W, H), 0, 0,
                       cv::INTER_AREA);
        // Integer division puts an odd leftover pixel on the right or bottom: a width of 75 on a
        // canvas of 100 leaves 12 and 13.
        const cv::Rect region((W - picture.cols) / 2, (H - picture.rows) / 2, picture.cols,
                              picture.rows);
        // The region has the picture's size and toBgra() gives the picture the canvas's type, so
        // copyTo() fills the canvas in place; it could not do that with a different type.
        toBgra(picture).copyTo(canvas(region));
        return canvas;
    } catch (const std::exception &e) {
        qDebug().noquote() << "OpenCVTool letterbox error" << e.what();
        return cv::Mat();
    }
}

void OpenCVTool::MakeThumbnailFile(const QString &source, const QString &destination, int W, int H)
{
    const cv::Mat loaded = LoadMat(source, cv::IMREAD_UNCHANGED);
    if (loaded.empty()) {
        qDebug().noquote() << "OpenCVTool: cannot decode" << source;
        return;
    }
    try {
        const cv::Mat canvas = LetterboxMat(toEightBit(loaded), W, H);
        if (!canvas.empty())
            writeImage(canvas, destination);
    } catch (const std::exception &e) {
        qDebug().noquote() << "OpenCVTool thumbnail error" << e.what();
    }
}

void OpenCVTool::MakeThumbnailFromQImage(const QString &source, const QString &destination, int W,
                                         int H)
{
    QImage image = loadQImage(source);
    if (image.isNull())
        return;
    cv::Mat mat = QImageToMat(image);
    if (mat.empty()) {
        // Formats that QImageToMat() does not take are converted to ARGB32, which it does. The
        // result is put in image itself, since a temporary would be gone while mat still pointed
        // at it.
        image = image.convertToFormat(QImage::Format_ARGB32);
        mat = QImageToMat(image);
    }
    // image keeps the pixels that mat refers to alive until the canvas is written.
    const cv::Mat canvas = LetterboxMat(mat, W, H);
    if (!canvas.empty())
        writeImage(canvas, destination);
}

void OpenCVTool::MakeScaledCopy(const QString &source, const QString &destination, bool useQImage,
                                int W, int H)
{
    const QByteArray picture = PictureDecoder::readFile(source);
    if (picture.isEmpty()) {
        qDebug().noquote() << "OpenCVTool: cannot read" << source;
        return;
    }
    MakeScaledCopyOfBytes(picture, destination, useQImage, W, H);
}

void OpenCVTool::MakeScaledCopyOfBytes(const QByteArray &picture, const QString &destination,
                                       bool useQImage, int W, int H)
{
    if (W <= 0 || H <= 0)
        return;
    QImage image;
    cv::Mat mat;
    try {
        if (useQImage) {
            image = PictureDecoder::decodeImage(picture);
            if (image.isNull())
                return;
            if (image.format() == QImage::Format_RGB32) {
                const cv::Mat view = QImageToMat(image);
                // RGB32 has no alpha, so the fourth byte is dropped and the copy is written with
                // three channels.
                cv::cvtColor(view, mat, cv::COLOR_BGRA2BGR);
            } else {
                mat = QImageToMat(image);
                if (mat.empty()) {
                    image = image.convertToFormat(QImage::Format_ARGB32);
                    mat = QImageToMat(image);
                }
            }
        } else {
            mat = PictureDecoder::decodeMat(picture, cv::IMREAD_UNCHANGED);
        }
        if (mat.empty()) {
            qDebug().noquote() << "OpenCVTool: cannot decode the picture for" << destination;
            return;
        }
        mat = toEightBit(mat);
        if (mat.empty())
            return;
        cv::Mat scaled = mat;
        // A 1600 x 1200 picture into 800 x 800 gives the factor 0.5 and so 800 x 600. The new size
        // makes resize() allocate a new buffer, so mat's pixels, which may be the image's own,
        // stay unchanged.
        if (mat.cols > W || mat.rows > H)
            cv::resize(mat, scaled, fitInside(mat.cols, mat.rows, W, H), 0, 0, cv::INTER_LINEAR);
        writeImage(scaled, destination);
    } catch (const std::exception &e) {
        qDebug().noquote() << "OpenCVTool scaled copy error" << e.what();
    }
}
