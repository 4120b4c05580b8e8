// What every picture generator in this folder shares: the resources folder it writes into (its one
// argument), a transparent canvas, and writing one picture under that folder with a line naming it.
#pragma once

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QString>

#include <cstdio>

namespace pictures {

// The zlib level of a PNG. Most pictures are written as small as zlib makes them; the ones first
// committed at Qt's default level keep it, so that running a generator again leaves them byte for
// byte as they are.
enum class Compression { Smallest = 9, QtDefault = -1 };

inline QString &resourcesFolder()
{
    static QString folder;
    return folder;
}

inline QString pathOf(const QString &relativePath)
{
    return resourcesFolder() + "/" + relativePath;
}

// Takes the resources folder from the command line; false (after the usage line) without one.
inline bool takeResourcesFolder(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <resources folder>\n", argv[0]);
        return false;
    }
    resourcesFolder() = QString::fromLocal8Bit(argv[1]);
    return true;
}

inline bool save(const QImage &image, const QString &relativePath,
                 Compression compression = Compression::Smallest, const char *format = "PNG")
{
    const QString path = pathOf(relativePath);
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (!image.save(path, format, static_cast<int>(compression))) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s %dx%d\n", qPrintable(relativePath), image.width(), image.height());
    return true;
}

inline QImage canvas(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

inline QImage canvas(int side)
{
    return canvas(side, side);
}

} // namespace pictures
