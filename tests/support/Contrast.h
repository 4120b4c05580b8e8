#pragma once

// Contrast as a person reads it, measured on what Qt really drew: the WCAG contrast ratio between
// a text's ink and the ground it lies on.

#include <QColor>
#include <QHash>
#include <QImage>
#include <QRect>

#include <cmath>

namespace contrast {

inline double luminance(const QColor &c)
{
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

// 1 (no contrast) to 21 (black on white); 4.5 is the least WCAG AA asks of body text.
inline double ratio(const QColor &a, const QColor &b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (qMax(la, lb) + 0.05) / (qMin(la, lb) + 0.05);
}

struct InkOnGround {
    QColor ink;
    QColor ground;
    double ratio = 1;
};

// Within area of a picture of a text: the ground is its most frequent colour, the ink the colour
// that stands out from it most (the full-coverage pixels of the strokes; smoothed edges lie
// between the two).
inline InkOnGround measure(const QImage &picture, QRect area = QRect())
{
    const QImage image = picture.convertToFormat(QImage::Format_RGB32);
    if (area.isNull())
        area = image.rect();
    area &= image.rect();
    QHash<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            ++counts[image.pixel(x, y)];
    InkOnGround result;
    int most = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            result.ground = QColor(it.key());
        }
    result.ink = result.ground;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        const double r = ratio(QColor(it.key()), result.ground);
        if (r > result.ratio) {
            result.ratio = r;
            result.ink = QColor(it.key());
        }
    }
    return result;
}

} // namespace contrast
