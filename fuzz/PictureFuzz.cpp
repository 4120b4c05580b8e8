// Feeds arbitrary pictures, as a box could serve them for previews and avatars, to the picture
// decoding behind the pixel bound: the thumbnail (the codec library's reader, and Qt's for GIF
// pictures), the scaled copy, and the avatar's reading from memory. Each picture is written into
// the process's own folder first, as a fetched preview is, and the files made are removed again.
//
// Input: [mode] (bits 0-1: thumbnail, GIF thumbnail, scaled copy, avatar; bit 2: the scaled
// copy through Qt's reader), then the picture's bytes.
//
// A picture whose header announces more than kFuzzPixels but no more than the bound is skipped:
// the client decodes it, which only costs time (tens of seconds a picture under the sanitizers,
// past the fuzzer's limit per input), and that time is better spent on the parsing. A picture over
// the bound is still fed, so the refusal stays fuzzed, and so is one whose header announces a
// small size, so a decoder that allocates more than the header says is still found.
#include "PictureDecoder.h"
#include "PictureHeader.h"
#include "ScratchFolder.h"
#include "ThumbnailCache.h"
#include "downloadUserAvatat.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

QString g_folder;

constexpr qint64 kFuzzPixels = 4 * 1024 * 1024;

void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    qInstallMessageHandler(quiet);
    g_folder = QString::fromStdString(fuzzscratch::Folder("picture-fuzz"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const int mode = data[0];
    const QByteArray picture(reinterpret_cast<const char *>(data + 1), int(size - 1));
    const qint64 pixels = PictureHeader::read(picture.constData(), picture.size()).pixels();
    if (pixels > kFuzzPixels && pixels <= PictureDecoder::kMaxPixels)
        return 0;
    if ((mode & 3) == 3) {
        const QImage image = downloadUserAvatat::decode(picture);
        (void)image;
        return 0;
    }
    const QString source = g_folder + QStringLiteral("/preview");
    const QString target = g_folder + QStringLiteral("/thumbnail");
    {
        QFile file(source);
        if (!file.open(QIODevice::WriteOnly))
            std::abort();
        file.write(picture);
    }
    switch (mode & 3) {
    case 0:
        MakeThumbnail(source, target, 96, 96, false);
        break;
    case 1:
        MakeThumbnail(source, target, 96, 96, true);
        break;
    default:
        MakeScaledThumbnail(source, target, (mode & 4) != 0, 200, 150);
        break;
    }
    // Whatever was written, nothing else may stay behind.
    QDir folder(g_folder);
    for (const QString &name : folder.entryList(QDir::Files | QDir::Hidden))
        folder.remove(name);
    return 0;
}
