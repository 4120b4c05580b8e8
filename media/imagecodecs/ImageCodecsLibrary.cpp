// The picture decoder and encoder, in a library of their own that the client loads on first use.
// OpenCV's codec library brings about a hundred more libraries with it (GDAL, DICOM, EXR...),
// whose loading and start-up work cost more CPU than the whole client before its first window;
// linked into the program, every start paid for it even when no picture was ever decoded.
//
// Only the two C functions below are visible. Both catch everything: no exception crosses into
// the loader. The error text, when there is one, is cut to the caller's buffer.
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <cstddef>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#define TESSARO_CODECS_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

void copyError(const char *text, char *error, std::size_t errorSize)
{
    if (!error || errorSize == 0)
        return;
    std::strncpy(error, text, errorSize - 1);
    error[errorSize - 1] = '\0';
}

} // namespace

// Decodes size bytes of an encoded picture with cv::imdecode's flags into *out (empty when the
// bytes are no picture it knows). Returns 0 when the decoder threw, with its text in error.
TESSARO_CODECS_EXPORT int tessaro_image_decode(const unsigned char *data, std::size_t size, int flags,
                                               cv::Mat *out, char *error, std::size_t errorSize)
{
    try {
        const cv::Mat encoded(1, int(size), CV_8UC1, const_cast<unsigned char *>(data));
        *out = cv::imdecode(encoded, flags);
        return 1;
    } catch (const std::exception &e) {
        copyError(e.what(), error, errorSize);
    } catch (...) {
        copyError("unknown error", error, errorSize);
    }
    *out = cv::Mat();
    return 0;
}

// Encodes image in the format of extension (".png", ".jpg"...) into *out. Returns 1 on success,
// 0 when the encoder refused the picture (error empty) or threw (error holds its text).
TESSARO_CODECS_EXPORT int tessaro_image_encode(const char *extension, const cv::Mat *image,
                                               std::vector<unsigned char> *out, char *error,
                                               std::size_t errorSize)
{
    copyError("", error, errorSize);
    try {
        return cv::imencode(extension, *image, *out) ? 1 : 0;
    } catch (const std::exception &e) {
        copyError(e.what(), error, errorSize);
    } catch (...) {
        copyError("unknown error", error, errorSize);
    }
    out->clear();
    return 0;
}
