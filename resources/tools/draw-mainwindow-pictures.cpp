// Draws the main window's pictures: the application icon (plain and with the new-version dot),
// the guide's arrow, and the file-type icons of the icon view (64 px) and the list view (20 px),
// with the list view's folder; and the "_2x" variants of those icons, drawn at the size the views
// show them at display scale 2 (the icon view's 85-pixel cell and the list's 24-pixel rows,
// doubled), so that nothing is enlarged there.
// Run through `./draw-pictures mainwindow`; the files it writes are committed.
#include "PictureFiles.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

namespace {

using pictures::canvas;

// These pictures were first committed at Qt's default zlib level.
bool save(const QImage &image, const QString &relativePath, const char *format = "PNG")
{
    return pictures::save(image, relativePath, pictures::Compression::QtDefault, format);
}

// A rounded blue tile with a white "T"; the update variant carries a red dot at the top right.
QImage appIcon(int side, bool badge)
{
    QImage image = canvas(side, side);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal u = side / 64.0;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor("#4A81FD"));
    p.drawRoundedRect(QRectF(2 * u, 2 * u, 60 * u, 60 * u), 14 * u, 14 * u);
    p.setBrush(Qt::white);
    p.drawRect(QRectF(16 * u, 16 * u, 32 * u, 8 * u));
    p.drawRect(QRectF(28 * u, 16 * u, 8 * u, 32 * u));
    if (badge) {
        p.setBrush(QColor("#E5362C"));
        p.drawEllipse(QPointF(52 * u, 12 * u), 10 * u, 10 * u);
    }
    return image;
}

// The guide's arrow: white, pointing left at the highlighted area (rotated to point up).
QImage arrow()
{
    QImage image = canvas(60, 24);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::white, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawLine(QPointF(4, 12), QPointF(56, 12));
    p.drawLine(QPointF(4, 12), QPointF(14, 3));
    p.drawLine(QPointF(4, 12), QPointF(14, 21));
    return image;
}

// A sheet of paper with a folded corner, its band and label in the type's colour.
QImage fileIcon(int side, const QColor &colour, const QString &label)
{
    QImage image = canvas(side, side);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal u = side / 64.0;
    const QRectF sheet(12 * u, 4 * u, 40 * u, 56 * u);
    const qreal fold = 12 * u;
    QPainterPath body;
    body.moveTo(sheet.left(), sheet.top());
    body.lineTo(sheet.right() - fold, sheet.top());
    body.lineTo(sheet.right(), sheet.top() + fold);
    body.lineTo(sheet.right(), sheet.bottom());
    body.lineTo(sheet.left(), sheet.bottom());
    body.closeSubpath();
    p.setPen(QPen(QColor("#8E8C92"), qMax<qreal>(1.0, u)));
    p.setBrush(QColor("#F4F3F6"));
    p.drawPath(body);
    QPainterPath corner;
    corner.moveTo(sheet.right() - fold, sheet.top());
    corner.lineTo(sheet.right() - fold, sheet.top() + fold);
    corner.lineTo(sheet.right(), sheet.top() + fold);
    corner.closeSubpath();
    p.setBrush(QColor("#D6D4DA"));
    p.drawPath(corner);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    const QRectF band(sheet.left() - 4 * u, 32 * u, sheet.width() + 8 * u, 18 * u);
    p.drawRoundedRect(band, 3 * u, 3 * u);
    if (side >= 32 && !label.isEmpty()) {
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(int(11 * u));
        font.setBold(true);
        p.setFont(font);
        p.setPen(Qt::white);
        p.drawText(band, Qt::AlignCenter, label);
    }
    return image;
}

// A yellow folder with a tab, for the small rows of the lists.
QImage listFolder(int side)
{
    QImage image = canvas(side, side);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal u = side / 20.0;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor("#E0A526"));
    QPainterPath back;
    back.moveTo(2 * u, 3.5 * u);
    back.lineTo(8 * u, 3.5 * u);
    back.lineTo(9.5 * u, 5.5 * u);
    back.lineTo(18 * u, 5.5 * u);
    back.lineTo(18 * u, 16 * u);
    back.lineTo(2 * u, 16 * u);
    back.closeSubpath();
    p.drawPath(back);
    QLinearGradient front(0, 7 * u, 0, 17 * u);
    front.setColorAt(0, QColor("#FFD266"));
    front.setColorAt(1, QColor("#F2B535"));
    p.setBrush(front);
    p.drawRoundedRect(QRectF(1.5 * u, 7 * u, 17 * u, 9.5 * u), 1.2 * u, 1.2 * u);
    return image;
}

struct Kind {
    const char *name;
    const char *colour;
    const char *label;
    bool listToo;
};

}  // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    if (!pictures::takeResourcesFolder(argc, argv))
        return 2;
    bool ok = save(appIcon(64, false), "appIcon.ico", "ICO");
    ok &= save(appIcon(64, true), "appIcon2.ico", "ICO");
    ok &= save(arrow(), "common/Common/white.png");
    const Kind kinds[] = {
        {"apk", "#3DDC84", "APK", false},  {"exe", "#5C6BC0", "EXE", true},  {"audio", "#EC407A", "♪", true},
        {"file", "#8E8C92", "", true},     {"pdf", "#E53935", "PDF", true},  {"pic", "#26A69A", "IMG", true},
        {"ppt", "#F4511E", "PPT", true},   {"txt", "#607D8B", "TXT", true},  {"video", "#8E24AA", "▶", true},
        {"word", "#1E88E5", "DOC", true},  {"xls", "#43A047", "XLS", true},  {"zip", "#F9A825", "ZIP", true},
        {"torrent", "#00897B", "BT", true},
    };
    for (const Kind &k : kinds) {
        const QString name = QString::fromLatin1(k.name) + ".png";
        const QString label = QString::fromUtf8(k.label);
        ok &= save(fileIcon(64, QColor(k.colour), label), "iconview/IconView/" + name);
        if (k.listToo)
            ok &= save(fileIcon(20, QColor(k.colour), label), "listview/ListView/" + name);
    }
    ok &= save(listFolder(20), "listview/ListView/folder.png");
    constexpr int kIconViewSide2x = 170;
    constexpr int kListViewSide2x = 48;
    for (const Kind &k : kinds) {
        const QString name = QString::fromLatin1(k.name) + "_2x.png";
        ok &= save(fileIcon(kIconViewSide2x, QColor(k.colour), QString::fromUtf8(k.label)), "iconview/IconView/" + name);
        // The list's small icons carry no label, at either scale.
        if (k.listToo)
            ok &= save(fileIcon(kListViewSide2x, QColor(k.colour), QString()), "listview/ListView/" + name);
    }
    ok &= save(listFolder(kListViewSide2x), "listview/ListView/folder_2x.png");
    return ok ? 0 : 1;
}
