// Where the client's messages stand, under real window managers (openbox, and twm as installed) on
// a private X server, at scale 1 and 2, signed in against the box, cloud and tunnel doubles. What
// is measured is what the server shows, not what Qt believes:
//
// - a box a dialog raises is centred on that dialog (a table of the dialogs and their boxes);
// - the notice of a settings save that fails on a full disk while the options dialog is open
//   stands above that dialog, and its button answers a click of the pointer;
// - the notice of record stores that take no write, raised as the session starts and before the
//   main window is shown, stands above the main window once it is shown, and its button answers;
// - the icon view's rename editor hides the whole name it edits (the pixels of the old name).
//
// Screenshots of every case are kept in the build tree (screenshots/message-placement/).
#include "../faults/SmallDisk.h"
#include "AboutDialog.h"
#include "BakDB.h"
#include "BoxSessionSteps.h"
#include "ClientFolders.h"
#include "FileModel.h"
#include "FileView.h"
#include "GlobalConfig.h"
#include "MainWidget.h"
#include "MainWindowSteps.h"
#include "ModalScript.h"
#include "OptionSettingDialog.h"
#include "ReadOnlyFile.h"
#include "SMessageBox.h"
#include "SafeBoxPasswordSet.h"
#include "SafeBoxPasswordVerify.h"
#include "SigninPeersMain.h"
#include "StoreNotices.h"
#include "TransfDB.h"
#include "UpDirErrorDB.h"
#include "WebSocketClient.h"
#include "WindowManagerKit.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScreen>
#include <QtTest>

#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

using testkit::ModalScript;

namespace {

SigninPeers *g_peers = nullptr;
const char kClient[] = "placement-client";
const char kFolder[] = "share/放置/";
// A name of one line and one that the editor wraps.
const char *const kFileNames[] = {"周报.txt", "一个相当长的文件名用来看编辑框.txt"};
constexpr int kCentredWithin = 3;

QString shotPath(const QString &name)
{
    const QString folder = QStringLiteral(SHELL_SCREENSHOT_DIR "/message-placement");
    QDir().mkpath(folder);
    return folder + QLatin1Char('/') + QString(name).replace(QLatin1Char(' '), QLatin1Char('-')) + QStringLiteral(".png");
}

QString scaleSuffix()
{
    return g_config.dpiScale > 1 ? QStringLiteral("@2x") : QString();
}

xcb_window_t idOf(QWidget *w)
{
    return xcb_window_t(w->winId());
}

// The window's body as the server places it, in the root's coordinates.
QRect onScreen(const wmkit::XProbe &x, QWidget *w)
{
    return QRect(x.toRoot(idOf(w), QPoint(0, 0)), x.size(idOf(w)));
}

QString rectText(const QRect &r)
{
    return QStringLiteral("%1x%2%3%4%5%6")
        .arg(r.width())
        .arg(r.height())
        .arg(r.x() >= 0 ? QStringLiteral("+") : QString())
        .arg(r.x())
        .arg(r.y() >= 0 ? QStringLiteral("+") : QString())
        .arg(r.y());
}

// Shown by the server and no longer moved by the window manager: two looks 50 ms apart agree.
bool settled(const wmkit::XProbe &x, QWidget *w)
{
    if (!w->isVisible() || !x.viewable(idOf(w)))
        return false;
    const QRect first = onScreen(x, w);
    QTest::qWait(50);
    return x.viewable(idOf(w)) && onScreen(x, w) == first;
}

// The visible message box whose text holds the words, if any.
SMessageBox *boxSaying(const QString &words)
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        auto *box = qobject_cast<SMessageBox *>(w);
        if (!box || !box->isVisible())
            continue;
        for (QLabel *label : box->findChildren<QLabel *>())
            if (label->text().remove(QStringLiteral("<br/>")).remove(QLatin1Char('\n')).contains(words))
                return box;
    }
    return nullptr;
}

// A click of the pointer through the server on the centre of the widget.
void clickThroughServer(const wmkit::XProbe &x, const wmkit::XProbe &mouse, QWidget *target)
{
    QWidget *window = target->window();
    const QPoint at = x.toRoot(idOf(window), target->mapTo(window, target->rect().center()));
    mouse.pointerTo(at);
    mouse.press(1);
    mouse.release(1);
}

// A dialog of the client and one box it raises: how to make the dialog over the main window, and
// what the user does in it that brings the box up (done on a later turn of the loop, as a click
// is, so that the box's own loop runs under the test's).
struct DialogBox {
    const char *name;
    std::function<QDialog *(MainWidget *)> make;
    std::function<void(QDialog *)> raise;
    const char *words;  // words of the box's text
    bool offline = false;
};

void clickLater(QDialog *dialog, const char *button)
{
    auto *b = dialog->findChild<QAbstractButton *>(QString::fromLatin1(button));
    QVERIFY2(b, button);
    QMetaObject::invokeMethod(b, "click", Qt::QueuedConnection);
}

void setText(QDialog *dialog, const char *edit, const QString &text)
{
    auto *e = dialog->findChild<QLineEdit *>(QString::fromLatin1(edit));
    QVERIFY2(e, edit);
    e->setText(text);
}

const std::vector<DialogBox> &dialogBoxes()
{
    static const std::vector<DialogBox> table = {
        {"选项, 修改 with the name unchanged",
         [](MainWidget *w) -> QDialog * { return new OptionSettingDialog(w); },
         [](QDialog *d) {
             auto *options = static_cast<OptionSettingDialog *>(d);
             QVERIFY(QTest::qWaitFor([options] { return !options->confirmedName().isEmpty(); }, 15000));
             clickLater(d, "modifyButton");
         },
         "设置设备名称成功"},
        {"选项, 修改 with a name too short",
         [](MainWidget *w) -> QDialog * { return new OptionSettingDialog(w); },
         [](QDialog *d) {
             auto *options = static_cast<OptionSettingDialog *>(d);
             QVERIFY(QTest::qWaitFor([options] { return !options->confirmedName().isEmpty(); }, 15000));
             setText(d, "nameEdit", QStringLiteral("ab"));
             clickLater(d, "modifyButton");
         },
         "请输入3-20位的字符"},
        {"关于, 检测更新 offline",
         [](MainWidget *w) -> QDialog * { return new AboutDialog(w); },
         [](QDialog *d) { clickLater(d, "checkButton"); }, "网络未连接", true},
        {"保险箱密码设置, two different PINs",
         [](MainWidget *w) -> QDialog * { return new SafeBoxPasswordSet(w, 1, QString(), QString(), QString()); },
         [](QDialog *d) {
             setText(d, "pinEdit", QStringLiteral("abc123"));
             setText(d, "confirmEdit", QStringLiteral("abc124"));
             clickLater(d, "okButton");
         },
         "两次输入密码不一致"},
        {"保险箱密码验证, no PIN",
         [](MainWidget *w) -> QDialog * { return new SafeBoxPasswordVerify(w, QStringLiteral("salt")); },
         [](QDialog *d) { clickLater(d, "okButton"); }, "请输入6-20位"},
    };
    return table;
}

} // namespace

class MessagePlacementTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void boxesCentredOnTheirDialog_data();
    void boxesCentredOnTheirDialog();
    void settingsNoticeOverOptions_data();
    void settingsNoticeOverOptions();
    void storesNoticeOverMainWindow_data();
    void storesNoticeOverMainWindow();
    void renameEditorHidesTheName_data();
    void renameEditorHidesTheName();

private:
    // Starts the window manager and a main window under it at the scale; false when the row was
    // skipped or failed.
    bool setUp(const QString &windowManager, double scale);
    // setUp, then a session and the window shown as the window manager shows a normal window.
    bool showSignedIn(const wmkit::XProbe &x, const QString &windowManager, double scale);
    bool shoot(const QString &name) const;
    // F2 on the file in the icon view: how much of its old name shows beside the editor.
    QString renameOutcome(FileView *view, FileModel *model, const QString &fileName);

    std::unique_ptr<wmkit::WindowManager> m_wm;
    std::unique_ptr<wmkit::HandPlacementWatch> m_watch;
    std::unique_ptr<MainWidget> m_window;
    std::unique_ptr<SmallDisk> m_disk;
    std::vector<std::unique_ptr<ReadOnlyFile>> m_readOnly;
};

// A row for each window manager at scale 1 and 2.
static void addWindowManagerAndScaleRows()
{
    wmkit::addWindowManagerAndScaleRows({"openbox", "stock twm"});
}

void MessagePlacementTest::initTestCase()
{
    g_peers->box().addUser("alice", "pw", "Alice", true);
    for (const char *name : kFileNames)
        g_peers->box().putFile(std::string(kFolder) + name, std::string(4096, 'p'));
    QGuiApplication::setQuitOnLastWindowClosed(false);
    // The client's folder (its settings among its files) on a small disk of its own, which a case
    // fills.
    m_disk = std::make_unique<SmallDisk>(ClientFolders::basePath(), 64 * 1024 * 1024);
}

void MessagePlacementTest::cleanup()
{
    m_window.reset();
    if (m_watch)
        m_watch->stop();
    m_watch.reset();
    m_wm.reset();
    TransfDB::instance()->closeDb();
    BakDB::instance()->closeDb();
    UpDirErrorDB::instance()->closeDb();
    m_readOnly.clear();
    if (m_disk && m_disk->available())
        m_disk->clear();
    StoreNotices::instance()->reset();
    g_config.dpiScale = 1.0;
}

bool MessagePlacementTest::setUp(const QString &windowManager, double scale)
{
    if (!wmkit::startForRow(m_wm, windowManager))
        return false;
    // Stock twm would hold the server for a hand placement: the row then fails, it does not hang.
    m_watch = std::make_unique<wmkit::HandPlacementWatch>(m_wm->processId(), std::chrono::seconds(240));
    m_window = startSignedOutMainWindow();
    // The program titles its windows before their first show, which makes the native windows.
    m_window->winId();
    if (scale != 1.0)
        m_window->OnLogicalDotsPerInchChanged(96 * scale);
    return true;
}

bool MessagePlacementTest::showSignedIn(const wmkit::XProbe &x, const QString &windowManager, double scale)
{
    if (!setUp(windowManager, scale))
        return false;
    const QString failed = takeBoxSession(*g_peers, "alice", kClient);
    if (!failed.isEmpty()) {
        QTest::qFail(qPrintable(failed), __FILE__, __LINE__);
        return false;
    }
    MainWidget *w = m_window.get();
    w->showWidgetFromLogin();
    if (!QTest::qWaitFor([&] { return settled(x, w); }, 20000)) {
        QTest::qFail("the main window was not shown", __FILE__, __LINE__);
        return false;
    }
    if (!QTest::qWaitFor([&] { return w->getWebSocketClient()->state() == int(WebSocketClient::Connected); }, 15000)) {
        QTest::qFail("the event channel did not connect", __FILE__, __LINE__);
        return false;
    }
    return true;
}

bool MessagePlacementTest::shoot(const QString &name) const
{
    return m_window->screen()->grabWindow(0).save(shotPath(name + scaleSuffix()));
}

void MessagePlacementTest::boxesCentredOnTheirDialog_data()
{
    addWindowManagerAndScaleRows();
}

// Each dialog of the table, opened modally over the main window as the client opens it, and the
// box it raises: the box's centre on the screen is the dialog's centre, within a few pixels.
void MessagePlacementTest::boxesCentredOnTheirDialog()
{
    QFETCH(QString, wm);
    QFETCH(double, scale);
    wmkit::XProbe x;
    if (!showSignedIn(x, wm, scale))
        return;
    MainWidget *w = m_window.get();
    QStringList failures;
    for (const DialogBox &row : dialogBoxes()) {
        if (row.offline)
            w->OnNetWorkStatusChanged(false);
        std::unique_ptr<QDialog> dialog(row.make(w));
        ModalScript script;
        QRect dialogRect;
        QRect boxRect;
        QString seenText;
        script.then([&row, &x](QWidget *modal) {
            QVERIFY(QTest::qWaitFor([&] { return settled(x, modal); }, 10000));
            row.raise(static_cast<QDialog *>(modal));
        });
        QDialog *d = dialog.get();
        script.onMessage = [&](SMessageBox *box) {
            (void)QTest::qWaitFor([&] { return settled(x, box); }, 10000);
            dialogRect = onScreen(x, d);
            boxRect = onScreen(x, box);
            shoot(QStringLiteral("%1-%2").arg(wm, QString::fromUtf8(row.name).section(QLatin1Char(','), 0, 0)
                                                     + QString::number(&row - dialogBoxes().data())));
            // The box is answered next; then the dialog is done with.
            QTimer::singleShot(0, d, [d] { d->close(); });
        };
        // A dialog whose box never came is not left waiting.
        QTimer::singleShot(60000, d, [d] { d->close(); });
        d->exec();
        if (row.offline)
            w->OnNetWorkStatusChanged(true);
        const QString texts = script.texts().join(QStringLiteral(" | "));
        const QPoint off = boxRect.center() - dialogRect.center();
        const QString line = QStringLiteral("%1, scale %2, %3: dialog %4, box %5, box centre off by %6,%7 (%8)")
                                 .arg(wm)
                                 .arg(scale)
                                 .arg(QString::fromUtf8(row.name), rectText(dialogRect), rectText(boxRect))
                                 .arg(off.x())
                                 .arg(off.y())
                                 .arg(texts);
        std::fprintf(stderr, "%s\n", qPrintable(line));
        if (script.messages.size() != 1 || !texts.contains(QString::fromUtf8(row.words)) || boxRect.isEmpty())
            failures << line + QStringLiteral(": not the one box expected");
        else if (qAbs(off.x()) > kCentredWithin || qAbs(off.y()) > kCentredWithin)
            failures << line;
        if (QTest::currentTestFailed())
            return;
    }
    QVERIFY2(failures.isEmpty(), qPrintable(failures.join(QStringLiteral("\n"))));
}

void MessagePlacementTest::settingsNoticeOverOptions_data()
{
    addWindowManagerAndScaleRows();
}

// 选项 open over the main window, the disk of the settings full, a box ticked: the notice stands
// above 选项 (and so above the main window), and a click of the pointer on its 确认 closes it.
void MessagePlacementTest::settingsNoticeOverOptions()
{
    QFETCH(QString, wm);
    QFETCH(double, scale);
    if (!m_disk->available())
        QSKIP("needs root to mount a small disk of its own for the settings");
    wmkit::XProbe x;
    wmkit::XProbe mouse;
    if (!showSignedIn(x, wm, scale))
        return;
    MainWidget *w = m_window.get();
    OptionSettingDialog options(w);
    QString outcome;
    QTimer::singleShot(0, &options, [&] {
        const auto done = [&](const QString &what) {
            outcome = what;
            options.close();
        };
        if (!QTest::qWaitFor([&] { return settled(x, &options); }, 10000))
            return done(QStringLiteral("选项 was not shown"));
        if (!m_disk->fill(0))
            return done(QStringLiteral("the disk could not be filled"));
        auto *tray = options.findChild<QCheckBox *>(QStringLiteral("trayBox"));
        auto *quit = options.findChild<QCheckBox *>(QStringLiteral("quitBox"));
        (tray->isChecked() ? quit : tray)->click();
        const QString words = QStringLiteral("设置无法保存");
        SMessageBox *notice = nullptr;
        if (!QTest::qWaitFor([&] { return (notice = boxSaying(words)) && settled(x, notice); }, 10000))
            return done(QStringLiteral("no notice was shown"));
        QPointer<SMessageBox> shown(notice);
        // The window manager has had its say once the notice is shown; it may still restack.
        (void)QTest::qWaitFor([&] { return x.stackingIndex(idOf(notice)) > x.stackingIndex(idOf(&options)); }, 2000);
        // The user clicks 选项's title band beside the notice, as one does with a window that
        // seems to answer nothing: the notice stays in front. (A window manager that raises on a
        // click does so at once; a second is long enough to see it.)
        mouse.pointerTo(x.toRoot(idOf(&options), QPoint(options.width() / 4, 10)));
        mouse.press(1);
        mouse.release(1);
        (void)QTest::qWaitFor([&] { return x.stackingIndex(idOf(notice)) < x.stackingIndex(idOf(&options)); }, 1000);
        const int noticeAt = x.stackingIndex(idOf(notice));
        const int optionsAt = x.stackingIndex(idOf(&options));
        const int mainAt = x.stackingIndex(idOf(w));
        const QRect noticeRect = onScreen(x, notice);
        shoot(wm + QStringLiteral("-settings-notice"));
        auto *confirm = notice->findChild<QAbstractButton *>(QStringLiteral("0"));
        clickThroughServer(x, mouse, confirm);
        const bool answered = QTest::qWaitFor([&] { return !shown || !shown->isVisible(); }, 5000);
        if (shown && shown->isVisible())
            shown->close();
        done(QStringLiteral("stacking (bottom first) main %1, 选项 %2, notice %3; the notice %4 is %5 选项; "
                            "its 确认 %6")
                 .arg(mainAt)
                 .arg(optionsAt)
                 .arg(noticeAt)
                 .arg(rectText(noticeRect))
                 .arg(noticeAt > optionsAt ? QStringLiteral("above") : QStringLiteral("under"))
                 .arg(answered ? QStringLiteral("answered the click") : QStringLiteral("did not answer the click")));
    });
    QTimer::singleShot(60000, &options, [&] { options.close(); });
    options.exec();
    m_disk->clear();
    std::fprintf(stderr, "%s, scale %g: %s\n", qPrintable(wm), scale, qPrintable(outcome));
    QVERIFY2(outcome.contains(QStringLiteral("above 选项")) && outcome.contains(QStringLiteral("answered the click")),
             qPrintable(outcome));
}

void MessagePlacementTest::storesNoticeOverMainWindow_data()
{
    addWindowManagerAndScaleRows();
}

// The record stores of the session take no write (bound read-only): their notice, raised as the
// session opens them before the main window is shown, stands above the main window, and a click
// of the pointer on its 确认 closes it.
void MessagePlacementTest::storesNoticeOverMainWindow()
{
    QFETCH(QString, wm);
    QFETCH(double, scale);
    if (::geteuid() != 0)
        QSKIP("needs root to bind the store files read-only");
    wmkit::XProbe x;
    wmkit::XProbe mouse;
    if (!setUp(wm, scale))
        return;
    const QString failed = takeBoxSession(*g_peers, "alice", kClient);
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    // The stores as an earlier session left them, then made unwritable.
    const QString uid = g_config.sessionInfo.uid;
    const QString serial = g_config.sessionInfo.device.sn;
    QVERIFY(TransfDB::instance()->openForSession(uid, serial));
    QVERIFY(BakDB::instance()->openForSession(uid, serial));
    QVERIFY(UpDirErrorDB::instance()->openForSession(uid, serial));
    TransfDB::instance()->closeDb();
    BakDB::instance()->closeDb();
    UpDirErrorDB::instance()->closeDb();
    const QStringList files = QDir(ClientFolders::dbPath()).entryList({QStringLiteral("*.db")}, QDir::Files);
    QVERIFY(!files.isEmpty());
    for (const QString &file : files) {
        m_readOnly.push_back(std::make_unique<ReadOnlyFile>(QDir(ClientFolders::dbPath()).filePath(file)));
        QVERIFY2(m_readOnly.back()->ready(), qPrintable(file));
    }
    StoreNotices::instance()->reset();

    MainWidget *w = m_window.get();
    w->showWidgetFromLogin();
    const QString words = QStringLiteral("记录将不会被保存");
    SMessageBox *notice = nullptr;
    QVERIFY2(QTest::qWaitFor([&] { return settled(x, w) && (notice = boxSaying(words)) && settled(x, notice); }, 20000),
             "the main window and the notice were not both shown");
    QPointer<SMessageBox> shown(notice);
    (void)QTest::qWaitFor([&] { return x.stackingIndex(idOf(notice)) > x.stackingIndex(idOf(w)); }, 2000);
    const int noticeAt = x.stackingIndex(idOf(notice));
    const int mainAt = x.stackingIndex(idOf(w));
    const QRect noticeRect = onScreen(x, notice);
    QVERIFY(shoot(wm + QStringLiteral("-stores-notice")));
    auto *confirm = notice->findChild<QAbstractButton *>(QStringLiteral("0"));
    clickThroughServer(x, mouse, confirm);
    const bool answered = QTest::qWaitFor([&] { return !shown || !shown->isVisible(); }, 5000);
    const QString outcome = QStringLiteral("stacking (bottom first) main %1 %2, notice %3 %4; the notice is %5 the main "
                                           "window; its 确认 %6")
                                .arg(mainAt)
                                .arg(rectText(onScreen(x, w)))
                                .arg(noticeAt)
                                .arg(rectText(noticeRect))
                                .arg(noticeAt > mainAt ? QStringLiteral("above") : QStringLiteral("under"))
                                .arg(answered ? QStringLiteral("answered the click") : QStringLiteral("did not answer the click"));
    if (shown && shown->isVisible())
        shown->close();
    std::fprintf(stderr, "%s, scale %g: %s\n", qPrintable(wm), scale, qPrintable(outcome));
    QVERIFY2(noticeAt > mainAt && answered, qPrintable(outcome));
}

void MessagePlacementTest::renameEditorHidesTheName_data()
{
    QTest::addColumn<double>("scale");
    QTest::newRow("scale 1") << 1.0;
    QTest::newRow("scale 2") << 2.0;
}

// F2 on a file in the icon view, a name of one line and one the editor wraps: the editor lies over
// the file's name, so that no pixel of the old name (as the view drew it before) shows beside it.
void MessagePlacementTest::renameEditorHidesTheName()
{
    QFETCH(double, scale);
    wmkit::XProbe x;
    if (!showSignedIn(x, QStringLiteral("openbox"), scale))
        return;
    MainWidget *w = m_window.get();
    w->onShowIcon();
    w->handlePathChanged(QString::fromUtf8(kFolder), QString::fromUtf8(kFolder), ShareStation, ReasonJump);
    FileModel *model = w->getFileModel();
    FileView *view = w->getFileView();
    QStringList failures;
    for (const char *name : kFileNames) {
        const QString outcome = renameOutcome(view, model, QString::fromUtf8(name));
        std::fprintf(stderr, "scale %g, %s: %s\n", scale, name, qPrintable(outcome));
        if (!outcome.contains(QStringLiteral(": 0 of")))
            failures << QString::fromUtf8(name) + QStringLiteral(": ") + outcome;
    }
    QVERIFY2(failures.isEmpty(), qPrintable(failures.join(QStringLiteral("; "))));
}

QString MessagePlacementTest::renameOutcome(FileView *view, FileModel *model, const QString &fileName)
{
    int row = -1;
    const bool listed = QTest::qWaitFor(
        [&] {
            const QuorixPC::FileInfoList files = model->files();
            for (int i = 0; i < files.size(); ++i)
                if (files.at(i).name == fileName)
                    row = i;
            return row >= 0 && !view->isRefreshing();
        },
        20000);
    if (!listed)
        return QStringLiteral("the file was not listed");
    model->clearSelection();
    model->selectRow(row);
    const QModelIndex index = model->index(row, 0);
    if (!QTest::qWaitFor([&] { return !view->visualRect(index).isEmpty() && view->indexAt(view->visualRect(index).center()) == index; }))
        return QStringLiteral("the file had no place in the view");
    const QRect item = view->visualRect(index);
    view->viewport()->repaint();
    const QImage before = view->viewport()->grab().toImage();

    // The name as drawn: the pixels of the item's lower rows that differ from the item's fill,
    // from its bottom up to the first empty row (the gap under the icon). The frame's line and
    // its rounded corners are left out.
    const QRect inner = item.adjusted(3, 3, -3, -3);
    const QRgb fill = before.pixel(inner.left(), inner.bottom());
    const auto differs = [](QRgb a, QRgb b) {
        return qAbs(qRed(a) - qRed(b)) + qAbs(qGreen(a) - qGreen(b)) + qAbs(qBlue(a) - qBlue(b)) > 24;
    };
    QVector<QPoint> namePixels;
    bool inText = false;
    for (int y = inner.bottom(); y >= inner.top(); --y) {
        bool any = false;
        for (int xx = inner.left(); xx <= inner.right(); ++xx) {
            if (differs(before.pixel(xx, y), fill)) {
                any = true;
                namePixels << QPoint(xx, y);
            }
        }
        if (any)
            inText = true;
        else if (inText)
            break;
    }
    if (namePixels.isEmpty())
        return QStringLiteral("no name drawn under the icon");
    QRect nameBox;
    for (const QPoint &p : namePixels)
        nameBox |= QRect(p, QSize(1, 1));

    const QString shot = QStringLiteral("rename-%1").arg(row);
    QString outcome;
    QTimer::singleShot(0, view, [&] {
        QPlainTextEdit *editor = view->nameEditor();
        if (!QTest::qWaitFor([&] { return editor->isVisible(); }, 10000)) {
            outcome = QStringLiteral("the editor did not show");
            return;
        }
        QCoreApplication::sendPostedEvents();
        view->viewport()->repaint();
        editor->repaint();
        const QImage during = view->grab().toImage();
        // The editor is a child of the view, the items are drawn in its viewport.
        const QPoint viewportAt = view->viewport()->mapTo(view, QPoint(0, 0));
        const QRect editorRect = editor->geometry().translated(-viewportAt);
        int showing = 0;
        for (const QPoint &p : namePixels)
            if (!editorRect.contains(p) && during.pixel(p + viewportAt) == before.pixel(p))
                ++showing;
        const QRect around = item.united(editorRect).adjusted(-6, -6, 6, 6);
        during.copy(around.translated(viewportAt)).save(shotPath(shot + QStringLiteral("-editor") + scaleSuffix()));
        before.copy(around).save(shotPath(shot + QStringLiteral("-before") + scaleSuffix()));
        outcome = QStringLiteral("name drawn in %1 (item %2), editor %3: %4 of %5 pixels of the old name still show")
                      .arg(rectText(nameBox), rectText(item), rectText(editorRect))
                      .arg(showing)
                      .arg(namePixels.size());
        // Escape ends the edit without a rename.
        QTest::keyClick(editor, Qt::Key_Escape);
    });
    view->rename();
    return outcome;
}

int main(int argc, char **argv)
{
    return runWithSigninPeers<MessagePlacementTest>(argc, argv, g_peers, 1);
}

#include "tst_message_placement.moc"
