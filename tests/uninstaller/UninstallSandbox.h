#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

// A private world for one uninstaller run: HOME and every XDG folder point into a temporary
// folder, and the real build is installed into it with `cmake --install`. The uninstaller is
// only ever started through programFolderChecked(), which refuses when the environment does not
// point into this sandbox, so no test can reach the machine's real folders.
class UninstallSandbox
{
public:
    UninstallSandbox();
    ~UninstallSandbox();

    bool isValid() const { return m_dir.isValid(); }
    QString root() const { return m_root; }
    QString home() const { return m_root + QStringLiteral("/home"); }
    QString cacheHome() const { return m_root + QStringLiteral("/cache"); }
    QString configHome() const { return m_root + QStringLiteral("/config"); }
    QString dataHome() const { return m_root + QStringLiteral("/data"); }

    // Installs the build into prefix (inside the sandbox) and returns whether it worked.
    bool install(const QString &prefix, QString *log = nullptr) const;
    QString defaultPrefix() const { return m_root + QStringLiteral("/opt/Tessaro 客户端"); }

    // The bin folder of an install, once the environment is checked to point into the sandbox;
    // an empty string (and a failed test) otherwise.
    QString programFolderChecked(const QString &prefix) const;
    // The environment for an uninstaller started as a program, checked the same way.
    QProcessEnvironment environmentChecked() const;

    // Fills the client's traces the uninstaller removes: the cache folder with content, the
    // autostart entries and the menu entry.
    void plantClientTraces() const;
    static bool writeFile(const QString &path, const QByteArray &content = QByteArray("x"));

private:
    bool environmentPointsInside() const;

    QTemporaryDir m_dir;
    QString m_root;
    QProcessEnvironment m_saved;
};
