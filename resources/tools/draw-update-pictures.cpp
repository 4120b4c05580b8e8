// Draws the pictures of the update dialog and the About box: the update banner and the product
// logo. Run through `./draw-pictures update`; the PNGs it writes are committed, so the build does
// not need it.
#include "PictureFiles.h"

#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace {

using pictures::save;

// An upward arrow inside a ring, centred at c with radius r.
void arrowMark(QPainter &p, QPointF c, double r, const QColor &colour)
{
    p.setPen(QPen(colour, r * 0.12, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(c, r, r);
    QPainterPath arrow;
    arrow.moveTo(c.x(), c.y() + r * 0.5);
    arrow.lineTo(c.x(), c.y() - r * 0.45);
    arrow.moveTo(c.x() - r * 0.38, c.y() - r * 0.07);
    arrow.lineTo(c.x(), c.y() - r * 0.47);
    arrow.lineTo(c.x() + r * 0.38, c.y() - r * 0.07);
    p.drawPath(arrow);
}

// The banner over the update dialog: a blue band with soft rings and the update mark.
QImage banner(int unit)
{
    const int w = 400 * unit, h = 168 * unit;
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, w, h);
    sky.setColorAt(0, QColor("#2B5BD7"));
    sky.setColorAt(1, QColor("#4A81FD"));
    p.fillRect(image.rect(), sky);
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 5; ++i) {
        p.setBrush(QColor(255, 255, 255, 18 + 6 * i));
        const double r = (150 - 24 * i) * unit;
        p.drawEllipse(QPointF(w * 0.82, h * 0.15), r, r);
    }
    p.setBrush(QColor(255, 255, 255, 24));
    p.drawEllipse(QPointF(w * 0.08, h * 1.05), 90.0 * unit, 90.0 * unit);
    arrowMark(p, QPointF(w / 2.0, h * 0.42), 36.0 * unit, QColor("#FFFFFF"));
    return image;
}

// The product logo of the About box: a rounded blue tile with the mark.
QImage logo(int side)
{
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient tile(0, 0, side, side);
    tile.setColorAt(0, QColor("#4A81FD"));
    tile.setColorAt(1, QColor("#2B5BD7"));
    p.setPen(Qt::NoPen);
    p.setBrush(tile);
    p.drawRoundedRect(QRectF(side * 0.04, side * 0.04, side * 0.92, side * 0.92), side * 0.2, side * 0.2);
    p.setBrush(QColor("#FFFFFF"));
    const double u = side / 66.0;
    // Three stacked tiles: the storage box.
    for (int i = 0; i < 3; ++i)
        p.drawRoundedRect(QRectF(17 * u, (16 + 12 * i) * u, 32 * u, 9 * u), 2 * u, 2 * u);
    p.setBrush(QColor("#4A81FD"));
    for (int i = 0; i < 3; ++i)
        p.drawEllipse(QPointF(43 * u, (20.5 + 12 * i) * u), 1.8 * u, 1.8 * u);
    return image;
}

}  // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    if (!pictures::takeResourcesFolder(argc, argv))
        return 2;
    bool ok = true;
    ok &= save(banner(2), "appupdate/AppUpdate/pic.png");
    ok &= save(logo(132), "set/Set/setlogo.png");
    return ok ? 0 : 1;
}
