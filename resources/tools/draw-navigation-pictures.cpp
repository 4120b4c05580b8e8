// Draws the navigation's pictures: the pane's area icons (normal and checked), the path bar's
// sort and view-mode buttons (normal, hover/pressed, disabled, at 1x and 2x) and the crumb
// arrows. Run through `./draw-pictures navigation`; the files it writes are committed.
#include "PictureFiles.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <functional>

namespace {

// These pictures were first committed at Qt's default zlib level.
bool save(const QImage &image, const QString &relativePath)
{
    return pictures::save(image, relativePath, pictures::Compression::QtDefault);
}

// Glyph functions work on a 60-unit grid, and the callback receives the pixels per unit as its
// second argument. One set of coordinates therefore serves every size: at side 18 a unit is 0.3 px
// and a 4-unit pen 1.2 px, at side 36 it is 2.4 px. The callback runs before draw returns, so
// lambdas may capture locals by reference.
QImage draw(int side, const std::function<void(QPainter &, qreal)> &body)
{
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has uninitialised pixels, and antialiased edges blend with what lies beneath,
    // so clearing has to come first.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    body(p, side / 60.0);
    return image;
}

// A monitor on a stand.
void pcClient(QPainter &p, qreal u, QColor c)
{
    // The pen straddles the outline: 4 units wide, it reaches 2 units past the rectangle, so the
    // frame covers 8 to 52 across.
    p.setPen(QPen(c, 4 * u));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(10 * u, 12 * u, 40 * u, 28 * u), 3 * u, 3 * u);
    // Starts at y = 40, the screen's lower edge (12 + 28), so stand and frame touch. Moving one
    // means moving the other.
    p.drawLine(QPointF(30 * u, 40 * u), QPointF(30 * u, 48 * u));
    p.drawLine(QPointF(20 * u, 49 * u), QPointF(40 * u, 49 * u));
}

// A phone.
void mobile(QPainter &p, qreal u, QColor c)
{
    p.setPen(QPen(c, 4 * u));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(19 * u, 8 * u, 22 * u, 44 * u), 4 * u, 4 * u);
    // Without dropping the pen, the outline would add 2 units to the dot's 2.5-unit radius.
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawEllipse(QPointF(30 * u, 45 * u), 2.5 * u, 2.5 * u);
}

// A server box with two drive slots.
void pcServer(QPainter &p, qreal u, QColor c)
{
    p.setPen(QPen(c, 4 * u));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(14 * u, 10 * u, 32 * u, 40 * u), 3 * u, 3 * u);
    p.drawLine(QPointF(20 * u, 22 * u), QPointF(40 * u, 22 * u));
    p.drawLine(QPointF(20 * u, 32 * u), QPointF(40 * u, 32 * u));
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawEllipse(QPointF(36 * u, 42 * u), 2.5 * u, 2.5 * u);
}

// Three lines of falling length with a down arrow: the sort button.
void sortGlyph(QPainter &p, qreal u, QColor c)
{
    // The arrow is three separate lines, which get no join; the round caps close the tip where
    // they meet at (44, 48).
    p.setPen(QPen(c, 4 * u, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(10 * u, 16 * u), QPointF(34 * u, 16 * u));
    p.drawLine(QPointF(10 * u, 30 * u), QPointF(28 * u, 30 * u));
    p.drawLine(QPointF(10 * u, 44 * u), QPointF(22 * u, 44 * u));
    p.drawLine(QPointF(44 * u, 12 * u), QPointF(44 * u, 48 * u));
    p.drawLine(QPointF(44 * u, 48 * u), QPointF(37 * u, 40 * u));
    p.drawLine(QPointF(44 * u, 48 * u), QPointF(51 * u, 40 * u));
}

// Four tiles: switches to the icon view.
void iconGlyph(QPainter &p, qreal u, QColor c)
{
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    // Tiles start at 12 and 32 and are 16 wide, leaving a gap of 4 and ending at 48, which centres
    // the block on 30.
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j)
            p.drawRoundedRect(QRectF((12 + 20 * i) * u, (12 + 20 * j) * u, 16 * u, 16 * u), 2 * u, 2 * u);
}

// Rows with bullets: switches to the details view.
void listGlyph(QPainter &p, qreal u, QColor c)
{
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    // Rows start at 14, 28 and 42, each 6 high with 8 between them.
    for (int j = 0; j < 3; ++j) {
        p.drawRect(QRectF(10 * u, (14 + 14 * j) * u, 6 * u, 6 * u));
        p.drawRect(QRectF(20 * u, (14 + 14 * j) * u, 30 * u, 6 * u));
    }
}

// Drawn as one path so that the round join applies at the tip. The 6-unit pen suits the 12-pixel
// arrows: 6 x 0.2 is 1.2 px, the same stroke as a 4-unit pen at side 18.
void chevronRight(QPainter &p, qreal u, QColor c)
{
    p.setPen(QPen(c, 6 * u, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    QPainterPath path;
    path.moveTo(22 * u, 14 * u);
    path.lineTo(38 * u, 30 * u);
    path.lineTo(22 * u, 46 * u);
    p.drawPath(path);
}

}  // namespace

int main(int argc, char **argv)
{
    // Qt removes the arguments it recognises from argc and argv, so this comes before the folder
    // is taken from them.
    QGuiApplication app(argc, argv);
    if (!pictures::takeResourcesFolder(argc, argv))
        return 2;
    const QColor grey("#BDBBC0");
    const QColor white("#FFFFFF");
    const QColor blue("#4A81FD");
    const QColor dim("#4F4F4F");
    // Combined with &=, which does not short-circuit: after a failed save the remaining pictures
    // are still drawn, and the exit code becomes 1. Exit code 2 means that no picture was
    // attempted.
    bool ok = true;

    using Glyph = void (*)(QPainter &, qreal, QColor);
    // The name is the file's stem. Checked area icons end in a capital _P, the buttons below in a
    // small _p, which matters on case-sensitive file systems.
    const struct {
        const char *name;
        Glyph glyph;
    } areas[] = {{"PCClient", pcClient}, {"Mobile", mobile}, {"PCServer", pcServer}};
    for (const auto &a : areas) {
        ok &= save(draw(60, [&](QPainter &p, qreal u) { a.glyph(p, u, grey); }),
                   QStringLiteral("left/Left/%1.png").arg(a.name));
        ok &= save(draw(60, [&](QPainter &p, qreal u) { a.glyph(p, u, white); }),
                   QStringLiteral("left/Left/%1_P.png").arg(a.name));
    }

    const struct {
        const char *name;
        Glyph glyph;
    } buttons[] = {{"sort", sortGlyph}, {"icon", iconGlyph}, {"list", listGlyph}};
    for (const auto &b : buttons) {
        for (const bool big : {false, true}) {
            const int side = big ? 36 : 18;
            // The scale suffix follows the state suffix, giving sort.png, sort_2x.png, sort_p.png
            // and sort_p_2x.png.
            const QString x = big ? QStringLiteral("_2x") : QString();
            ok &= save(draw(side, [&](QPainter &p, qreal u) { b.glyph(p, u, grey); }),
                       QStringLiteral("path/Path/%1%2.png").arg(b.name, x));
            ok &= save(draw(side, [&](QPainter &p, qreal u) { b.glyph(p, u, blue); }),
                       QStringLiteral("path/Path/%1_p%2.png").arg(b.name, x));
            ok &= save(draw(side, [&](QPainter &p, qreal u) { b.glyph(p, u, dim); }),
                       QStringLiteral("path/Path/%1_d%2.png").arg(b.name, x));
        }
    }

    ok &= save(draw(12, [&](QPainter &p, qreal u) { chevronRight(p, u, grey); }), "path/Path/icon_right.png");
    // The _f and _p arrows have identical pixels but are separate files, so a colour change to one
    // leaves the other as it was.
    ok &= save(draw(12, [&](QPainter &p, qreal u) { chevronRight(p, u, blue); }), "path/Path/icon_right_f.png");
    ok &= save(draw(12, [&](QPainter &p, qreal u) { chevronRight(p, u, blue); }), "path/Path/icon_right_p.png");
    ok &= save(draw(12, [&](QPainter &p, qreal u) { chevronRight(p, u, dim); }), "path/Path/icon_right_d.png");
    return ok ? 0 : 1;
}
