#pragma once

#include <QString>
#include <QStringList>

namespace tessaro::transfers {

// The files a folder transfer went on without, each named with its cause, and the one text that
// tells the user about them: "N个文件失败：name（cause）；…", the first few named and the rest
// counted, so that a tree with thousands of failures still gives a text that fits a store cell.
class FailedFileList
{
public:
    static constexpr int kNamed = 5;

    void add(const QString &name, const QString &cause);
    // A file of the folder top, named by its path below it.
    void addBelow(const QString &path, const QString &top, const QString &cause);
    int count() const { return m_Count; }
    bool isEmpty() const { return m_Count == 0; }
    // Empty when no file failed.
    QString text() const;

    // The cause of a failed upload that left no text of its own.
    static QString uploadFailedText();
    // The cause the user reads for a file an upload went without: the text its failure left, or
    // the one above where it left none.
    static QString uploadCause(const QString &errorText);

private:
    int m_Count = 0;
    // Only the first kNamed entries are kept: no more are ever shown.
    QStringList m_Named;
};

} // namespace tessaro::transfers
