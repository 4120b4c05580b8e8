#pragma once

#include <QtGlobal>

// The most pixels a picture may have to be decoded at all. Pictures come from the box (previews,
// thumbnails, profile pictures) and from the user's own folders (the preview of an upload); a
// few kilobytes can announce gigapixels, whose decoding would take seconds and gigabytes.
class PictureLimits
{
public:
    static constexpr qint64 kMaxPixels = 64LL * 1000 * 1000;

    // Lowers the picture codecs' own limit to kMaxPixels, a second line behind the header check:
    // the codecs read it from the environment once, when their library is loaded. Changes the
    // environment, so it belongs where no other thread runs yet; later calls do nothing when the
    // limit is in place already.
    static void lowerCodecLimit();
    // Whether the environment holds the lowered limit.
    static bool codecLimitLowered();
};
