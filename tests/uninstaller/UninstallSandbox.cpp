/*
 * Redirects the environment of the running process into a temporary folder for the lifetime of one
 * object and puts the earlier values back at the end. In between, tests install the build with
 * cmake, plant files and ask for the program folder or the environment of an uninstaller; both of
 * these check again that the variables still point inside and fail the test otherwise. The
 * variables belong to the whole process, so of two sandboxes alive at once the later one must be
 * destroyed first.
 */
#include "UninstallSandbox.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

namespace {

// Pairs of variable and subfolder. The accessors home(), cacheHome(), configHome() and dataHome()
// spell the same subfolder names themselves, so a rename has to be made in both places.
const char *const kHomes[][2] = {
    {"HOME", "home"},
    {"XDG_CACHE_HOME", "cache"},
    {"XDG_CONFIG_HOME", "config"},
    {"XDG_DATA_HOME", "data"},
    {"XDG_STATE_HOME", "state"},
    {"XDG_RUNTIME_DIR", "runtime"},
    {"XDG_CONFIG_DIRS", "etc-xdg"},
    {"XDG_DATA_DIRS", "share"},
    {"TMPDIR", "tmp"},
};

}  // namespace

// The snapshot is taken before the body changes any variable, and the temporary folder, an earlier
// member, is created before TMPDIR is redirected.
UninstallSandbox::UninstallSandbox() : m_saved(QProcessEnvironment::systemEnvironment())
{
    // Without a folder the root stays empty and the environment unchanged;
    // environmentPointsInside() then returns false.
    if (!m_dir.isValid())
        return;
    // Links are resolved here because programFolderChecked() compares a canonical path with this
    // root; a temporary folder reached through a link would not match otherwise.
    m_root = QFileInfo(m_dir.path()).canonicalFilePath();
    for (const auto &entry : kHomes) {
        const QString path = m_root + QLatin1Char('/') + QLatin1String(entry[1]);
        QDir().mkpath(path);
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv(entry[0], QFile::encodeName(path));
    }
}

UninstallSandbox::~UninstallSandbox()
{
    for (const auto &entry : kHomes) {
        const QString name = QLatin1String(entry[0]);
        // A variable that was not set before is removed again, since an empty value is not the
        // same as an unset one.
        if (m_saved.contains(name))
            qputenv(entry[0], QFile::encodeName(m_saved.value(name)));
        else
            qunsetenv(entry[0]);
    }
}

bool UninstallSandbox::environmentPointsInside() const
{
    if (m_root.isEmpty() || m_root == QLatin1String("/"))
        return false;
    if (QDir::homePath() != home())
        return false;
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString &key : env.keys()) {
        // Looks at HOME and at XDG names that hold paths, including ones the constructor does not
        // set. XDG_SESSION_TYPE, for example, is passed over. Each entry of a colon-separated list
        // has to lie below the root.
        if (key != QLatin1String("HOME") && !(key.startsWith(QLatin1String("XDG_"))
                                              && (key.endsWith(QLatin1String("_HOME")) || key.endsWith(QLatin1String("_DIR"))
                                                  || key.endsWith(QLatin1String("_DIRS")))))
            continue;
        for (const QString &path : env.value(key).split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
            if (!QDir::cleanPath(path).startsWith(m_root + QLatin1Char('/')))
                return false;
        }
    }
    // The loop above sees only variables that are set, so a missing one has to be caught
    // separately.
    for (const auto &entry : kHomes) {
        if (!env.contains(QLatin1String(entry[0])))
            return false;
    }
    return true;
}

bool UninstallSandbox::install(const QString &prefix, QString *log) const
{
    // The trailing slash keeps a sibling such as "<root>2" from matching, and turns down the root
    // itself as a prefix.
    if (!QDir::cleanPath(prefix).startsWith(m_root + QLatin1Char('/')))
        return false;
    QProcess cmake;
    cmake.setProcessChannelMode(QProcess::MergedChannels);
    cmake.start(QStringLiteral(TESSARO_CMAKE_COMMAND),
                {QStringLiteral("--install"), QStringLiteral(TESSARO_BUILD_DIR), QStringLiteral("--prefix"), prefix});
    // After a time-out the result is false, but the log still gets the output read so far, errors
    // included as the channels are merged.
    const bool done = cmake.waitForFinished(120000);
    if (log)
        *log = QString::fromLocal8Bit(cmake.readAll());
    return done && cmake.exitStatus() == QProcess::NormalExit && cmake.exitCode() == 0;
}

QString UninstallSandbox::programFolderChecked(const QString &prefix) const
{
    if (!environmentPointsInside()) {
        QTest::qFail("refusing to start the uninstaller: HOME or an XDG folder is outside the sandbox", __FILE__,
                     __LINE__);
        return QString();
    }
    const QString folder = QDir::cleanPath(prefix + QStringLiteral("/bin"));
    // The canonical path is empty for a folder that does not exist, so a missing install is turned
    // down as well. The path returned is the unresolved one: an install reached through a link is
    // handed on under the link's name.
    if (!QFileInfo(folder).canonicalFilePath().startsWith(m_root + QLatin1Char('/'))) {
        QTest::qFail("refusing to start an uninstaller outside the sandbox", __FILE__, __LINE__);
        return QString();
    }
    return folder;
}

QProcessEnvironment UninstallSandbox::environmentChecked() const
{
    if (!environmentPointsInside()) {
        QTest::qFail("refusing to start the uninstaller: HOME or an XDG folder is outside the sandbox", __FILE__,
                     __LINE__);
        return QProcessEnvironment();
    }
    return QProcessEnvironment::systemEnvironment();
}

bool UninstallSandbox::writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

void UninstallSandbox::plantClientTraces() const
{
    const QString base = cacheHome() + QStringLiteral("/TessaroApp");
    writeFile(base + QStringLiteral("/configure.ini"), "[General]\n");
    writeFile(base + QStringLiteral("/db/bakbase.db"));
    writeFile(base + QStringLiteral("/debugs/debug.log"));
    writeFile(base + QStringLiteral("/thumbs/a/b/1.png"));
    QFile::setPermissions(base, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString autostart = configHome() + QStringLiteral("/autostart/");
    writeFile(autostart + QStringLiteral("Tessaro(客户端).desktop"), "[Desktop Entry]\n");
    writeFile(autostart + QStringLiteral("TessaroApp.desktop"), "[Desktop Entry]\n");
    writeFile(dataHome() + QStringLiteral("/applications/Tessaro(客户端).desktop"), "[Desktop Entry]\n");
}
