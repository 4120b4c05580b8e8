// Draws the pictures of the backup dialog, its folder rows and the backup record list: the three
// step banners, the start page's picture, the folder, change, delete, settings, state, open and
// cancel pictures, and the record list's box-folder button. Run through `./draw-pictures backup`;
// the PNGs it writes are committed, so the build does not need it.
#include "PictureFiles.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

namespace {

using pictures::canvas;
using pictures::save;

// A step banner: an arrow-shaped band, blue for the first step, grey for the others.
QImage step(bool first, bool last)
{
    QImage image = canvas(280, 72);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // Depth of both the point on the right and the notch on the left; sharing one value lets a
    // band's point fit the notch of the band after it.
    const double tip = 18;
    path.moveTo(0, 0);
    // With a point, the top edge stops at 280 - 18 = 262 and the next line runs out to 280 at half
    // height, 36. The last band goes straight to 280 and keeps a square end.
    path.lineTo(280 - (last ? 0 : tip), 0);
    if (!last)
        path.lineTo(280, 36);
    path.lineTo(280 - (last ? 0 : tip), 72);
    path.lineTo(0, 72);
    // The notch is cut on the way back up the left side, so it must come after the bottom-left
    // corner and before the path is closed.
    if (!first)
        path.lineTo(tip, 36);
    path.closeSubpath();
    p.fillPath(path, QColor(first ? "#4A81FD" : "#4B494E"));
    return image;
}

// The start page: a computer screen sending a folder up to a box.
QImage homepage()
{
    QImage image = canvas(800, 400);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor("#8E8C91"), 8));
    p.setBrush(QColor("#242326"));
    p.drawRoundedRect(QRectF(120, 110, 220, 150), 12, 12);
    p.drawLine(QPointF(230, 260), QPointF(230, 300));
    p.drawLine(QPointF(180, 300), QPointF(280, 300));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor("#E8B84A"));
    // The folder's body and its tab share one colour and overlap between y = 150 and 162, so they
    // read as one shape.
    p.drawRoundedRect(QRectF(180, 150, 100, 72), 8, 8);
    p.drawRoundedRect(QRectF(180, 138, 44, 24), 6, 6);
    p.setPen(QPen(QColor("#4A81FD"), 10, Qt::SolidLine, Qt::RoundCap));
    // The shaft and both strokes of the head end at the same point, (470, 185), and the round caps
    // join them there.
    p.drawLine(QPointF(380, 185), QPointF(470, 185));
    p.drawLine(QPointF(445, 160), QPointF(470, 185));
    p.drawLine(QPointF(445, 210), QPointF(470, 185));
    p.setPen(QPen(QColor("#8E8C91"), 8));
    p.setBrush(QColor("#242326"));
    p.drawRoundedRect(QRectF(510, 90, 150, 200), 14, 14);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor("#4A81FD"));
    // The bars start at y = 120, 170 and 220, which keeps them inside the box outline running from
    // 90 to 290.
    for (int i = 0; i < 3; ++i)
        p.drawRoundedRect(QRectF(535, 120 + i * 50, 100, 24), 6, 6);
    return image;
}

// Draws on a grid of 20 units a side, so one set of numbers serves any size: at side 40 a unit is
// 2 pixels and the front panel is 36 x 24 pixels.
QImage folder(int side)
{
    QImage image = canvas(side, side);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const double u = side / 20.0;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor("#D9A53A"));
    // The darker tab goes first because the front panel, starting at 5 units, has to cover the
    // tab's lower part, which reaches down to 7.
    p.drawRoundedRect(QRectF(1 * u, 3 * u, 8 * u, 4 * u), 1 * u, 1 * u);
    p.setBrush(QColor("#E8B84A"));
    p.drawRoundedRect(QRectF(1 * u, 5 * u, 18 * u, 12 * u), 1.5 * u, 1.5 * u);
    return image;
}

// A cross in a circle (delete), in the given colour.
QImage cross(int side, const QColor &color, bool ring)
{
    QImage image = canvas(side, side);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const double u = side / 16.0;
    // The ring is inset by one unit, so the outer half of its stroke, 0.6 of a unit, stays on the
    // canvas. Without the ring only the two strokes are drawn.
    if (ring) {
        p.setPen(QPen(color, 1.2 * u));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(1 * u, 1 * u, 14 * u, 14 * u));
    }
    p.setPen(QPen(color, 1.6 * u, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(5 * u, 5 * u), QPointF(11 * u, 11 * u));
    p.drawLine(QPointF(11 * u, 5 * u), QPointF(5 * u, 11 * u));
    return image;
}

// A pencil (change).
QImage pencil(int side, const QColor &color)
{
    QImage image = canvas(side, side);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const double u = side / 16.0;
    p.setPen(QPen(color, 2 * u, Qt::SolidLine, Qt::RoundCap));
    // The shaft rises from lower left to upper right; the thinner stroke after it is a short base
    // line under the lower end.
    p.drawLine(QPointF(4 * u, 12 * u), QPointF(12 * u, 4 * u));
    p.setPen(QPen(color, 1.2 * u, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(3 * u, 13 * u), QPointF(6 * u, 13 * u));
    return image;
}

// A gear (settings).
QImage gear(int side, const QColor &color)
{
    QImage image = canvas(side, side);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const double c = side / 2.0;
    // With the origin at the centre, rotate() turns the teeth about the middle of the picture
    // instead of its corner.
    p.translate(c, c);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    for (int i = 0; i < 8; ++i) {
        // A tooth spans 0.47 to 0.27 of the side from the centre. The disc drawn later has radius
        // 0.32 and so covers the inner ends, leaving no gap. Eight turns of 45 degrees make a full
        // circle, so the axes finish where they began.
        p.drawRect(QRectF(-side * 0.08, -side * 0.47, side * 0.16, side * 0.2));
        p.rotate(45);
    }
    p.drawEllipse(QPointF(0, 0), side * 0.32, side * 0.32);
    // The hub is painted in an opaque dark grey, not cut out, so it does not show what lies behind
    // the picture.
    p.setBrush(QColor("#333134"));
    p.drawEllipse(QPointF(0, 0), side * 0.14, side * 0.14);
    return image;
}

// The state picture: a ring with a check (free), arrows (busy) or two bars (paused).
QImage state(int kind)
{
    const int side = 168;
    QImage image = canvas(side, side);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor blue("#4A81FD");
    p.setPen(QPen(blue, 10));
    p.setBrush(QColor("#242326"));
    // The stroke is centred on the ellipse's edge, so 5 of its 10 pixels fall outside it and the
    // ring still ends 5 pixels from the canvas border.
    p.drawEllipse(QRectF(10, 10, side - 20, side - 20));
    p.setPen(QPen(blue, 12, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    if (kind == 0) {
        QPainterPath check;
        check.moveTo(50, 86);
        check.lineTo(74, 110);
        check.lineTo(118, 62);
        // drawPath() fills an open path as if it were closed, so the brush is cleared to leave
        // just the stroke.
        p.setBrush(Qt::NoBrush);
        p.drawPath(check);
    } else if (kind == 1) {
        p.setBrush(Qt::NoBrush);
        p.drawLine(QPointF(84, 120), QPointF(84, 52));
        p.drawLine(QPointF(60, 76), QPointF(84, 52));
        p.drawLine(QPointF(108, 76), QPointF(84, 52));
    } else {
        p.setPen(Qt::NoPen);
        p.setBrush(blue);
        // The bars cover x = 58 to 74 and 94 to 110, evenly placed about the centre at 84.
        p.drawRoundedRect(QRectF(58, 52, 16, 64), 4, 4);
        p.drawRoundedRect(QRectF(94, 52, 16, 64), 4, 4);
    }
    return image;
}

// An open-file arrow leaving a page.
QImage openFile(int side, const QColor &color)
{
    QImage image = canvas(side, side);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const double u = side / 16.0;
    p.setPen(QPen(color, 1.4 * u, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(2 * u, 4 * u, 10 * u, 10 * u));
    // The shaft starts inside the page and crosses its top right corner; both strokes of the head
    // meet it at (14, 2) units, which is pixel (28, 4) at side 32.
    p.drawLine(QPointF(7 * u, 9 * u), QPointF(14 * u, 2 * u));
    p.drawLine(QPointF(9.5 * u, 2 * u), QPointF(14 * u, 2 * u));
    p.drawLine(QPointF(14 * u, 2 * u), QPointF(14 * u, 6.5 * u));
    return image;
}

// A folder outline with an upward arrow (the record's folder on the box).
QImage boxFolder(int side, const QColor &color)
{
    QImage image = canvas(side, side);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const double u = side / 16.0;
    p.setPen(QPen(color, 1.4 * u, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    QPainterPath path;
    path.moveTo(1.5 * u, 3 * u);
    path.lineTo(6 * u, 3 * u);
    // The slope from 3 down to 4.5 units forms the tab; the rest of the top edge stays at the
    // lower height.
    path.lineTo(7.5 * u, 4.5 * u);
    path.lineTo(14.5 * u, 4.5 * u);
    path.lineTo(14.5 * u, 13.5 * u);
    path.lineTo(1.5 * u, 13.5 * u);
    path.closeSubpath();
    p.drawPath(path);
    // The arrow is centred on x = 8, the middle of the 16-unit grid, and its three strokes meet at
    // the tip.
    p.drawLine(QPointF(8 * u, 11.5 * u), QPointF(8 * u, 7 * u));
    p.drawLine(QPointF(6 * u, 9 * u), QPointF(8 * u, 7 * u));
    p.drawLine(QPointF(10 * u, 9 * u), QPointF(8 * u, 7 * u));
    return image;
}

} // namespace

int main(int argc, char **argv)
{
    // QGuiApplication takes the Qt options it knows out of argc and argv, so the argument count is
    // checked after it.
    QGuiApplication app(argc, argv);
    if (!pictures::takeResourcesFolder(argc, argv))
        return 2;
    const QString b = QStringLiteral("backups/backups/");
    const QColor grey("#AFAEB2"), light("#FBF9FD"), blue("#4A81FD"), red("#F25B5B");
    bool ok = true;
    // &= does not short-circuit, so one failed picture does not keep the rest from being drawn.
    // The exit code is 0 when all were written, 1 when one or more failed and 2 when the folder
    // argument is missing.
    ok &= save(step(true, false), b + "FirstStep.png");
    ok &= save(step(false, false), b + "SecondStep.png");
    ok &= save(step(false, true), b + "ThirdStep.png");
    ok &= save(homepage(), b + "homepage_2x.png");
    ok &= save(folder(40), b + "Folder_2x.png");
    // Pictures of one button share a shape and differ in colour; the 16-pixel ones leave out the
    // ring.
    ok &= save(cross(32, grey, true), b + "Delete_N_2x.png");
    ok &= save(cross(32, light, true), b + "Delete_H_2x.png");
    ok &= save(cross(32, blue, true), b + "Delete_P_2x.png");
    ok &= save(cross(16, grey, false), b + "Delete_N_1x.png");
    ok &= save(cross(16, red, false), b + "Delete_P_1x.png");
    ok &= save(pencil(32, grey), b + "Modify_N_2x.png");
    ok &= save(pencil(32, light), b + "Modify_H_2x.png");
    ok &= save(pencil(32, blue), b + "Modify_P_2x.png");
    ok &= save(gear(20, grey), b + "Set_N.png");
    ok &= save(gear(20, light), b + "Set_H.png");
    ok &= save(gear(20, blue), b + "Set_P.png");
    ok &= save(gear(40, grey), b + "Set_N_2x.png");
    ok &= save(gear(40, light), b + "Set_H_2x.png");
    ok &= save(gear(40, blue), b + "Set_P_2x.png");
    ok &= save(state(0), b + "StateFree_2x.png");
    ok &= save(state(1), b + "StateBusy_2x.png");
    ok &= save(state(2), b + "StatePause_2x.png");
    ok &= save(openFile(32, grey), b + "OpenFile_N_2x.png");
    ok &= save(openFile(32, blue), b + "OpenFile_P_2x.png");
    ok &= save(cross(32, grey, false), b + "Cancel_2x.png");
    ok &= save(cross(32, red, false), b + "Cancel_P_2x.png");
    ok &= save(boxFolder(32, grey), QStringLiteral("title/Title/UploadFolder_2x.png"));
    ok &= save(boxFolder(32, blue), QStringLiteral("title/Title/UploadFolder_P_2x.png"));
    return ok ? 0 : 1;
}
