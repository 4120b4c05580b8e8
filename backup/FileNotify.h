#pragma once

#include <QLibrary>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>

#include <memory>

// Watches the folders of the five backup slots through the folder-monitor library
// (libdirsentinel.so, loaded from the program's folder) and turns its change events into three
// signals: a file appeared or changed, a folder appeared, a folder got a new name; and three more
// that say where changes go unseen: a folder the kernel's watch limit left unwatched, a tree
// whose changes were lost when the monitor's queue overflowed, and a watched folder that went
// away (unmounted, deleted, moved away).
//
// Without the library (or one of its functions) nothing is watched and no signal comes. The
// library calls back on a thread of its own; the signals are emitted there.
class FileNotify : public QObject
{
    Q_OBJECT

public:
    explicit FileNotify(const QString &libraryPath = defaultLibraryPath());
    ~FileNotify() override;

    static QString defaultLibraryPath();

    bool isLoaded() const { return m_Loaded; }
    // Stops every monitor, then starts one per slot with a folder; the handles are kept.
    void restartMonitors();
    // Stops every monitor that has a handle; the handles keep their values.
    void stopMonitors();
    // Watches one slot's folder anew (0 to 4), as restartMonitors does for every slot.
    void restartMonitor(int slot);
    QVector<int> handles() const { return m_Handles; }

signals:
    void renamedir(QString oldPath, QString newPath);
    void addfile(QString path);
    void adddir(QString path);
    // Changes in this folder and below it are not reported.
    void unwatcheddir(QString path);
    // Changes below this watched folder were lost.
    void changeslost(QString root);
    // This watched folder (a slot's, or one below it) went away; nothing in it is watched until
    // its slot's monitor starts again.
    void folderunavailable(QString path);

private:
    using SetLogPathFn = void (*)(const char *);
    using Callback = void (*)(int, const char16_t *);
    using InitComFn = void (*)(Callback);
    using StartMonitorFn = int (*)(const char *, int);
    using StopMonitorFn = void (*)(int);
    using UnInitComFn = void (*)();

    bool loadMonitorLibrary(const QString &path);
    void initMonitor();
    static void onMonitorEvent(int code, const char16_t *json);
    void handleEvent(const QString &text);
    // An entry appeared at path: adddir for a folder, addfile otherwise, both when the text may
    // also stand for another entry.
    void reportAppeared(const QString &path);
    // A folder got a new name: renamedir, unless either text may stand for another name.
    void reportRenamedFolder(const QString &oldPath, const QString &newPath);
    // Absolute, without "." or ".." parts, inside a watched folder and outside the client's own.
    bool acceptable(const QString &path) const;

    std::unique_ptr<QLibrary> m_Library;
    bool m_Loaded = false;
    SetLogPathFn m_SetLogPath = nullptr;
    InitComFn m_InitCom = nullptr;
    StartMonitorFn m_StartMonitor = nullptr;
    StopMonitorFn m_StopMonitor = nullptr;
    UnInitComFn m_UnInitCom = nullptr;
    QVector<int> m_Handles;

    mutable QMutex m_RootsMutex;
    QStringList m_Roots;  // watched folders, without a trailing "/"
    QString m_Excluded;   // the client's own base folder
};
