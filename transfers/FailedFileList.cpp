/*
 * Counts every failure but keeps text for the first five, which text() joins into one message.
 */
#include "FailedFileList.h"

namespace tessaro::transfers {

void FailedFileList::add(const QString &name, const QString &cause)
{
    ++m_Count;
    if (m_Named.size() < kNamed)
        m_Named.append(QStringLiteral("%1（%2）").arg(name, cause));
}

void FailedFileList::addBelow(const QString &path, const QString &top, const QString &cause)
{
    // With top "/a/b", "/a/b/c/d.txt" becomes "c/d.txt"; the added slash keeps "/a/bc/x" whole.
    add(path.startsWith(top + QLatin1Char('/')) ? path.mid(top.size() + 1) : path, cause);
}

QString FailedFileList::uploadFailedText()
{
    return QStringLiteral("上传失败");
}

QString FailedFileList::uploadCause(const QString &errorText)
{
    return errorText.isEmpty() ? uploadFailedText() : errorText;
}

QString FailedFileList::text() const
{
    if (m_Count == 0)
        return QString();
    QString named = m_Named.join(QStringLiteral("；"));
    if (m_Count > m_Named.size())
        named += QStringLiteral("等");
    // The names go in last, so a "%1" inside a file name is not taken for a placeholder.
    return QStringLiteral("%1个文件失败：%2").arg(m_Count).arg(named);
}

} // namespace tessaro::transfers
