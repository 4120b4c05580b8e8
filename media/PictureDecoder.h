#pragma once

#include "PictureHeader.h"
#include "PictureLimits.h"

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

#include <opencv2/core.hpp>

// The one way the client decodes a picture: encoded bytes in, a picture or a refusal out.
//
// Before any decoder sees the bytes, their format is told from the bytes themselves and must be
// one the client shows (PictureHeader), and the size the header announces must be readable and
// at most PictureLimits::kMaxPixels: a picture whose size cannot be read is refused, never left
// to a decoder's own limits. Stateless; every function may run on any thread.
class PictureDecoder
{
public:
    static constexpr qint64 kMaxPixels = PictureLimits::kMaxPixels;
    // A picture file larger than this is not read at all.
    static constexpr qint64 kMaxFileBytes = qint64(1) << 30;

    enum class Refusal {
        None,
        Format,     // not one of the formats the client shows
        NoSize,     // the header does not tell the size (cut short, contradictory)
        TooLarge,   // more than kMaxPixels
        Undecodable // passed the header check, but the decoder failed on it
    };

    // The header check alone: None when the bytes may be decoded. header, when given, receives
    // what was read.
    static Refusal check(const QByteArray &bytes, PictureHeader *header = nullptr);

    // Decoded by the picture codecs (OpenCV) with cv::imdecode's flags; empty when refused.
    static cv::Mat decodeMat(const QByteArray &bytes, int flags, Refusal *refusal = nullptr);
    // Decoded by Qt's reader of the format the bytes are in; null when refused. With a valid box,
    // decoded straight to the header's size scaled into box by mode.
    static QImage decodeImage(const QByteArray &bytes, Refusal *refusal = nullptr);
    static QImage decodeImage(const QByteArray &bytes, const QSize &box, Qt::AspectRatioMode mode,
                              Refusal *refusal = nullptr);

    // The whole file at path, read into memory (never mapped: a file cut short by another program
    // while it is decoded would end the client with SIGBUS); empty when it cannot be read, is
    // empty or is larger than kMaxFileBytes.
    static QByteArray readFile(const QString &path);

    // A few words for a log line.
    static const char *describe(Refusal refusal);
};
