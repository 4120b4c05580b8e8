#pragma once
// A file that takes no write while the file system it lies on still does: the file bound
// read-only onto itself. Needs root for the mounts; ready() says whether it worked.

#include <QProcess>
#include <QString>
#include <QStringList>

class ReadOnlyFile
{
public:
    explicit ReadOnlyFile(const QString &path) : m_path(path)
    {
        m_bound = mount({QStringLiteral("--bind"), path, path});
        m_readOnly = m_bound && mount({QStringLiteral("-o"), QStringLiteral("remount,bind,ro"), path});
    }
    ~ReadOnlyFile()
    {
        if (m_bound)
            QProcess::execute(QStringLiteral("umount"), {m_path});
    }
    ReadOnlyFile(const ReadOnlyFile &) = delete;
    ReadOnlyFile &operator=(const ReadOnlyFile &) = delete;
    bool ready() const { return m_readOnly; }

private:
    static bool mount(const QStringList &arguments)
    {
        return QProcess::execute(QStringLiteral("mount"), arguments) == 0;
    }

    QString m_path;
    bool m_bound = false;
    bool m_readOnly = false;
};
