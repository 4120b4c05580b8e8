// The client's identity: the firmware serials, the machine ids, and the id generated once and kept
// in the client's folder when a machine offers none of them.
#include "GeneratedClientId.h"
#include "SmbiosReader.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kMachineId[] = "0123456789abcdef0123456789abcdef";
const char kDbusMachineId[] = "fedcba9876543210fedcba9876543210";

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A machine's identity sources laid out in a folder of the test's own.
struct Machine {
    QTemporaryDir dir;
    QString dmi() const { return dir.filePath(QStringLiteral("dmi")); }
    QString machineId() const { return dir.filePath(QStringLiteral("machine-id")); }
    QString dbusMachineId() const { return dir.filePath(QStringLiteral("dbus-machine-id")); }
    QString stored() const { return dir.filePath(QStringLiteral("base/client-id")); }

    Machine()
    {
        QDir().mkpath(dmi());
        QDir().mkpath(dir.filePath(QStringLiteral("base")));
        ::chmod(QFile::encodeName(dir.filePath(QStringLiteral("base"))).constData(), 0700);
        writeFile(dmi() + "/bios_version", "1.2.3\n");
        writeFile(dmi() + "/board_name", "Board X\n");
    }
    SmbiosReader reader() const { return SmbiosReader(dmi(), {machineId(), dbusMachineId()}, stored()); }
};

QStringList g_warnings;
QtMessageHandler g_previous = nullptr;

void keepWarnings(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtWarningMsg)
        g_warnings << message;
    g_previous(type, context, message);
}

} // namespace

class SmbiosTest : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        g_warnings.clear();
        g_previous = qInstallMessageHandler(keepWarnings);
    }
    void cleanup() { qInstallMessageHandler(g_previous); }

    void uuidIsTheHashOfTheSerial()
    {
        QCOMPARE(SmbiosReader::clientUuid(QStringLiteral("ABC")),
                 QStringLiteral("b5d4045c3f466fa91fe2cc6abe79232a1a57cdf104f7a26e716e0a1e2789df78"));
        QVERIFY(SmbiosReader::clientUuid(QString()).isEmpty());
    }

    // Each source missing in turn: the next one is used, and nothing is generated while one gives
    // a value.
    void sources_data()
    {
        QTest::addColumn<QByteArray>("product");
        QTest::addColumn<QByteArray>("board");
        QTest::addColumn<QByteArray>("machineId");
        QTest::addColumn<QByteArray>("dbusMachineId");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("source");
        const QByteArray id = QByteArray(kMachineId) + '\n';
        const QByteArray dbus = QByteArray(kDbusMachineId) + '\n';
        QTest::newRow("product serial") << QByteArray("ABC\n") << QByteArray("B1") << id << dbus
                                        << QStringLiteral("ABC") << QStringLiteral("product_serial");
        QTest::newRow("board serial") << QByteArray() << QByteArray("B1\n") << id << dbus
                                      << QStringLiteral("B1") << QStringLiteral("board_serial");
        QTest::newRow("machine id") << QByteArray() << QByteArray() << id << dbus
                                    << QString::fromLatin1(kMachineId) << QStringLiteral("machine-id");
        QTest::newRow("D-Bus machine id") << QByteArray() << QByteArray() << QByteArray() << dbus
                                          << QString::fromLatin1(kDbusMachineId) << QStringLiteral("dbus-machine-id");
        QTest::newRow("early-boot machine id is no id") << QByteArray() << QByteArray() << QByteArray("uninitialized\n")
                                                        << dbus << QString::fromLatin1(kDbusMachineId)
                                                        << QStringLiteral("dbus-machine-id");
        QTest::newRow("blank serials") << QByteArray(" \n") << QByteArray("\n") << id << QByteArray()
                                       << QString::fromLatin1(kMachineId) << QStringLiteral("machine-id");
    }
    void sources()
    {
        QFETCH(QByteArray, product);
        QFETCH(QByteArray, board);
        QFETCH(QByteArray, machineId);
        QFETCH(QByteArray, dbusMachineId);
        QFETCH(QString, expected);
        QFETCH(QString, source);
        Machine m;
        if (!product.isEmpty())
            writeFile(m.dmi() + "/product_serial", product);
        if (!board.isEmpty())
            writeFile(m.dmi() + "/board_serial", board);
        if (!machineId.isEmpty())
            writeFile(m.machineId(), machineId);
        if (!dbusMachineId.isEmpty())
            writeFile(m.dbusMachineId(), dbusMachineId);
        const SmbiosReader reader = m.reader();
        QCOMPARE(reader.serial(), expected);
        QVERIFY2(reader.lastSource().endsWith(source), qPrintable(reader.lastSource()));
        QVERIFY(!QFile::exists(m.stored()));
        QCOMPARE(reader.biosVersion(), QStringLiteral("1.2.3"));
        QCOMPARE(reader.boardProduct(), QStringLiteral("Board X"));
    }

    // A machine with none of them: an id is made once, kept private, and read back on the next
    // start, so the identity stays.
    void generatedIdIsStoredAndReused()
    {
        Machine m;
        const QString first = m.reader().serial();
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(first).hasMatch());
        QCOMPARE(readFile(m.stored()), first.toLatin1() + '\n');
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(m.stored()).constData(), &st), 0);
        QCOMPARE(int(st.st_mode & 0777), 0600);
        // Nothing but the file itself is left in the folder.
        QCOMPARE(QDir(QFileInfo(m.stored()).path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("client-id")});

        const SmbiosReader later = m.reader();
        QCOMPARE(later.serial(), first);
        QCOMPARE(later.lastSource(), QStringLiteral("generated"));
        QVERIFY(g_warnings.isEmpty());
        QCOMPARE(SmbiosReader::clientUuid(later.serial()).size(), 64);

        // Another machine makes another id.
        Machine other;
        QVERIFY(other.reader().serial() != first);
    }

    // A stored value that cannot be trusted is replaced by a new one, and the refusal is logged.
    void untrustedStoredIdIsReplaced_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::newRow("tampered") << QStringLiteral("tampered");
        QTest::newRow("upper case") << QStringLiteral("upper");
        QTest::newRow("too long") << QStringLiteral("long");
        QTest::newRow("empty") << QStringLiteral("empty");
        QTest::newRow("unreadable") << QStringLiteral("unreadable");
        QTest::newRow("symbolic link") << QStringLiteral("link");
        QTest::newRow("a folder") << QStringLiteral("folder");
        QTest::newRow("another user's") << QStringLiteral("owner");
    }
    void untrustedStoredIdIsReplaced()
    {
        QFETCH(QString, damage);
        Machine m;
        const QByteArray path = QFile::encodeName(m.stored());
        const QByteArray good = QByteArray(kMachineId);
        const QString target = m.dir.filePath(QStringLiteral("elsewhere"));
        if (damage == QLatin1String("tampered")) {
            writeFile(m.stored(), "0123456789abcdef0123456789abcdeg\n");
        } else if (damage == QLatin1String("upper")) {
            writeFile(m.stored(), good.toUpper() + '\n');
        } else if (damage == QLatin1String("long")) {
            writeFile(m.stored(), good + good + '\n');
        } else if (damage == QLatin1String("empty")) {
            writeFile(m.stored(), QByteArray());
        } else if (damage == QLatin1String("unreadable")) {
            if (::geteuid() == 0)
                QSKIP("root reads a file whatever its mode");
            writeFile(m.stored(), good + '\n');
            QCOMPARE(::chmod(path.constData(), 0), 0);
        } else if (damage == QLatin1String("link")) {
            writeFile(target, good + '\n');
            QVERIFY(QFile::link(target, m.stored()));
        } else if (damage == QLatin1String("folder")) {
            QVERIFY(QDir().mkpath(m.stored()));
        } else if (damage == QLatin1String("owner")) {
            if (::geteuid() != 0)
                QSKIP("only root can hand a file to another user");
            writeFile(m.stored(), good + '\n');
            QCOMPARE(::chown(path.constData(), 65534, 65534), 0);
        }

        const QString id = m.reader().serial();
        QVERIFY(GeneratedClientId::isWellFormed(id));
        QVERIFY(id != QString::fromLatin1(good));
        QVERIFY2(!g_warnings.filter(QStringLiteral("refused")).isEmpty(), qPrintable(g_warnings.join('|')));
        if (damage == QLatin1String("folder")) {
            // A folder cannot be replaced by a rename: this run keeps its id in memory, the same
            // on every read.
            QCOMPARE(m.reader().serial(), id);
            return;
        }
        // The replacement is a plain private file of ours, used from now on; a link's target is
        // left alone.
        QFileInfo stored(m.stored());
        QVERIFY(!stored.isSymLink());
        QCOMPARE(readFile(m.stored()), id.toLatin1() + '\n');
        QCOMPARE(m.reader().serial(), id);
        if (damage == QLatin1String("link"))
            QCOMPARE(readFile(target), good + '\n');
    }

    // A folder that cannot be written (here: one that is not there): the id still comes out, the
    // same for the whole run.
    void unwritableFolderKeepsTheIdForTheRun()
    {
        Machine m;
        const QString path = m.dir.filePath(QStringLiteral("gone/client-id"));
        const SmbiosReader reader(m.dmi(), {m.machineId()}, path);
        const QString first = reader.serial();
        QVERIFY(GeneratedClientId::isWellFormed(first));
        QCOMPARE(reader.serial(), first);
        QVERIFY(!QFile::exists(path));
        QVERIFY(!g_warnings.filter(QStringLiteral("cannot be stored")).isEmpty());
        // Once the folder is there, the id of this run is the one stored.
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QCOMPARE(reader.serial(), first);
        QCOMPARE(readFile(path), first.toLatin1() + '\n');
    }
};

QTEST_GUILESS_MAIN(SmbiosTest)
#include "tst_smbios.moc"
