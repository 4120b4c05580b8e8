#pragma once

#include <QString>

#include <opencv2/core.hpp>

#include <string>
#include <vector>

// Picture decoding and encoding through the codec library next to the program
// (libtessaro_imagecodecs.so), loaded once, on first use or ahead of it from a background thread.
// Safe to call from any thread; a caller that arrives while another thread loads the library
// waits for that load. When the library cannot be loaded every call fails, and the reason is in
// the debug log once.
class ImageCodecs
{
public:
    // cv::imdecode over size bytes. False when the decoder threw or the library is missing, with
    // the reason in *error; true with an empty *out when the bytes are no picture it knows.
    static bool decode(const char *data, int size, int flags, cv::Mat *out, QString *error);
    // cv::imencode in the format of extension (".png"...). False when the encoder refused the
    // picture (*error empty), threw or the library is missing (*error says which).
    static bool encode(const std::string &extension, const cv::Mat &image, std::vector<uchar> *out,
                       QString *error);
    // Loads the library now; true when it is usable.
    static bool load();

    // Where the library is looked for: the program's own folder.
    static QString libraryPath();
};
