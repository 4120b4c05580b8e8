#pragma once

#include <QPixmap>
#include <QString>

// Above a display scale of 1.5 the kit draws the double-size variant of a picture, whose file name
// carries "_2x" before ".png" (":/title/Title/close.png" -> ":/title/Title/close_2x.png").
QString DpiPicturePath(const QString& path, double scale);

// The picture to draw at a scale: the double-size variant above 1.5 where one exists, else the
// picture itself (a picture without a variant is still drawn, scaled).
QPixmap DpiPicture(const QString& path, double scale);

// Sizes written as "base x scale" are truncated toward zero.
inline int DpiScaled(double base, double scale)
{
    return static_cast<int>(base * scale);
}
