#pragma once
// What the file-browser tests share: the box and cloud double with the client's session pointed at
// it, a stand-in main window (location, status bar, icons), a stand-in view whose selection the
// test sets, and a watcher that answers every modal dialog the code under test opens.

#include "FileActionView.h"
#include "FileActions.h"
#include "FileBrowserHost.h"
#include "GlobalConfig.h"
#include "MetaTypes.h"
#include "SMessageBox.h"
#include "StatusBar.h"
#include "ToastHost.h"
#include "TreeView.h"

#include <boxsim/BoxSim.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <deque>
#include <functional>

namespace fileskit {

struct Message {
    QString title;
    QString text;
    QStringList buttons;
};

// Answers modal dialogs: a message box is recorded and answered with the next scripted answer
// (the first button when none is scripted; -1 closes it by its title bar); any other dialog gets
// the next scripted action (none left: it is closed and counted as unexpected).
class ModalScript : public QObject
{
public:
    using Action = std::function<void(QWidget *modal)>;

    ModalScript()
    {
        connect(&m_timer, &QTimer::timeout, this, [this] { poll(); });
        m_timer.start(10);
    }

    void then(Action action) { m_actions.push_back(std::move(action)); }
    void answer(int button) { m_answers.push_back(button); }

    QList<Message> messages;
    QStringList unexpected;
    QStringList dialogsSeen;

    QStringList texts() const
    {
        QStringList all;
        for (const Message &m : messages)
            all << m.text;
        return all;
    }

private:
    void poll()
    {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible())
            return;
        for (const QPointer<QWidget> &seen : qAsConst(m_seen))
            if (seen == modal)
                return;
        m_seen.append(QPointer<QWidget>(modal));
        QPointer<QWidget> target(modal);
        QTimer::singleShot(0, modal, [this, target] {
            if (target)
                handle(target);
        });
    }

    void handle(QWidget *modal)
    {
        dialogsSeen << QString::fromLatin1(modal->metaObject()->className());
        if (auto *box = qobject_cast<SMessageBox *>(modal)) {
            QList<QLabel *> labels;
            for (QLabel *label : box->findChildren<QLabel *>())
                if (!label->text().isEmpty() && label->isVisible())
                    labels << label;
            std::sort(labels.begin(), labels.end(), [box](QLabel *a, QLabel *b) {
                return a->mapTo(box, QPoint()).y() < b->mapTo(box, QPoint()).y();
            });
            Message m{labels.value(0) ? labels.value(0)->text() : QString(),
                      labels.value(1) ? labels.value(1)->text().remove(QLatin1Char('\n')).remove(QStringLiteral("<br/>")) : QString(), {}};
            for (int i = 0; i < 3; ++i)
                if (auto *b = box->findChild<QAbstractButton *>(QString::number(i)))
                    m.buttons << b->text();
            messages << m;
            const int answer = m_answers.empty() ? 0 : m_answers.front();
            if (!m_answers.empty())
                m_answers.pop_front();
            auto *button = box->findChild<QAbstractButton *>(QString::number(answer));
            if (answer >= 0 && button)
                QTest::mouseClick(button, Qt::LeftButton);
            else if (auto *close = box->findChild<QAbstractButton *>(QStringLiteral("close")))
                QTest::mouseClick(close, Qt::LeftButton);
            else
                box->close();
            return;
        }
        if (m_actions.empty()) {
            unexpected << QString::fromLatin1(modal->metaObject()->className());
            modal->close();
            return;
        }
        Action action = std::move(m_actions.front());
        m_actions.pop_front();
        action(modal);
    }

    QTimer m_timer;
    QList<QPointer<QWidget>> m_seen;
    std::deque<Action> m_actions;
    std::deque<int> m_answers;
};

inline void click(QWidget *root, const QString &name)
{
    auto *button = root->findChild<QAbstractButton *>(name);
    QVERIFY2(button, qPrintable(QStringLiteral("no button ") + name));
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
}

// Types text through key events (CJK included).
inline void type(QWidget *edit, const QString &text)
{
    edit->setFocus();
    for (const QChar c : text) {
        const Qt::Key key = c.unicode() < 0x80 ? Qt::Key(c.toUpper().unicode()) : Qt::Key_unknown;
        QTest::sendKeyEvent(QTest::KeyAction::Click, edit, key, QString(c), Qt::NoModifier);
    }
}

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

// Points the client's session at the double's box and cloud.
inline void useSession(boxsim::BoxSim &sim, const boxsim::SimSession &session, const QString &uuid,
                       const QString &uid)
{
    QuorixPC::SessionInfo &s = g_config.sessionInfo;
    s = QuorixPC::SessionInfo();
    s.ip = QStringLiteral("127.0.0.1");
    s.port = QString::number(sim.port());
    s.token = QString::fromStdString(session.accessToken);
    s.uuid = uuid;
    s.uid = uid;
    s.device.sn = QString::fromStdString(sim.serial());
    g_config.currentUser.device.sn = s.device.sn;
}

// Before QApplication: the cloud and its CA come from the double; long waits shortened ten times.
inline void pointAtCloud(boxsim::BoxSim &sim)
{
    qputenv("TESSARO_CLOUD_HOST", QByteArray("127.0.0.1:") + QByteArray::number(sim.cloudPort()));
    qputenv("TESSARO_CA_BUNDLE", QByteArray::fromStdString(sim.caCertFile()));
    qputenv("TESSARO_TEST_WAIT_DIVISOR", "10");
}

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

} // namespace fileskit
