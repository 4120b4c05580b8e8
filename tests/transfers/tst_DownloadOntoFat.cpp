// Folder downloads onto FAT and exFAT as FUSE mounts them from a USB stick (fusefat, exfat-fuse):
// file systems with neither a no-replace rename nor hard links, that ignore case, and (FAT
// through fusefat) that store no name outside ASCII. Needs root and /dev/fuse.
#include "FolderTrees.h"
#include "MyHttp.h"
#include "TransferBox.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <dirent.h>
#include <unistd.h>

using namespace transfers_test;

namespace {

enum class StickFormat { Fat, ExFat };

bool run(const QString &program, const QStringList &arguments, QByteArray *output = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
        return false;
    if (output)
        *output = process.readAllStandardOutput().trimmed();
    return process.exitCode() == 0;
}

// An image file formatted and mounted through FUSE at a folder of the test; unmounted (and its
// loop device let go) whatever the test's outcome.
class FuseStick
{
public:
    FuseStick(StickFormat format, const QString &folder) : m_mountPoint(folder + QStringLiteral("/mnt"))
    {
        const QString image = folder + QStringLiteral("/stick.img");
        QDir().mkpath(m_mountPoint);
        QFile file(image);
        if (!file.open(QIODevice::WriteOnly) || !file.resize(64 * 1024 * 1024))
            return;
        file.close();
        if (format == StickFormat::Fat) {
            // Read-write only when asked for with "rw+".
            m_mounted = run(QStringLiteral("mkfs.fat"), {QStringLiteral("-F"), QStringLiteral("32"), image})
                        && run(QStringLiteral("fusefat"), {QStringLiteral("-o"), QStringLiteral("rw+"), image, m_mountPoint});
            return;
        }
        // exfat-fuse run as root mounts only a block device.
        QByteArray device;
        if (!run(QStringLiteral("mkfs.exfat"), {image})
            || !run(QStringLiteral("losetup"), {QStringLiteral("--find"), QStringLiteral("--show"), image}, &device))
            return;
        m_loopDevice = QString::fromLocal8Bit(device);
        m_mounted = run(QStringLiteral("mount.exfat-fuse"), {m_loopDevice, m_mountPoint});
    }
    ~FuseStick()
    {
        if (m_mounted && !run(QStringLiteral("fusermount"), {QStringLiteral("-u"), m_mountPoint}))
            run(QStringLiteral("fusermount"), {QStringLiteral("-u"), QStringLiteral("-z"), m_mountPoint});
        if (!m_loopDevice.isEmpty())
            run(QStringLiteral("losetup"), {QStringLiteral("-d"), m_loopDevice});
    }
    FuseStick(const FuseStick &) = delete;
    FuseStick &operator=(const FuseStick &) = delete;

    bool mounted() const { return m_mounted; }
    QString path(const QString &name) const { return m_mountPoint + QLatin1Char('/') + name; }

private:
    QString m_mountPoint;
    QString m_loopDevice;
    bool m_mounted = false;
};

// The names a folder lists, as the file system's bytes (Qt's listing would hide nothing here, but
// the comparison must be by the bytes).
QList<QByteArray> listedNames(const QString &folder)
{
    QList<QByteArray> names;
    DIR *entries = ::opendir(QFile::encodeName(folder).constData());
    if (!entries)
        return names;
    while (const struct dirent *entry = ::readdir(entries)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names << name;
    }
    ::closedir(entries);
    return names;
}

const QString kNfc = QStringLiteral("R\u00e9sum\u00e9.txt");
const QString kNfd = QStringLiteral("Re\u0301sume\u0301.txt");

} // namespace

class DownloadOntoFatTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void folderOntoAStick_data();
    void folderOntoAStick();

private:
    QTemporaryDir m_dir;
    TransferBox m_box;
    QMap<QString, QByteArray> m_files;
};

void DownloadOntoFatTest::initTestCase()
{
    if (::geteuid() != 0)
        QSKIP("mounting a FUSE file system and a loop device needs root");
    if (::access("/dev/fuse", R_OK | W_OK) != 0)
        QSKIP("no /dev/fuse to mount FAT and exFAT through");
    for (const char *tool : {"fusefat", "mount.exfat-fuse", "mkfs.fat", "mkfs.exfat", "losetup", "fusermount"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()
            && QStandardPaths::findExecutable(QString::fromLatin1(tool), {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")}).isEmpty())
            QSKIP(qPrintable(QStringLiteral("%1 is not installed (scripts/install-deps installs it)").arg(QLatin1String(tool))));
    }
    shortenWaits();
    QVERIFY(m_dir.isValid());
    QVERIFY(m_box.start());
    m_files.insert(QStringLiteral("Photo.JPG"), randomBytes(300000, 1));
    m_files.insert(QStringLiteral("photo.jpg"), randomBytes(200000, 2));
    m_files.insert(kNfc, randomBytes(1000, 3));
    m_files.insert(kNfd, randomBytes(2000, 4));
    m_files.insert(QStringLiteral("notes.txt"), randomBytes(5000, 5));
    for (auto it = m_files.cbegin(); it != m_files.cend(); ++it)
        m_box.putFile(QStringLiteral("share/stick/") + it.key(), it.value());
}

void DownloadOntoFatTest::folderOntoAStick_data()
{
    QTest::addColumn<int>("format");
    QTest::newRow("FAT (fusefat)") << int(StickFormat::Fat);
    QTest::newRow("exFAT (exfat-fuse)") << int(StickFormat::ExFat);
}

void DownloadOntoFatTest::folderOntoAStick()
{
    QFETCH(int, format);
    const QString folder = m_dir.filePath(QString::fromLatin1(QTest::currentDataTag()).section(QLatin1Char(' '), 0, 0));
    FuseStick stick(StickFormat(format), folder);
    QVERIFY2(stick.mounted(), "the image could not be made or mounted");
    const QString local = stick.path(QStringLiteral("stick"));

    MyHttp first;
    int resumePoint = 0;
    connect(&first, &MyHttp::resumePointChanged, &first,
            [&](int stopnum, qint64, const QString &, const QString &) { resumePoint = stopnum; }, Qt::DirectConnection);
    first.downloadDir(1, QStringLiteral("share/stick"), local);

    // Whatever arrived is its own box file's bytes, under its own name.
    QStringList arrived;
    const QList<QByteArray> names = listedNames(local);
    for (const QByteArray &native : names) {
        if (native.endsWith(".tempdata"))
            continue;
        const QString name = QFile::decodeName(native);
        QVERIFY2(m_files.contains(name), native.constData());
        QVERIFY2(readFile(local + QLatin1Char('/') + name) == m_files.value(name), native.constData());
        arrived << name;
    }
    // Photo.JPG comes first in the box's order and takes the name; photo.jpg cannot replace it.
    QVERIFY(arrived.contains(QStringLiteral("Photo.JPG")));
    QVERIFY(!arrived.contains(QStringLiteral("photo.jpg")));
    QVERIFY(arrived.contains(QStringLiteral("notes.txt")));

    QStringList missing;
    for (auto it = m_files.cbegin(); it != m_files.cend(); ++it)
        if (!arrived.contains(it.key()))
            missing << it.key();
    qInfo("arrived %s; missing %s; text %s", qPrintable(arrived.join(QLatin1Char(','))),
          qPrintable(missing.join(QLatin1Char(','))), qPrintable(first.m_ErrorText));
    QCOMPARE(arrived.size() + missing.size(), m_files.size());
    QVERIFY(transferResultValue(first.m_Result) != 0);
    QCOMPARE(first.m_FailedCount, missing.size());
    QVERIFY2(first.m_ErrorText.startsWith(QStringLiteral("%1个文件失败").arg(missing.size())),
             qPrintable(first.m_ErrorText));
    for (const QString &name : qAsConst(missing))
        QVERIFY2(first.m_ErrorText.contains(name + QStringLiteral("（")), qPrintable(name));
    QVERIFY(first.m_ErrorText.contains(QStringLiteral("photo.jpg（本地已有同名文件）")));

    // The task run again from its resume point, the user having said yes to replacing what is
    // there: photo.jpg still does not take Photo.JPG's place, and the end is still not "done".
    MyHttp again;
    again.setStopNum(resumePoint);
    again.setReplaceApproved(true);
    again.downloadDir(1, QStringLiteral("share/stick"), local);
    QVERIFY(transferResultValue(again.m_Result) != 0);
    QCOMPARE(again.m_FailedCount, missing.size());
    QVERIFY(readFile(local + QStringLiteral("/Photo.JPG")) == m_files.value(QStringLiteral("Photo.JPG")));
    for (const QString &name : qAsConst(arrived))
        QVERIFY2(readFile(local + QLatin1Char('/') + name) == m_files.value(name), qPrintable(name));
}

QTEST_GUILESS_MAIN(DownloadOntoFatTest)
#include "tst_DownloadOntoFat.moc"
