// Draws the UI kit's pictures (close buttons, the message-box tip, the expand arrows) at 1x and 2x.
// Run through `./draw-pictures uikit`; the PNGs it writes are committed, so the build does not need it.
#include "PictureFiles.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <functional>

namespace {

using pictures::canvas;
using pictures::save;

// A title-bar close cross on an optional square backdrop; `unit` is 1 for 1x and 2 for 2x.
QImage closeButton(int unit, QColor cross, QColor backdrop)
{
    const int side = 16 * unit;
    QImage image = canvas(side);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    if (backdrop.alpha() > 0) {
        p.setPen(Qt::NoPen);
        p.setBrush(backdrop);
        p.drawRoundedRect(QRectF(0, 0, side, side), 2.0 * unit, 2.0 * unit);
    }
    QPen pen(cross, 1.5 * unit, Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    const qreal a = 4.5 * unit;
    const qreal b = side - a;
    p.drawLine(QPointF(a, a), QPointF(b, b));
    p.drawLine(QPointF(b, a), QPointF(a, b));
    return image;
}

// The message box's picture: a blue disc with a white exclamation mark.
QImage tip(int side)
{
    QImage image = canvas(side);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor("#4A81FD"));
    const qreal margin = side * 0.06;
    p.drawEllipse(QRectF(margin, margin, side - 2 * margin, side - 2 * margin));
    p.setBrush(Qt::white);
    const qreal barWidth = side * 0.11;
    const qreal x = (side - barWidth) / 2;
    p.drawRoundedRect(QRectF(x, side * 0.22, barWidth, side * 0.38), barWidth / 2, barWidth / 2);
    p.drawEllipse(QRectF(x, side * 0.66, barWidth, barWidth));
    return image;
}

// A chevron pointing up or down, for the navigation pane's expandable entries.
QImage chevron(int side, bool up)
{
    QImage image = canvas(side);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor("#FBF9FD"), side / 12.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const qreal left = side * 0.28;
    const qreal right = side * 0.72;
    const qreal high = side * 0.40;
    const qreal low = side * 0.60;
    QPainterPath path;
    if (up) {
        path.moveTo(left, low);
        path.lineTo(side / 2.0, high);
        path.lineTo(right, low);
    } else {
        path.moveTo(left, high);
        path.lineTo(side / 2.0, low);
        path.lineTo(right, high);
    }
    p.drawPath(path);
    return image;
}

// A folder: closed (tab and body) or open (the front flap tilted forward).
QImage folder(int side, bool open)
{
    QImage image = canvas(side);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const qreal u = side / 48.0;
    p.setBrush(QColor("#E0A526"));
    QPainterPath back;
    back.moveTo(4 * u, 10 * u);
    back.lineTo(18 * u, 10 * u);
    back.lineTo(22 * u, 14 * u);
    back.lineTo(44 * u, 14 * u);
    back.lineTo(44 * u, 40 * u);
    back.lineTo(4 * u, 40 * u);
    back.closeSubpath();
    p.drawPath(back);
    p.setBrush(QColor("#FFC940"));
    QPainterPath front;
    if (open) {
        front.moveTo(10 * u, 20 * u);
        front.lineTo(47 * u, 20 * u);
        front.lineTo(41 * u, 40 * u);
        front.lineTo(4 * u, 40 * u);
    } else {
        front.moveTo(4 * u, 18 * u);
        front.lineTo(44 * u, 18 * u);
        front.lineTo(44 * u, 40 * u);
        front.lineTo(4 * u, 40 * u);
    }
    front.closeSubpath();
    p.drawPath(front);
    return image;
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (!pictures::takeResourcesFolder(argc, argv))
        return 2;
    bool ok = true;

    struct Variant { const char* suffix; int unit; };
    for (const Variant v : {Variant{"", 1}, Variant{"_2x", 2}}) {
        const QString s = QString::fromLatin1(v.suffix);
        ok &= save(closeButton(v.unit, QColor("#9A989C"), Qt::transparent), "title/Title/close" + s + ".png");
        ok &= save(closeButton(v.unit, QColor("#FFFFFF"), QColor("#E5484D")), "title/Title/close_h" + s + ".png");
        ok &= save(closeButton(v.unit, QColor("#F2D4D5"), QColor("#B7373B")), "title/Title/close_p" + s + ".png");
    }
    // Callers name the single tip picture; the box scales it to 48 x scale, from the double-size
    // one above a scale of 1.5.
    ok &= save(tip(88), "common/Common/tip.png");
    ok &= save(tip(96), "common/Common/tip_2x.png");
    // Shown at 24 x scale in the folder chooser, so drawn at twice that.
    ok &= save(folder(48, false), "common/Common/folder.png");
    ok &= save(folder(48, true), "common/Common/folder2.png");
    ok &= save(chevron(36, true), "path/Path/up_2x.png");
    ok &= save(chevron(36, false), "path/Path/down_2x.png");
    return ok ? 0 : 1;
}
