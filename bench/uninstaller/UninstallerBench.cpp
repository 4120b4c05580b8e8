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
#include "UninstallWindow.h"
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

// Notes how long after the answer a button came on.
class EnabledWatch : public QObject
{
public:
    EnabledWatch(QObject *button, const QElapsedTimer *since) : m_since(since) { button->installEventFilter(this); }
    qint64 elapsedAtEnable = -1;

protected:
    bool eventFilter(QObject *object, QEvent *event) override
    {
        if (event->type() == QEvent::EnabledChange && static_cast<QWidget *>(object)->isEnabled()
            && m_since->isValid() && elapsedAtEnable < 0)
            elapsedAtEnable = m_since->elapsed();
        return false;
    }

private:
    const QElapsedTimer *m_since;
};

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
        QVERIFY(sb.install(prefix));
        QVERIFY(sb.install(rmPrefix));
        const QString base = sb.cacheHome() + QStringLiteral("/TessaroApp");
        const QString rmBase = sb.root() + QStringLiteral("/rm/TessaroApp");
        QElapsedTimer fill;
        fill.start();
        QVERIFY(fillBase(base));
        QVERIFY(fillBase(rmBase));
        ::sync();
        std::printf("trees: 2 x (%d thumbnails + %d x %lld MiB store + install), made in %lld ms\n", kThumbnails,
                    kStoreFiles, kStoreFileBytes >> 20, fill.elapsed());

        // Baseline: rm -rf of the same trees.
        std::printf("load before rm -rf: %s\n", qPrintable(load()));
        QElapsedTimer timer;
        timer.start();
        const int rc = QProcess::execute(QStringLiteral("rm"), {QStringLiteral("-rf"), rmBase, rmPrefix});
        const qint64 rmMs = timer.elapsed();
        QCOMPARE(rc, 0);

        // The whole window, from the answer to the confirmation to the end state, when the action
        // button comes on (its fixed 200 ms end wait included). The sequence runs inside the
        // answered box's caller, so both moments are taken as they happen.
        std::printf("load before the window run: %s\n", qPrintable(load()));
        BoxAnswerer answerer({0});
        UninstallWindow window(nullptr, sb.programFolderChecked(prefix));
        auto *button = window.findChild<QPushButton *>(QStringLiteral("0"), Qt::FindDirectChildrenOnly);
        EnabledWatch watch(button, &answerer.answered);
        window.show();
        QTRY_VERIFY_WITH_TIMEOUT(button->isEnabled() || !window.isVisible(), 3600000);
        const qint64 windowMs = watch.elapsedAtEnable;
        QVERIFY(button->isEnabled());
        QVERIFY(windowMs >= 0);
        QVERIFY(!QFileInfo::exists(base));
        QVERIFY(!QFileInfo::exists(prefix));

        std::printf("rm -rf:               %6lld ms (baseline)\n", rmMs);
        std::printf("whole window run:     %6lld ms  ratio %.2f (goal <= 1.5)\n", windowMs,
                    double(windowMs) / qMax<qint64>(1, rmMs));
        std::printf("load after: %s (shared machine: 8 engineers building)\n", qPrintable(load()));
        std::fflush(stdout);
    }
};

int main(int argc, char **argv)
{
    // Removing 200,000 files takes minutes on a busy disk: more than QtTest's 5 minutes.
    qputenv("QTEST_FUNCTION_TIMEOUT", "3600000");
    QApplication app(argc, argv);
    UninstallerBench bench;
    return QTest::qExec(&bench, argc, argv);
}
#include "UninstallerBench.moc"
