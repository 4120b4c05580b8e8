// How long the uninstall takes on a well-used client, beside `rm -rf` of the same trees in the
// same run: a base folder holding 100,000 cached thumbnails (flat, as the thumbnail cache keeps
// them) and a 1 GiB store folder, plus the installed build. Figures only, never a verdict.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QtTest>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "BoxAnswerer.h"
#include "InstallFolder.h"
#include "MainWidget.h"
#include "TreeRemover.h"
#include "UninstallSandbox.h"

namespace {

constexpr int kThumbnails = 100000;
constexpr int kStoreFiles = 16;
constexpr qint64 kStoreFileBytes = 64ll << 20;  // 16 x 64 MiB = 1 GiB

bool fillBase(const QString &base)
{
    if (!QDir().mkpath(base + QStringLiteral("/store")))
        return false;
    QByteArray png(3 * 1024, '\0');
    for (int i = 0; i < png.size(); ++i)
        png[i] = char(i * 7);
    for (int i = 0; i < kThumbnails; ++i) {
        const QByteArray path = QFile::encodeName(base + QStringLiteral("/%1").arg(quint64(i) * 2654435761u, 16, 16, QLatin1Char('0')));
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0 || ::write(fd, png.constData(), size_t(png.size())) != png.size())
            return false;
        ::close(fd);
    }
    for (int i = 0; i < kStoreFiles; ++i) {
        const QByteArray path = QFile::encodeName(base + QStringLiteral("/store/part%1.dat").arg(i));
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0 || ::posix_fallocate(fd, 0, kStoreFileBytes) != 0)
            return false;
        ::close(fd);
    }
    return true;
}

QString load()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()).section(QLatin1Char(' '), 0, 2)
                                          : QStringLiteral("?");
}

}  // namespace

class UninstallerBench : public QObject
{
    Q_OBJECT
private slots:
    void uninstallBesideRmRf()
    {
        UninstallSandbox sb;
        QVERIFY(sb.isValid());
        const QString prefix = sb.defaultPrefix();
        const QString rmPrefix = sb.root() + QStringLiteral("/rm/opt");
        const QString enginePrefix = sb.root() + QStringLiteral("/engine/opt");
        QVERIFY(sb.install(prefix));
        QVERIFY(sb.install(rmPrefix));
        QVERIFY(sb.install(enginePrefix));
        const QString base = sb.cacheHome() + QStringLiteral("/TessaroApp");
        const QString rmBase = sb.root() + QStringLiteral("/rm/TessaroApp");
        const QString engineBase = sb.root() + QStringLiteral("/engine/TessaroApp");
        QElapsedTimer fill;
        fill.start();
        QVERIFY(fillBase(base));
        QVERIFY(fillBase(rmBase));
        QVERIFY(fillBase(engineBase));
        ::sync();
        std::printf("trees: 3 x (%d thumbnails + %d x %lld MiB store + install), made in %lld ms\n", kThumbnails,
                    kStoreFiles, kStoreFileBytes >> 20, fill.elapsed());

        // Baseline: rm -rf of the same trees.
        std::printf("load before rm -rf: %s\n", qPrintable(load()));
        QElapsedTimer timer;
        timer.start();
        const int rc = QProcess::execute(QStringLiteral("rm"), {QStringLiteral("-rf"), rmBase, rmPrefix});
        const qint64 rmMs = timer.elapsed();
        QCOMPARE(rc, 0);

        // The removal steps alone: the base folder, then the install folder by its marker.
        std::printf("load before removal steps: %s\n", qPrintable(load()));
        timer.restart();
        QVERIFY(TreeRemover::removeOwnFolder(engineBase).removed);
        QVERIFY(InstallFolder::remove(enginePrefix).folderRemoved);
        const qint64 engineMs = timer.elapsed();

        // The whole window, from the confirmation to the end state (its fixed 200 ms end wait
        // included).
        std::printf("load before the window run: %s\n", qPrintable(load()));
        BoxAnswerer answerer({0});
        MainWidget window(nullptr, sb.programFolderChecked(prefix));
        auto *button = window.findChild<QPushButton *>(QStringLiteral("0"), Qt::FindDirectChildrenOnly);
        window.show();
        QTRY_VERIFY_WITH_TIMEOUT(!answerer.seen.isEmpty(), 30000);
        timer.restart();
        while (!button->isEnabled() && window.isVisible() && timer.elapsed() < 600000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const qint64 windowMs = timer.elapsed();
        QVERIFY(button->isEnabled());
        QVERIFY(!QFileInfo::exists(base));
        QVERIFY(!QFileInfo::exists(prefix));

        std::printf("rm -rf:               %6lld ms (baseline)\n", rmMs);
        std::printf("removal steps:        %6lld ms  ratio %.2f\n", engineMs, double(engineMs) / qMax<qint64>(1, rmMs));
        std::printf("whole window run:     %6lld ms  ratio %.2f (goal <= 1.5)\n", windowMs,
                    double(windowMs) / qMax<qint64>(1, rmMs));
        std::printf("load after: %s (shared machine: 8 engineers building)\n", qPrintable(load()));
        std::fflush(stdout);
    }
};

QTEST_MAIN(UninstallerBench)
#include "UninstallerBench.moc"
