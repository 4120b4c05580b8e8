// Draws the sign-in windows' pictures: the login illustration, the logo, the minimise and close
// buttons of the login window, the box picture of the device list, the tick-box pictures and the
// loading animation. Run through `./draw-pictures login`; the files it writes are committed.
#include "PictureFiles.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QVector>

#include <cmath>
#include <cstdio>

namespace {

using pictures::canvas;
using pictures::save;

// The storage box seen from the front: a dark rounded body, a lighter face, a slot and two lights.
void drawBox(QPainter &p, const QRectF &r, bool glow)
{
    // Every measure is a fraction of the rectangle, so the same box serves the large login picture
    // and the small device row. The painter's pen and brush are left changed, and callers set
    // their own afterwards.
    const qreal radius = r.width() * 0.08;
    QLinearGradient body(r.topLeft(), r.bottomLeft());
    body.setColorAt(0, QColor("#4A494E"));
    body.setColorAt(1, QColor("#2A292D"));
    p.setPen(QPen(QColor("#5D5C62"), r.width() * 0.012));
    p.setBrush(body);
    p.drawRoundedRect(r, radius, radius);
    const QRectF face = r.adjusted(r.width() * 0.08, r.height() * 0.1, -r.width() * 0.08, -r.height() * 0.1);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor("#1E1D21"));
    p.drawRoundedRect(face, radius * 0.6, radius * 0.6);
    const qreal slotH = face.height() * 0.09;
    for (int i = 0; i < 3; ++i) {
        // The slots start at 0.22, 0.42 and 0.62 of the face's height and take 0.55 of its width,
        // which leaves the right side free for the lights.
        const QRectF slot(face.left() + face.width() * 0.12, face.top() + face.height() * (0.22 + 0.2 * i),
                          face.width() * 0.55, slotH);
        p.setBrush(QColor("#3B3A40"));
        p.drawRoundedRect(slot, slotH / 2, slotH / 2);
    }
    const qreal led = face.width() * 0.06;
    const QPointF ledCentre(face.right() - face.width() * 0.14, face.top() + face.height() * 0.26);
    if (glow) {
        // The halo's colour fades to zero alpha at the same radius as the circle filled with it,
        // so no edge shows. It goes under the light itself.
        QRadialGradient halo(ledCentre, led * 2.2);
        halo.setColorAt(0, QColor(74, 129, 253, 160));
        halo.setColorAt(1, QColor(74, 129, 253, 0));
        p.setBrush(halo);
        p.drawEllipse(ledCentre, led * 2.2, led * 2.2);
    }
    p.setBrush(QColor("#4A81FD"));
    p.drawEllipse(ledCentre, led / 2, led / 2);
    p.setBrush(QColor("#1BB501"));
    // The second light sits 0.2 of the face's height below the first, the same step as between
    // slots, so the lights stay level with the first two slots.
    p.drawEllipse(ledCentre + QPointF(0, face.height() * 0.2), led / 2, led / 2);
}

// The login page's picture: the box on a soft blue disc, linked to a laptop by a dotted arc.
QImage loginPicture(int side)
{
    QImage image = canvas(side, side);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF centre(side / 2.0, side / 2.0);
    // The gradient and the circle share a radius, and the colour is fully transparent there, so
    // the disc melts into the background. It is painted first, beneath everything else.
    QRadialGradient disc(centre, side * 0.46);
    disc.setColorAt(0, QColor(74, 129, 253, 70));
    disc.setColorAt(0.7, QColor(74, 129, 253, 30));
    disc.setColorAt(1, QColor(74, 129, 253, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(disc);
    p.drawEllipse(centre, side * 0.46, side * 0.46);

    // The laptop, lower left.
    const QRectF screen(side * 0.12, side * 0.52, side * 0.32, side * 0.21);
    p.setBrush(QColor("#3A393E"));
    p.setPen(QPen(QColor("#5D5C62"), side * 0.006));
    p.drawRoundedRect(screen, side * 0.012, side * 0.012);
    p.setPen(Qt::NoPen);
    QLinearGradient glass(screen.topLeft(), screen.bottomRight());
    glass.setColorAt(0, QColor("#2D5BC9"));
    glass.setColorAt(1, QColor("#4A81FD"));
    p.setBrush(glass);
    // The inset leaves a frame of the darker screen colour around the glass, about 6.7 pixels at
    // side 560.
    p.drawRect(screen.adjusted(side * 0.012, side * 0.012, -side * 0.012, -side * 0.012));
    QPainterPath base;
    // The base is a trapezoid: it sticks out 0.03 of the side beyond the screen at the top and
    // 0.01 at the bottom.
    base.moveTo(screen.left() - side * 0.03, screen.bottom() + side * 0.005);
    base.lineTo(screen.right() + side * 0.03, screen.bottom() + side * 0.005);
    base.lineTo(screen.right() + side * 0.01, screen.bottom() + side * 0.03);
    base.lineTo(screen.left() - side * 0.01, screen.bottom() + side * 0.03);
    base.closeSubpath();
    p.setBrush(QColor("#5D5C62"));
    p.drawPath(base);

    // The box, upper right.
    drawBox(p, QRectF(side * 0.5, side * 0.24, side * 0.34, side * 0.46), true);

    // The link between them.
    QPen dots(QColor("#8FB2FF"), side * 0.012, Qt::DotLine, Qt::RoundCap);
    p.setPen(dots);
    // Without this the open curve would be filled as if closed, using the brush drawBox() left
    // behind.
    p.setBrush(Qt::NoBrush);
    QPainterPath arc;
    arc.moveTo(side * 0.3, side * 0.5);
    // The curve leaves just above the laptop and ends at 0.52 of the side, slightly inside the
    // box, whose left edge is at 0.5. Being drawn last, it shows on top of the box.
    arc.cubicTo(side * 0.3, side * 0.3, side * 0.42, side * 0.22, side * 0.52, side * 0.3);
    p.drawPath(arc);
    return image;
}

// "Tessaro" in light letters after a blue rounded mark; 240 x 40 for the 120 x 20 label.
QImage logo()
{
    QImage image = canvas(240, 40);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor("#4A81FD"));
    p.drawRoundedRect(QRectF(2, 4, 32, 32), 7, 7);
    p.setBrush(QColor("#FBF9FD"));
    // This bar and the upright after it form a T on the mark.
    p.drawRect(QRectF(10, 11, 16, 4));
    p.drawRect(QRectF(16, 11, 4, 18));
    QFont font(QStringLiteral("DejaVu Sans"));
    // A size in pixels, unlike one in points, does not depend on the screen's resolution, so the
    // letters keep their height on the fixed canvas.
    font.setPixelSize(26);
    font.setBold(true);
    p.setFont(font);
    p.setPen(QColor("#FBF9FD"));
    p.drawText(QRectF(44, 0, 196, 40), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("Tessaro"));
    return image;
}

// A title-bar button picture: a cross or a bar on an optional rounded backdrop; unit 1 or 2.
QImage titleButton(int unit, bool cross, QColor line, QColor backdrop)
{
    const int side = 16 * unit;
    QImage image = canvas(side, side);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // A fully transparent backdrop means none, and the line then stands on the bare canvas.
    if (backdrop.alpha() > 0) {
        p.setPen(Qt::NoPen);
        p.setBrush(backdrop);
        p.drawRoundedRect(QRectF(0, 0, side, side), 2.0 * unit, 2.0 * unit);
    }
    p.setPen(QPen(line, 1.5 * unit, Qt::SolidLine, Qt::RoundCap));
    // Both ends keep the same distance from the border: 4.5 and 11.5 at unit 1, 9 and 23 at unit
    // 2.
    const qreal a = 4.5 * unit;
    const qreal b = side - a;
    if (cross) {
        p.drawLine(QPointF(a, a), QPointF(b, b));
        p.drawLine(QPointF(b, a), QPointF(a, b));
    } else {
        // The bar lies half a unit below the middle, at y = 8.5 for unit 1 and 17 for unit 2.
        p.drawLine(QPointF(a, side / 2.0 + 0.5 * unit), QPointF(b, side / 2.0 + 0.5 * unit));
    }
    return image;
}

// The box picture of a device-list row: 200 x 150 for the 100 x 75 label.
QImage devicePicture()
{
    QImage image = canvas(200, 150);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The rectangle is centred on the canvas: 55 + 90 / 2 = 100 and 12 + 126 / 2 = 75.
    drawBox(p, QRectF(55, 12, 90, 126), false);
    return image;
}

// A tick box: a rounded square, filled blue with a white tick when checked.
QImage tickBox(int side, bool checked, bool hover)
{
    QImage image = canvas(side, side);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal w = side / 16.0;
    // The inset of one sixteenth leaves room for the outer half of the unchecked outline, and
    // keeps the checked and unchecked squares the same size.
    const QRectF r(w, w, side - 2 * w, side - 2 * w);
    if (checked) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(hover ? "#6A97FF" : "#4A81FD"));
        p.drawRoundedRect(r, 2 * w, 2 * w);
        p.setPen(QPen(QColor("#FFFFFF"), 1.8 * w, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        QPainterPath tick;
        tick.moveTo(side * 0.27, side * 0.52);
        tick.lineTo(side * 0.44, side * 0.68);
        tick.lineTo(side * 0.74, side * 0.34);
        // The tick is an open path, which drawPath() would otherwise fill with the blue still set
        // as brush.
        p.setBrush(Qt::NoBrush);
        p.drawPath(tick);
    } else {
        p.setPen(QPen(QColor(hover ? "#4A81FD" : "#8E8C92"), 1.2 * w));
        p.setBrush(QColor("#242326"));
        p.drawRoundedRect(r, 2 * w, 2 * w);
    }
    return image;
}

// --- The loading animation: eight frames of a ring of dots, the bright one moving round. -----

QByteArray lzwLiteral(const QVector<quint8> &indices)
{
    // Literal codes only, the table cleared before the codes would grow past nine bits: every
    // decoder reads it, at the cost of size.
    QByteArray bits;
    // Bits wait here until a whole byte is ready. At most 7 are left over between calls, so adding
    // a code never needs more than 16 of the 32.
    quint32 acc = 0;
    int nbits = 0;
    auto put = [&](int code) {
        // GIF packs codes from the lowest bit up, so a new code goes above the bits still waiting
        // and bytes leave from the bottom.
        acc |= quint32(code) << nbits;
        nbits += 9;
        while (nbits >= 8) {
            bits.append(char(acc & 0xff));
            acc >>= 8;
            nbits -= 8;
        }
    };
    int sinceClear = 0;
    // 256 is the clear code for 8-bit pixels; the stream opens with it so that the decoder starts
    // from an empty table.
    put(256);
    for (quint8 index : indices) {
        // The decoder adds a table entry for each code after the first, starting at 258. After 250
        // pixels it has 249 entries and its next free one is 507, still below 512, where codes
        // would widen to ten bits. Clearing here keeps the fixed nine bits right.
        if (sinceClear == 250) {
            put(256);
            sinceClear = 0;
        }
        put(index);
        ++sinceClear;
    }
    // 257 marks the end of the data. The bits left after it are padded with zeros to a full byte.
    put(257);
    if (nbits > 0)
        bits.append(char(acc & 0xff));
    QByteArray out;
    // The data opens with the pixel depth, 8, from which the decoder derives the first code width
    // of nine bits.
    out.append(char(8));
    // GIF carries data in blocks of at most 255 bytes, each led by its length. A 150 x 95 frame
    // has 14250 pixels and 56 clears between them; with the opening and end codes that makes 14308
    // codes, or 16097 bytes, in 64 blocks.
    for (int pos = 0; pos < bits.size(); pos += 255) {
        const QByteArray block = bits.mid(pos, 255);
        out.append(char(block.size()));
        out.append(block);
    }
    // A block of length zero tells the decoder that the image data is over.
    out.append('\0');
    return out;
}

// Puts the whole file together in memory and writes it by hand, because Qt reads GIF but does not
// write it. The order of the appends is the file format and must stay as it is.
bool loadingAnimation(const QString &relativePath)
{
    const int width = 150;
    const int height = 95;
    const int frames = 8;
    // Palette: 0 transparent, then shades from dim to bright blue.
    QVector<QRgb> palette{qRgb(0, 0, 0)};
    for (int i = 0; i < 8; ++i) {
        const double t = i / 7.0;
        // Entry 1 is the pale (210, 220, 253) and entry 8 the full blue (74, 129, 253); blue stays
        // at 253 throughout.
        palette.append(qRgb(int(74 + (210 - 74) * (1 - t)), int(129 + (220 - 129) * (1 - t)), 253));
    }
    QByteArray out("GIF89a");
    // GIF stores 16-bit numbers with the low byte first: 150 becomes the bytes 150 and 0.
    auto le16 = [&out](int v) {
        out.append(char(v & 0xff));
        out.append(char((v >> 8) & 0xff));
    };
    le16(width);
    le16(height);
    // This byte announces a shared palette of 256 colours, so the loop below has to write exactly
    // that many, filling up with black after the nine in use.
    out.append(char(0xF7));
    out.append('\0');
    out.append('\0');
    for (int i = 0; i < 256; ++i) {
        const QRgb c = i < palette.size() ? palette[i] : qRgb(0, 0, 0);
        out.append(char(qRed(c)));
        out.append(char(qGreen(c)));
        out.append(char(qBlue(c)));
    }
    // Loop for ever.
    out.append(QByteArray::fromHex("21FF0B4E45545343415045322E30030100000000").left(18));
    // A zero length closes the extension block, which has to end before the first frame begins.
    out.append('\0');
    for (int f = 0; f < frames; ++f) {
        // Each frame starts out fully transparent and is drawn complete, so it does not rely on
        // the frame before it.
        QVector<quint8> indices(width * height, 0);
        const double cx = width / 2.0;
        const double cy = height / 2.0;
        for (int dot = 0; dot < 8; ++dot) {
            // Dot 0 sits at the top, a quarter turn back from the x axis. As y grows downward,
            // higher numbers follow clockwise.
            const double angle = dot * M_PI / 4 - M_PI / 2;
            const double dx = cx + 26 * std::cos(angle);
            const double dy = cy + 26 * std::sin(angle);
            // Counts the frames since this dot was the leading one; the added 8 keeps the
            // remainder from going negative. In frame 2, dot 5 has age (2 - 5 + 8) % 8 = 5, hence
            // shade 3 and radius 4.25.
            const int age = (f - dot + 8) % 8;
            // Runs from 8 down to 1 and so never reaches 0, the transparent entry.
            const quint8 shade = quint8(8 - age);
            const double radius = 6.5 - age * 0.45;
            // Only the square around the dot is scanned, with a pixel to spare on each side; the
            // distance test then cuts the circle out of it.
            for (int y = int(dy - radius - 1); y <= int(dy + radius + 1); ++y)
                for (int x = int(dx - radius - 1); x <= int(dx + radius + 1); ++x)
                    if (x >= 0 && y >= 0 && x < width && y < height
                        && (x - dx) * (x - dx) + (y - dy) * (y - dy) <= radius * radius)
                        indices[y * width + x] = shade;
        }
        // Graphics control: 100 ms, colour 0 transparent, frames replace each other.
        out.append(QByteArray::fromHex("21F904090A000000"));
        // Each image descriptor places its frame at (0, 0) at full size, and the zero after the
        // sizes means that it has no palette of its own.
        out.append(char(0x2C));
        le16(0);
        le16(0);
        le16(width);
        le16(height);
        out.append('\0');
        out.append(lzwLiteral(indices));
    }
    // The trailer byte that ends a GIF file.
    out.append(char(0x3B));
    const QString path = pictures::pathOf(relativePath);
    // QFile does not create missing folders, so the path has to exist before the file is opened.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // Taking fewer bytes than the picture holds counts as a failure, just like a file that cannot
    // be opened.
    if (!file.open(QIODevice::WriteOnly) || file.write(out) != out.size())
        return false;
    std::printf("%s %dx%d, %d frames\n", qPrintable(relativePath), width, height, frames);
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    // The application object must exist before logo() uses a font.
    QGuiApplication app(argc, argv);
    if (!pictures::takeResourcesFolder(argc, argv))
        return 2;
    bool ok = true;
    ok &= save(loginPicture(560), "login/Login/pic2.png");
    ok &= save(logo(), "title/Title/LOGO_2x.png");
    ok &= save(devicePicture(), "title/Title/mini5dev.png");
    struct Variant {
        int unit;
        const char *minName;
        const char *closeSuffix;
    };
    // The minimise picture has a different base name at each size while the close picture just
    // gains a suffix: unit 1 gives min_h.png and close_h.png, unit 2 Minimize_h_2x.png and
    // close_h_2x.png.
    for (const Variant &v : {Variant{1, "min", ""}, Variant{2, "Minimize", "_2x"}}) {
        const QString min = QString::fromLatin1(v.minName);
        const QString two = v.unit == 2 ? QStringLiteral("_2x") : QString();
        ok &= save(titleButton(v.unit, false, QColor("#9A989C"), Qt::transparent), "login/Login/" + min + two + ".png");
        ok &= save(titleButton(v.unit, false, QColor("#FFFFFF"), QColor("#3A393E")), "login/Login/" + min + "_h" + two + ".png");
        ok &= save(titleButton(v.unit, false, QColor("#DFDCE1"), QColor("#2A292D")), "login/Login/" + min + "_p" + two + ".png");
        const QString s = QString::fromLatin1(v.closeSuffix);
        ok &= save(titleButton(v.unit, true, QColor("#9A989C"), Qt::transparent), "login/Login/close" + s + ".png");
        ok &= save(titleButton(v.unit, true, QColor("#FFFFFF"), QColor("#E5484D")), "login/Login/close_h" + s + ".png");
        ok &= save(titleButton(v.unit, true, QColor("#F2D4D5"), QColor("#B7373B")), "login/Login/close_p" + s + ".png");
    }
    // Each size gets all four combinations of checked and hover.
    for (int side : {16, 32}) {
        const QString s = side == 32 ? QStringLiteral("_2x") : QString();
        ok &= save(tickBox(side, false, false), "login/Login/check" + s + ".png");
        ok &= save(tickBox(side, false, true), "login/Login/check_h" + s + ".png");
        ok &= save(tickBox(side, true, false), "login/Login/checked" + s + ".png");
        ok &= save(tickBox(side, true, true), "login/Login/checked_h" + s + ".png");
    }
    // The animation reports through the same flag as the still pictures, so its failure also makes
    // the exit code 1.
    ok &= loadingAnimation("common/Common/gif-2.gif");
    return ok ? 0 : 1;
}
