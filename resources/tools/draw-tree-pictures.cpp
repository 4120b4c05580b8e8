// The detail view's 1x sort arrows, drawn from the 2x ones at half size.
// Run through ./draw-tree-pictures; the files it writes are committed.
#include <QGuiApplication>
#include <QImage>

#include <cstdio>

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    if (argc < 2)
        return 2;
    const QString root = QString::fromLocal8Bit(argv[1]);
    for (const char *name : {"up", "down"}) {
        const QImage twice(root + QStringLiteral("/path/Path/%1_2x.png").arg(QLatin1String(name)));
        if (twice.isNull())
            return 1;
        const QImage once = twice.scaled(twice.size() / 2, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        if (!once.save(root + QStringLiteral("/path/Path/%1.png").arg(QLatin1String(name)), "PNG"))
            return 1;
        std::printf("path/Path/%s.png %dx%d\n", name, once.width(), once.height());
    }
    return 0;
}
