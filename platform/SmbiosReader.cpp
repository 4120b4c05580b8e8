/*
 * Reads identity texts of the machine from small system files and derives a client id from the
 * serial. serial() tries its sources in order and notes the one it used in m_lastSource;
 * clientUuid() hashes the text it is given and touches no state. An unreadable file and an empty
 * one look the same to the callers: both give an empty string, which moves the search on.
 */
#include "SmbiosReader.h"

#include "GeneratedClientId.h"

#include <QCryptographicHash>
#include <QFile>

namespace {

// DMI fields are short texts; 256 bytes is the most the firmware tables hold.
constexpr qint64 kFieldLimit = 256;

QString readText(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    // The limit bounds the read whatever file the path names, and trimming drops the line end, so
    // a field of blanks alone counts as empty.
    return QString::fromUtf8(file.read(kFieldLimit)).trimmed();
}

// A machine id is 32 lower-case hex digits. Anything else (the "uninitialized" an early boot
// leaves, an empty file) would give every such machine the same identity.
QString readMachineId(const QString &path)
{
    const QString id = readText(path);
    return GeneratedClientId::isWellFormed(id) ? id : QString();
}

} // namespace

QString SmbiosReader::defaultDmiFolder()
{
    return QStringLiteral("/sys/class/dmi/id");
}

QStringList SmbiosReader::defaultMachineIdFiles()
{
    return {QStringLiteral("/etc/machine-id"), QStringLiteral("/var/lib/dbus/machine-id")};
}

SmbiosReader::SmbiosReader(QString dmiFolder, QStringList machineIdFiles, QString generatedIdFile)
    : m_dmiFolder(std::move(dmiFolder)),
      m_machineIdFiles(std::move(machineIdFiles)),
      m_generatedIdFile(std::move(generatedIdFile))
{
}

SmbiosReader::SmbiosReader(QString dmiFolder, const QString &machineIdFile, QString generatedIdFile)
    : SmbiosReader(std::move(dmiFolder), QStringList{machineIdFile}, std::move(generatedIdFile))
{
}

QString SmbiosReader::readField(const QString &name) const
{
    return readText(m_dmiFolder + QLatin1Char('/') + name);
}

QString SmbiosReader::biosVersion() const
{
    return readField(QStringLiteral("bios_version"));
}

QString SmbiosReader::boardProduct() const
{
    return readField(QStringLiteral("board_name"));
}

QString SmbiosReader::serial() const
{
    for (const char *field : {"product_serial", "board_serial"}) {
        const QString value = readField(QLatin1String(field));
        if (!value.isEmpty()) {
            m_lastSource = QLatin1String(field);
            return value;
        }
    }
    for (const QString &path : m_machineIdFiles) {
        const QString value = readMachineId(path);
        if (!value.isEmpty()) {
            m_lastSource = path;
            return value;
        }
    }
    // m_lastSource is cleared here so that it does not keep the name a previous call found.
    if (m_generatedIdFile.isEmpty()) {
        m_lastSource.clear();
        return QString();
    }
    m_lastSource = QStringLiteral("generated");
    return GeneratedClientId::readOrCreate(m_generatedIdFile);
}

QString SmbiosReader::clientUuid(const QString &serial)
{
    // The hash of empty text is a well-formed id too, and each machine without a serial would
    // share it.
    if (serial.isEmpty())
        return QString();
    return QString::fromLatin1(
        QCryptographicHash::hash(serial.toUtf8(), QCryptographicHash::Sha256).toHex());
}
