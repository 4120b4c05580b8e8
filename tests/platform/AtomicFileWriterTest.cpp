// A file replaced through AtomicFileWriter holds the new bytes whole or keeps its previous bytes:
// a write the system refuses part-way (here the process's file size limit, EFBIG, which needs no
// full disk and no root) fails the save, removes the temporary file and is never committed.
#include "AtomicFileWriter.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <unistd.h>
#include <sys/resource.h>

namespace {

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Lowers the file size limit for its lifetime; a write past it fails with EFBIG.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_saved);
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit lowered = m_saved;
        lowered.rlim_cur = bytes;
        m_set = ::setrlimit(RLIMIT_FSIZE, &lowered) == 0;
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    bool set() const { return m_set; }

private:
    struct rlimit m_saved {};
    void (*m_oldHandler)(int) = nullptr;
    bool m_set = false;
};

} // namespace

class AtomicFileWriterTest : public QObject
{
    Q_OBJECT

private slots:
    void init() { QVERIFY(m_dir.isValid()); }
    void cleanup()
    {
        for (const QString &name : QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden))
            QFile::remove(m_dir.filePath(name));
    }

    void replacesWhole_data();
    void replacesWhole();
    void refusedWriteKeepsThePreviousFile_data();
    void refusedWriteKeepsThePreviousFile();
    void uncommittedWriteKeepsThePreviousFile_data();
    void uncommittedWriteKeepsThePreviousFile();
    void permissionsOfTheNewFile();
    void refusedFileOrFolderKeepsItsCode_data();
    void refusedFileOrFolderKeepsItsCode();

private:
    QString target() const { return m_dir.filePath(QStringLiteral("target.ini")); }
    QStringList entries() const { return QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden); }

    QTemporaryDir m_dir;
};

void AtomicFileWriterTest::replacesWhole_data()
{
    QTest::addColumn<QByteArray>("previous");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("new file") << QByteArray() << QByteArray("fresh");
    QTest::newRow("longer") << QByteArray("old") << QByteArray(300000, 'n');
    QTest::newRow("shorter") << QByteArray(300000, 'o') << QByteArray("n");
    QTest::newRow("empty") << QByteArray("old") << QByteArray();
}

void AtomicFileWriterTest::replacesWhole()
{
    QFETCH(QByteArray, previous);
    QFETCH(QByteArray, bytes);
    if (!previous.isEmpty())
        QVERIFY(AtomicFileWriter::replace(target(), previous));
    QString error;
    QVERIFY(AtomicFileWriter::replace(target(), bytes, {}, &error));
    QVERIFY(error.isEmpty());
    QVERIFY(QFile::exists(target()));
    QCOMPARE(readAll(target()), bytes);
    QCOMPARE(entries(), QStringList{QStringLiteral("target.ini")});
}

void AtomicFileWriterTest::refusedWriteKeepsThePreviousFile_data()
{
    QTest::addColumn<int>("pieces");
    // One write larger than Qt's buffer, and many small ones that a buffered file would hold
    // back until its commit.
    QTest::newRow("one write of 256 KiB") << 1;
    QTest::newRow("4096 writes of 64 bytes") << 4096;
}

void AtomicFileWriterTest::refusedWriteKeepsThePreviousFile()
{
    QFETCH(int, pieces);
    const QByteArray previous("{\"lastUser\":\"alice\"}");
    QVERIFY(AtomicFileWriter::replace(target(), previous));
    const QByteArray bytes(256 * 1024, 'x');
    bool allWritten = true;
    QString error;
    {
        FileSizeLimit limit(64 * 1024);
        QVERIFY(limit.set());
        AtomicFileWriter writer(target());
        QVERIFY(writer.open());
        const int piece = bytes.size() / pieces;
        for (int i = 0; i < pieces && allWritten; ++i)
            allWritten = writer.write(bytes.constData() + i * piece, piece);
        QVERIFY(!allWritten);
        // Every later write and the commit fail too: nothing half-written takes the name.
        QVERIFY(!writer.write(QByteArray("more")));
        QVERIFY(!writer.commit());
        error = writer.errorString();
        // The system's code stays with the failure for the text a user reads.
        QCOMPARE(writer.errorCode(), EFBIG);
    }
    QVERIFY2(error.contains(QStringLiteral("too large"), Qt::CaseInsensitive), qPrintable(error));
    QCOMPARE(readAll(target()), previous);
    QCOMPARE(entries(), QStringList{QStringLiteral("target.ini")});
    // The same in one call.
    {
        FileSizeLimit limit(64 * 1024);
        QVERIFY(!AtomicFileWriter::replace(target(), bytes));
    }
    QCOMPARE(readAll(target()), previous);
    QCOMPARE(entries(), QStringList{QStringLiteral("target.ini")});
}

void AtomicFileWriterTest::uncommittedWriteKeepsThePreviousFile_data()
{
    QTest::addColumn<bool>("cancelled");
    QTest::newRow("cancelled") << true;
    QTest::newRow("destroyed without commit") << false;
}

void AtomicFileWriterTest::uncommittedWriteKeepsThePreviousFile()
{
    QFETCH(bool, cancelled);
    QVERIFY(AtomicFileWriter::replace(target(), "previous"));
    {
        AtomicFileWriter writer(target());
        QVERIFY(writer.open());
        QVERIFY(writer.write(QByteArray("half of the new")));
        if (cancelled) {
            writer.cancel();
            QVERIFY(!writer.commit());
        }
    }
    QCOMPARE(readAll(target()), QByteArray("previous"));
    QCOMPARE(entries(), QStringList{QStringLiteral("target.ini")});
}

void AtomicFileWriterTest::permissionsOfTheNewFile()
{
    QVERIFY(AtomicFileWriter::replace(target(), "secret", QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
                                            | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    const QFileDevice::Permissions permissions = QFile::permissions(target());
    QVERIFY(permissions.testFlag(QFileDevice::ReadOwner) && permissions.testFlag(QFileDevice::WriteOwner));
    QVERIFY(!permissions.testFlag(QFileDevice::ExeOwner));
    QCOMPARE(permissions & others, QFileDevice::Permissions());
}

void AtomicFileWriterTest::refusedFileOrFolderKeepsItsCode_data()
{
    QTest::addColumn<bool>("folderToo");
    QTest::newRow("the file read-only") << false;
    QTest::newRow("the file and its folder read-only") << true;
}

// Qt refuses an existing file it may not write before the system is asked: the code comes from the
// file or its folder all the same.
void AtomicFileWriterTest::refusedFileOrFolderKeepsItsCode()
{
    if (::geteuid() == 0)
        QSKIP("root writes a read-only file; the read-only disk of the settings test covers root");
    QFETCH(bool, folderToo);
    const QByteArray previous("kept");
    QVERIFY(AtomicFileWriter::replace(target(), previous));
    QVERIFY(QFile::setPermissions(target(), QFileDevice::ReadOwner));
    if (folderToo)
        QVERIFY(QFile::setPermissions(m_dir.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    AtomicFileWriter writer(target());
    const bool opened = writer.open();
    const int code = writer.errorCode();
    QFile::setPermissions(m_dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QFile::setPermissions(target(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QVERIFY(!opened);
    QCOMPARE(code, EACCES);
    QCOMPARE(readAll(target()), previous);
}

QTEST_GUILESS_MAIN(AtomicFileWriterTest)

#include "AtomicFileWriterTest.moc"
