// Draws the file browser's pictures: the icon view's folder, the empty-folder picture and the
// context menu's tick and submenu arrow (1x and 2x).
// Run through `./draw-pictures files`; the files it writes are committed.
#include "PictureFiles.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

namespace {

using pictures::canvas;

// These pictures were first committed at Qt's default zlib level.
bool save(const QImage &image, const QString &relativePath)
{
    // The unqualified calls in main() come here, so the compression level is set in this one
    // place.
    return pictures::save(image, relativePath, pictures::Compression::QtDefault);
}

// A yellow folder with a tab, filling most of a 4:3.4 box.
QImage folder(int w, int h)
{
    QImage image = canvas(w, h);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The unit comes from the width alone; the height must leave room for the shape. At 200 x 170
    // a unit is 2 pixels and the lowest edge, at 78 units, lies at 156.
    const qreal u = w / 100.0;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor("#E0A526"));
    QPainterPath back;
    back.moveTo(8 * u, 14 * u);
    back.lineTo(38 * u, 14 * u);
    back.lineTo(46 * u, 22 * u);
    back.lineTo(92 * u, 22 * u);
    back.lineTo(92 * u, 76 * u);
    back.lineTo(8 * u, 76 * u);
    back.closeSubpath();
    p.drawPath(back);
    // The gradient runs over exactly the height of the front panel, 28 to 78 units, so both end
    // colours are reached at its edges.
    QLinearGradient front(0, 28 * u, 0, 78 * u);
    front.setColorAt(0, QColor("#FFD266"));
    front.setColorAt(1, QColor("#F2B535"));
    p.setBrush(front);
    // Drawn after the back so that it hides the back's lower part and leaves the tab showing
    // above.
    p.drawRoundedRect(QRectF(6 * u, 28 * u, 88 * u, 50 * u), 4 * u, 4 * u);
    return image;
}

// An empty open box in grey lines: the picture over an empty listing.
QImage emptyBox(int side)
{
    QImage image = canvas(side, side);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal u = side / 100.0;
    QPen pen(QColor("#6B686E"), 3 * u);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(QColor("#2A292C"));
    QPolygonF body;
    // The points go round the two front faces, starting at the upper left; the line drawn after
    // them is the edge where the faces meet.
    body << QPointF(18 * u, 44 * u) << QPointF(50 * u, 56 * u) << QPointF(82 * u, 44 * u)
         << QPointF(82 * u, 78 * u) << QPointF(50 * u, 90 * u) << QPointF(18 * u, 78 * u);
    p.drawPolygon(body);
    p.drawLine(QPointF(50 * u, 56 * u), QPointF(50 * u, 90 * u));
    p.setBrush(QColor("#333134"));
    QPolygonF leftFlap;
    // Each flap shares its first two points with the top edge of a front face, so it seems to fold
    // outward from there. It must follow the body, part of which it covers.
    leftFlap << QPointF(18 * u, 44 * u) << QPointF(50 * u, 56 * u) << QPointF(38 * u, 70 * u)
             << QPointF(6 * u, 58 * u);
    p.drawPolygon(leftFlap);
    QPolygonF rightFlap;
    rightFlap << QPointF(82 * u, 44 * u) << QPointF(50 * u, 56 * u) << QPointF(62 * u, 70 * u)
              << QPointF(94 * u, 58 * u);
    p.drawPolygon(rightFlap);
    QPolygonF backFlaps;
    backFlaps << QPointF(18 * u, 44 * u) << QPointF(32 * u, 30 * u) << QPointF(64 * u, 30 * u)
              << QPointF(82 * u, 44 * u) << QPointF(50 * u, 34 * u);
    // drawPolyline() does not fill, so the back flaps stay an outline although a brush is still
    // set.
    p.drawPolyline(backFlaps);
    return image;
}

// Uses a 14-unit grid: at side 14 a unit is one pixel, at side 24 about 1.71, and the pen widens
// in step.
QImage tick(int side)
{
    QImage image = canvas(side, side);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal u = side / 14.0;
    QPen pen(QColor("#DFDCE1"), 1.8 * u, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.drawPolyline(QPolygonF({QPointF(2.5 * u, 7.5 * u), QPointF(5.5 * u, 10.5 * u),
                              QPointF(11.5 * u, 3.5 * u)}));
    return image;
}

// The same grid and colour as tick(), with a slightly thinner pen; the point sits at half height,
// 7 of 14 units.
QImage rightArrow(int side)
{
    QImage image = canvas(side, side);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal u = side / 14.0;
    QPen pen(QColor("#DFDCE1"), 1.6 * u, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.drawPolyline(QPolygonF({QPointF(5 * u, 3 * u), QPointF(9.5 * u, 7 * u),
                              QPointF(5 * u, 11 * u)}));
    return image;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    if (!pictures::takeResourcesFolder(argc, argv))
        return 2;
    // A failed save clears the flag for good, yet the later pictures are still drawn; the exit
    // code then is 1.
    bool ok = true;
    ok &= save(folder(200, 170), "iconview/IconView/folder.png");
    ok &= save(emptyBox(200), "filenull/FileNull/null.png");
    ok &= save(tick(14), "common/Common/icon_tick.png");
    ok &= save(tick(24), "common/Common/icon_tick_2x.png");
    ok &= save(rightArrow(14), "common/Common/icon_right.png");
    ok &= save(rightArrow(24), "common/Common/icon_right_2x.png");
    return ok ? 0 : 1;
}
