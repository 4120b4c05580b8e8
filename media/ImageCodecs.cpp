#include "ImageCodecs.h"

#include "PictureLimits.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>
#include <QLibrary>

#include <cstddef>

namespace {

using DecodeFn = int (*)(const unsigned char *, std::size_t, int, cv::Mat *, char *, std::size_t);
using EncodeFn = int (*)(const char *, const cv::Mat *, std::vector<unsigned char> *, char *, std::size_t);

constexpr std::size_t kErrorSize = 512;

struct Codecs {
    QLibrary library;
    DecodeFn decode = nullptr;
    EncodeFn encode = nullptr;
    QString failure;

    Codecs() : library(ImageCodecs::libraryPath())
    {
        // The codecs read their limit when their library is loaded. The client lowered it at its
        // start; any other program that decodes pictures gets it here.
        PictureLimits::lowerCodecLimit();
        if (!library.load()) {
            failure = library.errorString();
        } else {
            decode = reinterpret_cast<DecodeFn>(library.resolve("tessaro_image_decode"));
            encode = reinterpret_cast<EncodeFn>(library.resolve("tessaro_image_encode"));
            if (!decode || !encode)
                failure = QStringLiteral("the library lacks its functions");
        }
        if (!failure.isEmpty())
            qWarning().noquote() << "the image codecs did not load:" << failure;
        // Left loaded until the process ends: decoded matrices may still point into it.
    }
};

// Built once, by the first caller; a static local's initialisation is thread-safe, so a second
// caller waits for the first one's load instead of loading again.
const Codecs &codecs()
{
    static const Codecs loaded;
    return loaded;
}

} // namespace

QString ImageCodecs::libraryPath()
{
    // The program's folder, never a search path: no other library of that name can be picked up.
    const QString folder = QCoreApplication::instance()
        ? QCoreApplication::applicationDirPath()
        : QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
    return folder + QStringLiteral("/libtessaro_imagecodecs.so");
}

bool ImageCodecs::load()
{
    return codecs().failure.isEmpty();
}

bool ImageCodecs::decode(const char *data, int size, int flags, cv::Mat *out, QString *error)
{
    const Codecs &c = codecs();
    if (!c.failure.isEmpty()) {
        *error = QStringLiteral("no image codecs: ") + c.failure;
        *out = cv::Mat();
        return false;
    }
    char text[kErrorSize] = {};
    const bool ok = c.decode(reinterpret_cast<const unsigned char *>(data), std::size_t(size), flags, out, text,
                             sizeof text) != 0;
    *error = QString::fromUtf8(text);
    return ok;
}

bool ImageCodecs::encode(const std::string &extension, const cv::Mat &image, std::vector<uchar> *out,
                         QString *error)
{
    const Codecs &c = codecs();
    if (!c.failure.isEmpty()) {
        *error = QStringLiteral("no image codecs: ") + c.failure;
        out->clear();
        return false;
    }
    char text[kErrorSize] = {};
    const bool ok = c.encode(extension.c_str(), &image, out, text, sizeof text) != 0;
    *error = QString::fromUtf8(text);
    return ok;
}
