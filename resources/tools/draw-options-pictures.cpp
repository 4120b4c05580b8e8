// Draws the pictures of the options dialog and the safebox dialogs: the round choice boxes of the
// close behaviour, the computer and phone icons of the safebox list, the success and failure tips
// and the locked folder of the safebox PIN. Run through `./draw-pictures options`; the PNGs it
// writes are committed, so the build does not need it.
#include "PictureFiles.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

namespace {

using pictures::canvas;
using pictures::save;

// A round choice box: a ring, filled with a blue dot when chosen; hover lightens the ring.
QImage roundBox(int unit, bool checked, bool hover)
{
    const int side = 16 * unit;
    QImage image = canvas(side, side);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ring = checked ? QColor(hover ? "#6A98FF" : "#4A81FD") : QColor(hover ? "#BEBEBE" : "#8E8C91");
    p.setPen(QPen(ring, 1.2 * unit));
    p.setBrush(QColor("#242326"));
    p.drawEllipse(QRectF(1 * unit, 1 * unit, side - 2 * unit, side - 2 * unit));
    if (checked) {
        p.setPen(Qt::NoPen);
        p.setBrush(ring);
        p.drawEllipse(QPointF(side / 2.0, side / 2.0), 4.0 * unit, 4.0 * unit);
    }
    return image;
}

// A computer: a screen with a stand, light grey on transparent.
QImage computer(int side)
{
    QImage image = canvas(side, side);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal u = side / 60.0;
    p.setPen(QPen(QColor("#DFDCE1"), 3 * u));
    p.setBrush(QColor("#4A81FD"));
    p.drawRoundedRect(QRectF(6 * u, 9 * u, 48 * u, 32 * u), 3 * u, 3 * u);
    p.setPen(QPen(QColor("#DFDCE1"), 3 * u, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(30 * u, 41 * u), QPointF(30 * u, 49 * u));
    p.drawLine(QPointF(19 * u, 51 * u), QPointF(41 * u, 51 * u));
    return image;
}

// A phone: a tall rounded body with a screen and a button.
QImage phone(int side)
{
    QImage image = canvas(side, side);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal u = side / 60.0;
    p.setPen(QPen(QColor("#DFDCE1"), 3 * u));
    p.setBrush(QColor("#242326"));
    p.drawRoundedRect(QRectF(17 * u, 5 * u, 26 * u, 50 * u), 5 * u, 5 * u);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor("#4A81FD"));
    p.drawRect(QRectF(21 * u, 11 * u, 18 * u, 32 * u));
    p.setBrush(QColor("#DFDCE1"));
    p.drawEllipse(QPointF(30 * u, 49 * u), 2.5 * u, 2.5 * u);
    return image;
}

// A round tip: green with a tick, or red with a cross.
QImage tip(int side, bool succeeded)
{
    QImage image = canvas(side, side);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal u = side / 60.0;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(succeeded ? "#35B56A" : "#E5484D"));
    p.drawEllipse(QRectF(2 * u, 2 * u, 56 * u, 56 * u));
    p.setPen(QPen(Qt::white, 6 * u, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    if (succeeded) {
        QPainterPath tick;
        tick.moveTo(17 * u, 31 * u);
        tick.lineTo(26 * u, 40 * u);
        tick.lineTo(43 * u, 21 * u);
        p.drawPath(tick);
    } else {
        p.drawLine(QPointF(20 * u, 20 * u), QPointF(40 * u, 40 * u));
        p.drawLine(QPointF(40 * u, 20 * u), QPointF(20 * u, 40 * u));
    }
    return image;
}

// A folder with a padlock in front of it.
QImage lockedFolder(int width, int height)
{
    QImage image = canvas(width, height);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal u = width / 144.0;
    QPainterPath folder;
    folder.moveTo(8 * u, 20 * u);
    folder.lineTo(52 * u, 20 * u);
    folder.lineTo(62 * u, 32 * u);
    folder.lineTo(136 * u, 32 * u);
    folder.lineTo(136 * u, 108 * u);
    folder.lineTo(8 * u, 108 * u);
    folder.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor("#F2B43A"));
    p.drawPath(folder);
    p.setBrush(QColor("#F7C95C"));
    p.drawRoundedRect(QRectF(8 * u, 40 * u, 128 * u, 68 * u), 4 * u, 4 * u);
    // The padlock.
    p.setPen(QPen(QColor("#4A4A52"), 7 * u));
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(58 * u, 44 * u, 28 * u, 32 * u), 0, 180 * 16);
    p.drawLine(QPointF(58 * u, 60 * u), QPointF(58 * u, 66 * u));
    p.drawLine(QPointF(86 * u, 60 * u), QPointF(86 * u, 66 * u));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor("#4A4A52"));
    p.drawRoundedRect(QRectF(50 * u, 64 * u, 44 * u, 34 * u), 5 * u, 5 * u);
    p.setBrush(QColor("#F7C95C"));
    p.drawEllipse(QPointF(72 * u, 78 * u), 4 * u, 4 * u);
    p.drawRect(QRectF(70.5 * u, 80 * u, 3 * u, 9 * u));
    return image;
}

}  // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    if (!pictures::takeResourcesFolder(argc, argv))
        return 2;
    bool ok = true;
    for (int unit : {1, 2}) {
        const QString suffix = unit == 1 ? QString() : QStringLiteral("_2x");
        ok &= save(roundBox(unit, false, false), "set/Set/round" + suffix + ".png");
        ok &= save(roundBox(unit, false, true), "set/Set/round_h" + suffix + ".png");
        ok &= save(roundBox(unit, true, false), "set/Set/rounded" + suffix + ".png");
        ok &= save(roundBox(unit, true, true), "set/Set/rounded_h" + suffix + ".png");
    }
    ok &= save(computer(60), "set/Set/dev_pc.png");
    ok &= save(phone(60), "set/Set/dev_phone.png");
    ok &= save(tip(60, true), "common/Common/tip_succeed.png");
    ok &= save(tip(60, false), "common/Common/tip_fail.png");
    ok &= save(tip(120, true), "common/Common/tip_succeed_2x.png");
    ok &= save(tip(120, false), "common/Common/tip_fail_2x.png");
    ok &= save(lockedFolder(144, 120), "iconview/IconView/FolderLock_2x.png");
    return ok ? 0 : 1;
}
