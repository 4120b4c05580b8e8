#pragma once

#include <QString>
#include <QTemporaryFile>

namespace tessaro::transfers {

// A private snapshot of an upload source that another program is writing: a uniquely named file
// in the client's base folder (two tasks never share one), removed when this object goes away.
class SourceCopy
{
public:
    SourceCopy() = default;
    SourceCopy(const SourceCopy &) = delete;
    SourceCopy &operator=(const SourceCopy &) = delete;

    // Copies the source as it is now; false when the copy cannot be made completely.
    bool makeFrom(const QString &sourcePath);
    QString path() const { return m_file.fileName(); }

private:
    QTemporaryFile m_file;
};

} // namespace tessaro::transfers
