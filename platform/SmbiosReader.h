#pragma once

#include <QString>

// The machine's firmware identity, read in-process from the kernel's DMI folder: the BIOS version,
// the board's product name and the serial number the client's identity is made from.
//
// The product serial is readable by root only on most Linux systems; an unreadable or empty one
// falls back to the board serial and then to the machine id, so that clients on such machines do
// not all share the identity of an empty serial.
class SmbiosReader
{
public:
    explicit SmbiosReader(QString dmiFolder = QStringLiteral("/sys/class/dmi/id"),
                          QString machineIdPath = QStringLiteral("/etc/machine-id"));

    QString biosVersion() const;
    QString boardProduct() const;
    // Empty only when no source could be read.
    QString serial() const;

    // The client's id: 64 lower-case hex characters of SHA-256 over the serial's UTF-8 bytes;
    // empty for an empty serial.
    static QString clientUuid(const QString &serial);

private:
    QString readField(const QString &name) const;

    const QString m_dmiFolder;
    const QString m_machineIdPath;
};
