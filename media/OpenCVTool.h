#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

#include <opencv2/core.hpp>

// Stateless image helpers over OpenCV matrices (8 bits per channel, B, G, R[, A] order) and
// QImage: loading pictures, converting between the two, fitting a picture into a fixed
// transparent canvas and writing thumbnail files.
//
// Every function may run on any thread. None of them throws: an unreadable, corrupt, truncated or
// unsupported picture gives an empty matrix or a null image, writes no file and leaves one line
// in the debug log. Every picture is read through PictureDecoder, so only the formats it allows,
// within its pixel bound, are decoded at all. Files are read and written through Qt, so any path Qt can open works (UTF-8
// names included), and a destination is replaced atomically: it holds either the old content or
// a complete new picture.
class OpenCVTool
{
public:
    // Decodes the picture at path with cv::imread flags (cv::IMREAD_UNCHANGED = -1 keeps one
    // channel for grey pictures and four for pictures with transparency). Empty on failure.
    static cv::Mat LoadMat(const QString &path, int flags);

    // 8-bit matrices of 1, 3 or 4 channels to a QImage that owns its pixels (Indexed8 with a grey
    // table, RGB888, ARGB32). Any other type: a null image and the log line
    // "ERROR: Mat could not be converted to QImage.".
    static QImage MatToQImage(const cv::Mat &mat);

    // Letterboxes the picture at source into a W x H transparent canvas and writes it to
    // destination, in the format of the destination's extension.
    static void MakeThumbnailFile(const QString &source, const QString &destination, int W, int H);
    // The same, with the source read through Qt's image reader (GIF pictures).
    static void MakeThumbnailFromQImage(const QString &source, const QString &destination, int W,
                                        int H);
    // Writes a copy of the source scaled down, aspect ratio kept, to fit W x H; never enlarged.
    static void MakeScaledCopy(const QString &source, const QString &destination, bool useQImage,
                               int W, int H);
    // The same, from a picture already read into memory.
    static void MakeScaledCopyOfBytes(const QByteArray &picture, const QString &destination,
                                      bool useQImage, int W, int H);
};

// A matrix over a QImage's pixels: Grayscale8 as CV_8UC1; RGB32, ARGB32 and
// ARGB32_Premultiplied as CV_8UC4. Those share the image's buffer, so the image must outlive the
// matrix. Indexed8 (palette) pictures come back as their colours in CV_8UC4 and RGB888 as CV_8UC3
// in B, G, R order; those two are copies. Any other format: an empty matrix.
cv::Mat QImageToMat(const QImage &image);

// source (8-bit, 1, 3 or 4 channels) fitted into a CV_8UC4 canvas of H rows and W columns, white
// and fully transparent outside the picture. A picture that fits is pasted unscaled and centred;
// a larger one is shrunk, aspect ratio kept, until it fits, and centred. The picture itself is
// opaque unless it has an alpha channel of its own. Empty for an unusable source or size.
cv::Mat LetterboxMat(cv::Mat source, int W, int H);
