// The detail view's 1x sort arrows, drawn from the 2x ones at half size.
// Run through `./draw-pictures tree`; the files it writes are committed.
#include "PictureFiles.h"

#include <QGuiApplication>
#include <QImage>

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    if (!pictures::takeResourcesFolder(argc, argv))
        return 2;
    for (const char *name : {"up", "down"}) {
        const QImage twice(pictures::pathOf(QStringLiteral("path/Path/%1_2x.png").arg(QLatin1String(name))));
        if (twice.isNull())
            return 1;
        const QImage once = twice.scaled(twice.size() / 2, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        // First committed at Qt's default zlib level.
        if (!pictures::save(once, QStringLiteral("path/Path/%1.png").arg(QLatin1String(name)),
                            pictures::Compression::QtDefault))
            return 1;
    }
    return 0;
}
