#include "FileNotify.h"

#include "BackupWalk.h"
#include "BakDB.h"
#include "ClientFolders.h"
#include "LookAlikePaths.h"
#include "NativeName.h"
#include "StrictJson.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>

using tessaro::transfers::NativeName;

namespace {

// The one published instance the library's callback reaches; withdrawing it waits for a
// callback that is using it.
QMutex s_InstanceMutex;
FileNotify *s_Instance = nullptr;

QString withoutTrailingSlash(QString path)
{
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

} // namespace

FileNotify::FileNotify(const QString &libraryPath) : m_Handles(5, -1)
{
    m_Excluded = QFileInfo(ClientFolders::basePath()).canonicalFilePath();
    if (!loadMonitorLibrary(libraryPath))
        qDebug() << "FileNotify loadfun failed";
    else
        initMonitor();
    QMutexLocker lock(&s_InstanceMutex);
    s_Instance = this;
}

FileNotify::~FileNotify()
{
    {
        QMutexLocker lock(&s_InstanceMutex);
        if (s_Instance == this)
            s_Instance = nullptr;
    }
    if (m_Loaded) {
        m_UnInitCom();
        m_Library->unload();
    }
}

QString FileNotify::defaultLibraryPath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/libdirsentinel.so");
}

bool FileNotify::loadMonitorLibrary(const QString &path)
{
    if (m_Library && m_Library->isLoaded())
        m_Library->unload();
    m_Loaded = false;
    m_Library = std::make_unique<QLibrary>(path);
    if (!m_Library->load())
        return false;
    m_SetLogPath = reinterpret_cast<SetLogPathFn>(m_Library->resolve("SetLogPath"));
    m_InitCom = reinterpret_cast<InitComFn>(m_Library->resolve("InitCom"));
    m_StartMonitor = reinterpret_cast<StartMonitorFn>(m_Library->resolve("StartMonitor"));
    m_StopMonitor = reinterpret_cast<StopMonitorFn>(m_Library->resolve("StopMonitor"));
    m_UnInitCom = reinterpret_cast<UnInitComFn>(m_Library->resolve("UnInitCom"));
    if (!m_SetLogPath || !m_InitCom || !m_StartMonitor || !m_StopMonitor || !m_UnInitCom) {
        m_Library->unload();
        return false;
    }
    m_Loaded = true;
    return true;
}

void FileNotify::initMonitor()
{
    // The library's log goes to the client's private debug folder.
    const QString folder = withoutTrailingSlash(ClientFolders::debugPath());
    if (ClientFolders::ensureBase())
        QDir().mkpath(folder);
    const QByteArray bytes = folder.toUtf8();
    qDebug().noquote() << "file notify bpath: " + QString::fromUtf8(bytes);
    m_SetLogPath(bytes.constData());
    m_InitCom(&FileNotify::onMonitorEvent);
}

void FileNotify::restartMonitors()
{
    if (!m_Loaded)
        return;
    for (int &handle : m_Handles) {
        if (handle >= 0)
            m_StopMonitor(handle);
        handle = -1;
    }
    QStringList roots;
    for (int i = 0; i < 5; ++i) {
        const QString folder = BakDB::instance()->getFolderPath(BakDB::slotId(i));
        if (folder.isEmpty())
            continue;
        const QString root = withoutTrailingSlash(folder);
        roots << root;
        {
            // Known before the first event of this folder can arrive.
            QMutexLocker lock(&m_RootsMutex);
            m_Roots = roots;
        }
        m_Handles[i] = m_StartMonitor(root.toUtf8().constData(), 1);
    }
    QMutexLocker lock(&m_RootsMutex);
    m_Roots = roots;
}

void FileNotify::restartMonitor(int slot)
{
    if (!m_Loaded || slot < 0 || slot >= m_Handles.size())
        return;
    if (m_Handles[slot] >= 0)
        m_StopMonitor(m_Handles[slot]);
    m_Handles[slot] = -1;
    const QString folder = BakDB::instance()->getFolderPath(BakDB::slotId(slot));
    if (folder.isEmpty())
        return;
    const QString root = withoutTrailingSlash(folder);
    {
        QMutexLocker lock(&m_RootsMutex);
        if (!m_Roots.contains(root))
            m_Roots << root;
    }
    m_Handles[slot] = m_StartMonitor(root.toUtf8().constData(), 1);
}

void FileNotify::stopMonitors()
{
    if (!m_Loaded)
        return;
    for (int handle : qAsConst(m_Handles))
        if (handle >= 0)
            m_StopMonitor(handle);
}

void FileNotify::onMonitorEvent(int code, const char16_t *json)
{
    const QString text = json ? QString::fromUtf16(json) : QString();
    qDebug().noquote() << QStringLiteral("ssg :%1,msg:%2").arg(code).arg(text);
    QMutexLocker lock(&s_InstanceMutex);
    if (s_Instance)
        s_Instance->handleEvent(text);
}

bool FileNotify::acceptable(const QString &path) const
{
    if (!path.startsWith(QLatin1Char('/')))
        return false;
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &part : parts)
        if (part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
    if (!m_Excluded.isEmpty()
        && (path == m_Excluded || path.startsWith(m_Excluded + QLatin1Char('/'))))
        return false;
    QMutexLocker lock(&m_RootsMutex);
    for (const QString &root : m_Roots)
        if (path == root || path.startsWith(root == QLatin1String("/") ? root : root + QLatin1Char('/')))
            return true;
    return false;
}

void FileNotify::reportAppeared(const QString &path)
{
    // The text opens the entry whose bytes it is; another that reads the same (a name that is
    // not UTF-8) is the incremental pass's to find, from the path as a file's.
    const bool folder = QFileInfo(path).isDir();
    if (folder)
        emit adddir(path);
    if (!folder || NativeName::mayStandForAnother(path))
        emit addfile(path);
}

void FileNotify::reportRenamedFolder(const QString &oldPath, const QString &newPath)
{
    if (!LookAlikePaths::mayHideOthers(oldPath) && !LookAlikePaths::mayHideOthers(newPath)) {
        emit renamedir(oldPath, newPath);
        return;
    }
    // A text that may stand for a name other than its own bytes names, on the box, the folder of
    // the name it reads as: the box folder is not renamed, the folder is taken as a new one
    // instead. A listing by text leaves out the names below it that are not their own bytes:
    // those are handed on one by one, for the incremental pass to find them by their bytes.
    reportAppeared(newPath);
    if (!QFileInfo(newPath).isDir())
        return;
    BackupWalk walk(newPath, m_Excluded);
    BackupWalk::Entry entry;
    while (walk.next(entry))
        if (entry.kind == BackupWalk::Kind::File && !entry.faithful)
            emit addfile(entry.folderPath + QLatin1Char('/') + entry.name);
}

void FileNotify::handleEvent(const QString &text)
{
    // The text is parsed as it came: a backslash is a name character here, not a separator.
    const QJsonDocument document = StrictJson::parse(text.toUtf8());
    if (!document.isObject())
        return;
    const QJsonObject event = document.object();
    const int type = event.value(QStringLiteral("Type")).toInt();
    const QString path = withoutTrailingSlash(event.value(QStringLiteral("PathFileName")).toString());
    const QString newPath = withoutTrailingSlash(event.value(QStringLiteral("NewPathFileName")).toString());
    const QString oldPath = withoutTrailingSlash(event.value(QStringLiteral("OldPathFileName")).toString());

    switch (type) {
    case 0:
        if (!acceptable(path))
            break;
        reportAppeared(path);
        return;
    case 2:
        if (!acceptable(newPath))
            break;
        if (QFileInfo(newPath).isDir()) {
            if (!acceptable(oldPath))
                break;
            reportRenamedFolder(oldPath, newPath);
        } else {
            emit addfile(newPath);
        }
        return;
    case 3:
        if (!acceptable(path))
            break;
        if (!QFileInfo(path).isDir() || NativeName::mayStandForAnother(path))
            emit addfile(path);
        return;
    case 4:
        if (!acceptable(path))
            break;
        emit unwatcheddir(path);
        return;
    case 5:
        if (!acceptable(path))
            break;
        emit changeslost(path);
        return;
    case 6:
        if (!acceptable(path))
            break;
        emit folderunavailable(path);
        return;
    default:
        return;
    }
    qDebug().noquote() << "FileNotify drops an event outside the backup folders: " + text;
}
