#pragma once
// Pictures the double makes: thumbnails of stored pictures, placeholders, demo scenes.

#include <QImage>

#include <string>

namespace boxsim {

std::string encodePicture(const QImage &image, const char *format, int quality = 90);
// A JPEG no larger than maxWidth x maxHeight of the picture file, or empty when unreadable.
std::string thumbnailOf(const std::string &path, int maxWidth, int maxHeight);
// A plain JPEG standing in for a frame of a video.
std::string placeholderPicture();
// A landscape: sky, sun, hills; seed varies the colours and shapes.
QImage scenePicture(int width, int height, int seed);

}  // namespace boxsim
