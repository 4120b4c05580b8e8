/*
 * Copies an upload source in 1 MiB chunks into a temporary file, whose path holds the full copy
 * once makeFrom returns true.
 */
#include "SourceCopy.h"

#include "EngineEnvironment.h"
#include "LocalFile.h"

#include <QDir>

#include <vector>

namespace tessaro::transfers {

bool SourceCopy::makeFrom(const QString &sourcePath)
{
    const QString folder = baseFolder();
    if (folder.isEmpty() || !QDir().mkpath(folder))
        return false;
    m_file.setFileTemplate(folder + QStringLiteral("/upload-copy-XXXXXX"));
    if (!m_file.open())
        return false;
    LocalFile source;
    if (!source.openForReading(sourcePath))
        return false;
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const qint64 got = source.read(buffer.data(), qint64(buffer.size()));
        if (got < 0)
            return false;
        if (got == 0)
            break;
        if (m_file.write(buffer.data(), got) != got)
            return false;
    }
    // Bytes still buffered must reach the file before it is read through its path; a write that
    // fails here fails the copy too.
    return m_file.flush();
}

} // namespace tessaro::transfers
