#pragma once

#include <QString>

// The installer package right before it is trusted: a regular file of ours (no link) whose real
// path lies in the private download folder, named after its MD5, with the size and SHA-256 of
// the version this process's last check found. Checked through one open descriptor, which is
// also the one made executable, so the file checked is the file kept.
class UpdatePackageFile
{
public:
    UpdatePackageFile() = default;
    ~UpdatePackageFile();
    UpdatePackageFile(const UpdatePackageFile &) = delete;
    UpdatePackageFile &operator=(const UpdatePackageFile &) = delete;

    // False with the reason for the log.
    bool open(const QString &path, QString *why);
    // Owner-only read and execute on the checked file.
    bool makeOwnerExecutable();
    // The checked file's real path.
    QString canonicalPath() const { return m_canonical; }

private:
    int m_fd = -1;
    QString m_canonical;
};
