#include "ZipThread.h"

#include "ApiLog.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <minizip/zip.h>

#include <memory>

namespace {

constexpr qint64 kPieceBytes = 102400;
// General-purpose flag bit 11: the entry name is UTF-8.
constexpr uLong kUtf8NameFlag = 1u << 11;
// Made on a Unix host (zip 2.0): Info-ZIP's unzip re-codes names of archives "made on MS-DOS"
// from the OEM code page even when they are flagged UTF-8. A Unix host needs the file's mode in
// the external attributes, or unpackers create the files without any permission.
constexpr uLong kMadeByUnix = (3u << 8) | 20u;
constexpr uLong kRegularFileMode = 0100644u;

struct ZipCloser {
    void operator()(void *zip) const { zipClose(zip, nullptr); }
};
using ZipHandle = std::unique_ptr<void, ZipCloser>;

// Copies one local file into the open entry; an unreadable file leaves the entry empty.
bool copyInto(zipFile zip, const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return true;
    QByteArray piece(int(kPieceBytes), Qt::Uninitialized);
    for (;;) {
        const qint64 n = file.read(piece.data(), kPieceBytes);
        if (n > 0 && zipWriteInFileInZip(zip, piece.constData(), unsigned(n)) != ZIP_OK)
            return false;
        if (n < kPieceBytes)
            return true;
    }
}

} // namespace

ZipThread::ZipThread(QString zipPath, QStringList files)
    : m_zipPath(std::move(zipPath)), m_files(std::move(files))
{
}

ZipThread::~ZipThread()
{
    requestInterruption();
    quit();
    wait();
}

bool ZipThread::isSafeEntryName(const QString &name)
{
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')) || name.startsWith(QLatin1Char('\\'))
        || name.contains(QRegularExpression(QStringLiteral("^[A-Za-z]:"))))
        return false;
    // Unpackers on Windows also split at "\".
    const QStringList parts = name.split(QRegularExpression(QStringLiteral("[/\\\\]")));
    for (const QString &part : parts) {
        if (part == QLatin1String("..") || part.isEmpty())
            return false;
    }
    return true;
}

void ZipThread::run()
{
    ZipHandle zip(zipOpen64(QFile::encodeName(m_zipPath).constData(), APPEND_STATUS_CREATE));
    if (!zip) {
        emit ziperror();
        return;
    }
    bool ok = true;
    for (const QString &path : m_files) {
        ApiLog::line(QStringLiteral("add ") + path + QStringLiteral(" to zip"));
        const QString name = QFileInfo(path).fileName();
        if (!isSafeEntryName(name)) {
            ApiLog::line(QStringLiteral("zip entry name refused: ") + name);
            continue;
        }
        zip_fileinfo info = {};
        info.external_fa = kRegularFileMode << 16;
        const QByteArray entryName = name.toUtf8();
        const int zip64 = QFileInfo(path).size() >= 0xffffffffLL ? 1 : 0;
        if (zipOpenNewFileInZip4_64(zip.get(), entryName.constData(), &info, nullptr, 0, nullptr,
                                    0, nullptr, Z_DEFLATED, 0, 0, -MAX_WBITS, DEF_MEM_LEVEL,
                                    Z_DEFAULT_STRATEGY, nullptr, 0, kMadeByUnix, kUtf8NameFlag,
                                    zip64)
            != ZIP_OK) {
            ok = false;
            break;
        }
        const bool copied = copyInto(zip.get(), path);
        if (zipCloseFileInZip(zip.get()) != ZIP_OK || !copied) {
            ok = false;
            break;
        }
    }
    // A write that failed (full disk) must not leave an archive that looks complete.
    const int closed = zipClose(zip.release(), nullptr);
    if (!ok || closed != ZIP_OK) {
        QFile::remove(m_zipPath);
        emit ziperror();
        return;
    }
    emit zipfinished();
}
