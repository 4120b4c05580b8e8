/*
 * Draws, shrinks and encodes pictures in memory, using QImage and QPainter without a window.
 * Thumbnails and the placeholder end in the shared encoder, which returns the file's bytes as a
 * string, empty on failure; the scene is returned as an image for the caller to encode.
 */
#include "Pictures.h"

#include <QBuffer>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace boxsim {

std::string encodePicture(const QImage &image, const char *format, int quality) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, format);
  writer.setQuality(quality);
  if (!writer.write(image)) return {};
  return bytes.toStdString();
}

std::string thumbnailOf(const std::string &path, int maxWidth, int maxHeight) {
  QImage image(QString::fromStdString(path));
  if (image.isNull()) return {};
  // Smaller pictures are never enlarged. The ratio is kept, so 4000 x 3000 asked to fit 800 x 800
  // becomes 800 x 600.
  if (image.width() > maxWidth || image.height() > maxHeight)
    image = image.scaled(maxWidth, maxHeight, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  return encodePicture(image.convertToFormat(QImage::Format_RGB32), "jpg", 85);
}

std::string placeholderPicture() {
  QImage image(200, 170, QImage::Format_RGB32);
  image.fill(QColor(45, 50, 60));
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(QColor(200, 200, 200));
  painter.setPen(Qt::NoPen);
  QPolygonF play;
  play << QPointF(80, 55) << QPointF(80, 115) << QPointF(130, 85);
  painter.drawPolygon(play);
  painter.end();
  return encodePicture(image, "jpg", 85);
}

QImage scenePicture(int width, int height, int seed) {
  QImage image(width, height, QImage::Format_RGB32);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  QLinearGradient sky(0, 0, 0, height);
  // The remainder keeps the hue below 360: seed 7 gives 361, which wraps to 1.
  sky.setColorAt(0, QColor::fromHsv((200 + seed * 23) % 360, 120, 230));
  sky.setColorAt(1, QColor::fromHsv((30 + seed * 11) % 360, 60, 250));
  painter.fillRect(image.rect(), sky);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(255, 215, 80));
  const double r = height / 10.0;
  painter.drawEllipse(QPointF(width * (2 + seed % 5) / 8.0, height / 4.0), r, r);
  for (int layer = 0; layer < 3; ++layer) {
    QPainterPath hill;
    hill.moveTo(0, height);
    // The step is at least 1, as a width below 40 would otherwise divide to 0 and loop forever.
    for (int x = 0; x <= width; x += std::max(1, width / 40)) {
      // The base lines lie at 0.55, 0.65 and 0.75 of the height, so each later hill is painted in
      // front of the one before.
      double y = height * (0.55 + 0.1 * layer) +
                 height * 0.08 * std::sin((x + seed * 97 + layer * 300) / (width / (3.0 + layer)));
      hill.lineTo(x, y);
    }
    // The last step can stop short of the right edge: width 415 steps by 10 and ends at 410.
    hill.lineTo(width, height);
    hill.closeSubpath();
    painter.setBrush(QColor::fromHsv((90 + seed * 17 + layer * 10) % 360, 140, 110 + layer * 40));
    painter.drawPath(hill);
  }
  painter.end();
  return image;
}

}  // namespace boxsim
