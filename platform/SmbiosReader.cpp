#include "SmbiosReader.h"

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
    return QString::fromUtf8(file.read(kFieldLimit)).trimmed();
}

} // namespace

SmbiosReader::SmbiosReader(QString dmiFolder, QString machineIdPath)
    : m_dmiFolder(std::move(dmiFolder)), m_machineIdPath(std::move(machineIdPath))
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
    QString serial = readField(QStringLiteral("product_serial"));
    if (serial.isEmpty())
        serial = readField(QStringLiteral("board_serial"));
    if (serial.isEmpty())
        serial = readText(m_machineIdPath);
    return serial;
}

QString SmbiosReader::clientUuid(const QString &serial)
{
    if (serial.isEmpty())
        return QString();
    return QString::fromLatin1(
        QCryptographicHash::hash(serial.toUtf8(), QCryptographicHash::Sha256).toHex());
}
