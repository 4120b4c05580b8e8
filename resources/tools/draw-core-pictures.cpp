// Draws the pictures of the no-network notice (its icon and its close button) at 1x and 2x.
// Run through `./draw-pictures core`; the PNGs it writes are committed, so the build does not need it.
#include "PictureFiles.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

namespace {

using pictures::canvas;
using pictures::save;

// A light cross for the dark notice; hover and pressed brighten a round backdrop behind it.
QImage closeButton(int unit, QColor cross, QColor backdrop)
{
    const int side = 16 * unit;
    QImage image = canvas(side);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    if (backdrop.alpha() > 0) {
        p.setPen(Qt::NoPen);
        p.setBrush(backdrop);
        p.drawEllipse(QRectF(0.5 * unit, 0.5 * unit, side - unit, side - unit));
    }
    p.setPen(QPen(cross, 1.5 * unit, Qt::SolidLine, Qt::RoundCap));
    const qreal a = 5 * unit;
    const qreal b = side - a;
    p.drawLine(QPointF(a, a), QPointF(b, b));
    p.drawLine(QPointF(b, a), QPointF(a, b));
    return image;
}

// The notice's icon: three wireless arcs and a dot, crossed out by a red stroke.
QImage noNetwork(int side)
{
    QImage image = canvas(side);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal u = side / 120.0;
    const QPointF centre(60 * u, 86 * u);
    const QColor arc(220, 220, 224);
    p.setPen(QPen(arc, 9 * u, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    for (int i = 1; i <= 3; ++i) {
        const qreal r = (16 + 20 * i) * u;
        p.drawArc(QRectF(centre.x() - r, centre.y() - r, 2 * r, 2 * r), 45 * 16, 90 * 16);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(arc);
    p.drawEllipse(centre, 8 * u, 8 * u);
    // The stroke, with a dark outline so it reads against the arcs.
    p.setPen(QPen(QColor(0, 0, 0), 14 * u, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(22 * u, 22 * u), QPointF(98 * u, 98 * u));
    p.setPen(QPen(QColor(235, 64, 52), 8 * u, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(22 * u, 22 * u), QPointF(98 * u, 98 * u));
    return image;
}

}  // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    if (!pictures::takeResourcesFolder(argc, argv))
        return 2;
    bool ok = save(noNetwork(120), "login/Login/NoNetwork_2x.png");
    for (int unit : {1, 2}) {
        const QString suffix = unit == 1 ? QString() : QStringLiteral("_2x");
        ok &= save(closeButton(unit, QColor(200, 200, 204), Qt::transparent),
                   "appupdate/AppUpdate/close" + suffix + ".png");
        ok &= save(closeButton(unit, QColor(255, 255, 255), QColor(255, 255, 255, 60)),
                   "appupdate/AppUpdate/close_h" + suffix + ".png");
        ok &= save(closeButton(unit, QColor(255, 255, 255), QColor(255, 255, 255, 110)),
                   "appupdate/AppUpdate/close_p" + suffix + ".png");
    }
    return ok ? 0 : 1;
}
