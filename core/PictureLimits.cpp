#include "PictureLimits.h"

#include <QByteArray>

#include <cstdlib>

namespace {

// The variable OpenCV's image codecs read their pixel limit from (their default is 2^30).
constexpr const char *kCodecPixelsVariable = "OPENCV_IO_MAX_IMAGE_PIXELS";

QByteArray limitText()
{
    return QByteArray::number(PictureLimits::kMaxPixels);
}

} // namespace

bool PictureLimits::codecLimitLowered()
{
    const char *value = std::getenv(kCodecPixelsVariable);
    return value && limitText() == value;
}

void PictureLimits::lowerCodecLimit()
{
    if (!codecLimitLowered())
        ::setenv(kCodecPixelsVariable, limitText().constData(), 1);
}
