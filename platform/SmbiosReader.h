#pragma once

#include <QString>
#include <QStringList>

// The machine's firmware identity, read in-process from the kernel's DMI folder: the BIOS version,
// the board's product name and the serial number the client's identity is made from.
//
// The product serial is readable by root only on most Linux systems; an unreadable or empty one
// falls back to the board serial, then to the machine ids, and last to an id generated once and
// kept in the client's private folder, so that clients on such machines neither share the identity
// of an empty serial nor change identity between starts.
class SmbiosReader
{
public:
    static QString defaultDmiFolder();
    static QStringList defaultMachineIdFiles();

    // generatedIdFile: where the last-resort id is kept; empty leaves that source out (then the
    // serial may come out empty).
    explicit SmbiosReader(QString dmiFolder = defaultDmiFolder(),
                          QStringList machineIdFiles = defaultMachineIdFiles(),
                          QString generatedIdFile = QString());
    // One machine-id file only.
    SmbiosReader(QString dmiFolder, const QString &machineIdFile, QString generatedIdFile = QString());

    QString biosVersion() const;
    QString boardProduct() const;
    // The first source that gives a value; generates and stores the last-resort id when it comes
    // to that. Empty only when no source gives one and no file for a generated id was named.
    QString serial() const;
    // Which source the last serial() call used: "product_serial", "board_serial", a machine-id
    // file's path, "generated" or empty.
    QString lastSource() const { return m_lastSource; }

    // The client's id: 64 lower-case hex characters of SHA-256 over the serial's UTF-8 bytes;
    // empty for an empty serial.
    static QString clientUuid(const QString &serial);

private:
    QString readField(const QString &name) const;

    const QString m_dmiFolder;
    const QStringList m_machineIdFiles;
    const QString m_generatedIdFile;
    mutable QString m_lastSource;
};
