#pragma once
// What the file-browser tests share: the box and cloud double with the client's session pointed at
// it, a stand-in main window (location, status bar, icons) and a stand-in view whose selection the
// test sets; the dialog watcher comes from the tests' support folder.

#include "../support/ModalScript.h"
#include "FileActionView.h"
#include "FileActions.h"
#include "FileBrowserHost.h"
#include "GlobalConfig.h"
#include "MetaTypes.h"
#include "StatusBar.h"
#include "ToastHost.h"
#include "TransfDB.h"
#include "TreeView.h"
#include "UpDirErrorDB.h"

#include <boxsim/BoxSim.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QDir>
#include <QFile>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <functional>


namespace fileskit {

using testkit::click;
using testkit::Message;
using testkit::ModalScript;
using testkit::pointAtCloud;
using testkit::type;

// The main window as the browser sees it.
class TestHost : public QWidget, public FileBrowserHost, public ToastHost
{
public:
    TestHost()
    {
        resize(800, 600);
        // The main window's look: its style sheet over the dark file area.
        setObjectName(QStringLiteral("host"));
        setAttribute(Qt::WA_StyledBackground);
        QFile sheet(QStringLiteral(":/qss/Qss/QuorixPC.qss"));
        if (sheet.open(QIODevice::ReadOnly))
            setStyleSheet(QString::fromUtf8(sheet.readAll()) + QStringLiteral("QWidget#host{background:#272629;}"));
        auto *layout = new QVBoxLayout(this);
        layout->addStretch();
        statusBar = new StatusBar(this);
        layout->addWidget(statusBar);
    }
    QString browserPath() const override { return currentPath; }
    QString browserRoot() const override { return currentRoot; }
    int browserFileType() const override { return fileType; }
    int browserWorkStation() const override { return workStation; }
    StatusBar *browserStatusBar() const override { return statusBar; }
    QString browserClientUuid() const override { return QStringLiteral("all"); }
    QString browserClientType() const override { return QStringLiteral("win"); }
    QList<int> browserDetailSelectedRows() const override { return treeView ? treeView->selectedRows() : QList<int>(); }
    QString browserIconViewIcon(const QString &) const override { return QStringLiteral(":/iconview/IconView/file.png"); }
    QString browserListViewIcon(const QString &) const override { return QStringLiteral(":/listview/ListView/file.png"); }
    TransfControlThread *browserTransferController() const override { return nullptr; }
    void browserTokenTimeOut() override {}
    void browserRefreshPCClients() override {}
    QString browserClientName() const override { return clientName; }
    QWidget *browserWindow() const override { return const_cast<TestHost *>(this); }
    QWidget *browserFileArea() const override { return const_cast<TestHost *>(this); }
    int browserPageIndex() const override { return g_config.showMode; }
    void browserSwitchPathEditor() override { ++pathEditorSwitches; }
    void browserSetClipboardFiles(const QuorixPC::FileInfoList &files, bool cut) override
    {
        clipboard = files;
        clipboardCut = cut;
    }
    void browserGetFileNull(NullFileType) override {}
    QWidget *toastArea() const override { return const_cast<TestHost *>(this); }

    int workStation = 3;
    int fileType = 7;
    TreeView *treeView = nullptr;
    QString currentPath;
    QString currentRoot = QStringLiteral("backup/");
    QString clientName = QStringLiteral("my-pc");
    int pathEditorSwitches = 0;
    QuorixPC::FileInfoList clipboard;
    bool clipboardCut = false;
    StatusBar *statusBar = nullptr;
};

// A view whose selection the test sets; it records what the actions ask of it.
class TestView : public QWidget, public FileActionView
{
public:
    explicit TestView(TestHost *host) : actions(new FileActions(this, this, host, host, s_gateBusy, host)) {}

    QuorixPC::FileInfoList actionSelection() const override { return selection; }
    void refreshView() override { ++refreshes; }
    void enterFolder(const QString &path, const QString &, int) override { entered << path; }
    void openFile(const QVariant &info) override { opened << info.value<QuorixPC::FileInfo>().path; }

    FileActions *actions;
    QuorixPC::FileInfoList selection;
    int refreshes = 0;
    QStringList entered;
    QStringList opened;
    static bool s_gateBusy;
};
inline bool TestView::s_gateBusy = false;

inline QuorixPC::FileInfo item(const QString &path, bool dir = false, double size = 0)
{
    QuorixPC::FileInfo info;
    info.path = path;
    QString trimmed = path;
    while (trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    info.name = trimmed.mid(trimmed.lastIndexOf(QLatin1Char('/')) + 1);
    info.clientPath = path;
    info.dir = dir;
    info.size = size;
    info.displayTime = 1700000000;
    return info;
}

using testkit::useSession;

// The transfer queue's stores of the box `key` in `folder`, as the client opens them at sign-in;
// false when one did not open.
inline bool openTransferStores(const QString &folder, const QString &key)
{
    return TransfDB::instance()->initTable(key, "708394", folder + "/base.db", "transfer" + key)
           && UpDirErrorDB::instance()->initTable(key, "708394", folder + "/upbase.db", "uptransfer" + key);
}

// Where the action and download tests start: alice signed in on the computer they are given with the
// client's session on her, a stand-in main window shown with a view on it (the window owns the view;
// it stays for the whole run), and the transfer queue's stores in a folder of their own.
class SignedInDesk
{
public:
    // False when a store did not open.
    bool open(boxsim::BoxSim &sim, const QString &uuid, const QString &storeKey)
    {
        user = sim.addUser("alice", "pw", "Alice", true);
        const boxsim::SimSession session = sim.signIn("alice", uuid.toStdString());
        useSession(sim, session, uuid, QString::fromStdString(user.uid));
        host = new TestHost;
        host->show();
        view = new TestView(host);
        return openTransferStores(stores.path(), storeKey);
    }

    // Before each test: no faults or requests left at the box, scale 1, the window in `folder` of
    // the box's workstation with nothing selected.
    void reset(boxsim::BoxSim &sim, const QString &folder)
    {
        sim.clearFaults();
        sim.clearRequests();
        g_config.dpiScale = 1.0;
        host->workStation = 3;
        host->currentPath = folder;
        view->selection.clear();
    }

    boxsim::SimUser user;
    TestHost *host = nullptr;
    TestView *view = nullptr;
    QTemporaryDir stores;
};

inline std::vector<boxsim::RequestRecord> requestsTo(boxsim::BoxSim &sim, const std::string &route)
{
    std::vector<boxsim::RequestRecord> found;
    for (const boxsim::RequestRecord &r : sim.requests())
        if (r.route == route)
            found.push_back(r);
    return found;
}

inline QString screenshotPath(const QString &name)
{
    QDir().mkpath(QStringLiteral(FILES_SCREENSHOT_DIR));
    return QStringLiteral(FILES_SCREENSHOT_DIR "/") + name;
}

// Every browser test's main(): the box and cloud double up, the client's cloud pointed at it, the
// window font the style sheet names mapped to one this machine has, then the test's slots.
// `afterRun` runs while the application still exists (e.g. to stop worker threads).
template <class Test>
int runWithBoxDouble(int argc, char **argv, boxsim::BoxSim *&simSlot,
                     const std::function<void()> &afterRun = {})
{
    boxsim::BoxSim sim;
    if (!sim.start())
        qFatal("the box double did not start");
    simSlot = &sim;
    pointAtCloud(sim);
    QApplication app(argc, argv);
    QFont::insertSubstitution(QStringLiteral("微软雅黑"), QStringLiteral("WenQuanYi Micro Hei"));
    int result = 0;
    {
        Test test;
        result = QTest::qExec(&test, argc, argv);
    }
    if (afterRun)
        afterRun();
    simSlot = nullptr;
    return result;
}

} // namespace fileskit
