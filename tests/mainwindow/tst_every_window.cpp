// Every window and dialog of the client as a new user meets them, at scale 1 and 2, on a private
// X server without a window manager, against the box, cloud and tunnel doubles with the demo
// content: the login window, the account window and the device list of a real sign-in; the main
// window with each page of the navigation pane, the time line and the detail view; both transfer
// windows with every tab; the backup dialog with every page; the account pop-up; user management
// with a member's clients; the invitation; the options; the PIN dialogs; the about box and its
// notices; the update prompts; the log-out questions; the file dialogs of the file actions.
//
// Each is checked for what a person would notice at once: a label's or button's text wider than
// the room it is drawn in, a date a list cuts short, a window that reaches past the screen, a
// window or pop-up that does not come up in front, and detail columns of the file dialogs too
// narrow for their sizes and types, a scroll bar in its light default look on a dark window, a
// window without a title. A second run walks the same windows at scale 2 on a
// 1920 x 1080 screen (EVERY_WINDOW_SCALES, EVERY_WINDOW_SHOT_SUFFIX), where several of them are
// larger than the screen at their base sizes. Screenshots of all of them are kept
// in the build tree (screenshots/every-window/) and are worth looking at.
#include "AboutDialog.h"
#include "AppDownWidget.h"
#include "AppUpdateWidget.h"
#include "BakDB.h"
#include "BackupSetDialog.h"
#include "ClientFileDialog.h"
#include "ClientLanguage.h"
#include "ClientSafeboxDlg.h"
#include "CodeWidget.h"
#include "DarkScrollBar.h"
#include "DevItem.h"
#include "GlobalConfig.h"
#include "IdraLoginDialog.h"
#include "ImageButton.h"
#include "LeftWidget.h"
#include "LoginDevWidget.h"
#include "LoginWidget.h"
#include "LogoutDialog.h"
#include "MainWidget.h"
#include "MainWindowSteps.h"
#include "MetaTypes.h"
#include "ModalDialogDriver.h"
#include "MyPasswordDialog.h"
#include "OperateFileThread.h"
#include "OptionSettingDialog.h"
#include "PathWidget.h"
#include "ResetSafeBoxPinAlertBox.h"
#include "SPushButton.h"
#include "SafeBoxPasswordSet.h"
#include "SafeBoxPasswordVerify.h"
#include "SdkListeners.h"
#include "SigninPeers.h"
#include "TitleWidget.h"
#include "ToolTipStyle.h"
#include "TransfDB.h"
#include "TransferDialog.h"
#include "UnBindWidget.h"
#include "UserManageDialog.h"
#include "UserMsgPopup.h"
#include "WindowAudit.h"
#include "XPushButton.h"

#include <QCheckBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QScreen>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTreeView>
#include <QtTest>

#include <cstdio>
#include <memory>

namespace {

SigninPeers *g_peers = nullptr;

QString shotPath(const QString &name)
{
    // The run on a 1920 x 1080 screen keeps its screenshots apart.
    const QString folder = QStringLiteral(EVERY_WINDOW_SCREENSHOT_DIR) + qEnvironmentVariable("EVERY_WINDOW_SHOT_SUFFIX");
    QDir().mkpath(folder);
    return folder + QLatin1Char('/') + name + QStringLiteral(".png");
}

// A top-level window that the window manager decorates and lists: every kind but those X11
// maps past it (menus, tips) or never maps as a window of its own. The account pop-up's flags
// make a type of no name of its own, which the window manager manages all the same.
bool isManagedWindow(const QWidget *w)
{
    if (!w->isWindow())
        return false;
    const Qt::WindowType type = w->windowType();
    if (type == Qt::Popup || type == Qt::ToolTip || type == Qt::Desktop || type == Qt::SplashScreen)
        return false;
    return !(w->windowFlags() & (Qt::BypassWindowManagerHint | Qt::X11BypassWindowManagerHint));
}

void click(QWidget *w)
{
    QVERIFY(w);
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, w->rect().center());
}

} // namespace

class EveryWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void everyWindowAtScaleOneAndTwo();

private:
    void setScale(double scale);
    // Screenshot, clipped texts and, for a window, that it came up in front.
    void audit(QWidget *w, const QString &name);
    template <typename Dialog>
    void auditShown(Dialog &dialog, const QString &name);
    void signInAuditingTheWay();
    void auditMainWindowPages();
    void addFinishedRecords();
    void moveOnTheBox();
    void auditTransferWindows();
    void auditBackupDialog();
    void auditAccountPopup();
    void auditAccountDialogs();
    void auditOptionsAndPins();
    void auditAboutAndUpdate();
    void auditFileDialogs();
    void auditFileDialog(QFileDialog *dialog, const QString &name);
    void logOut();

    std::unique_ptr<MainWidget> m_window;
    QString m_tag;
    QStringList m_findings;
    QTemporaryDir m_localFolder;
    bool m_moved = false;
};

void EveryWindowTest::initTestCase()
{
    boxsim::BoxSim &box = g_peers->box();
    box.addDemoContent("demo", "demo");
    // A member with a computer of its own, for the administrator's user management.
    const boxsim::SimUser member = box.addUser("member", "member", "演示成员");
    box.addClientDevice(member.uid, "member-pc-uuid", "成员的电脑");
    box.addBackupClient(member.uid, "member-pc-uuid", "windows", "成员的电脑");
    QGuiApplication::setQuitOnLastWindowClosed(false);
    QVERIFY(m_localFolder.isValid());
    // A folder such as a person picks from, with files whose sizes and types the dialogs list.
    QDir(m_localFolder.path()).mkpath(QStringLiteral("照片"));
    for (const char *name : {"年度报告.docx", "holiday-video.mp4", "notes.txt"}) {
        QFile file(m_localFolder.filePath(QString::fromUtf8(name)));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(123456, 'x'));
    }
    // A file inside a folder no page opens, moved on the box once signed in: the move tab's
    // finished row, with its time.
    box.putFile("share/资料/会议纪要.txt", std::string(2048, 'x'));
    box.putFile("share/资料/归档/readme.txt", "archive\n");
}

void EveryWindowTest::setScale(double scale)
{
    m_window->OnLogicalDotsPerInchChanged(96 * scale);
    QCOMPARE(g_config.dpiScale, scale);
    m_tag = scale > 1 ? QStringLiteral("@2x") : QString();
}

void EveryWindowTest::audit(QWidget *w, const QString &name)
{
    QVERIFY2(w && w->isVisible(), qPrintable(name));
    if (w->isWindow()) {
        QVERIFY2(QTest::qWaitForWindowExposed(w), qPrintable(name));
        if (!QTest::qWaitFor([w] { return windowaudit::isTopMost(w); }, 5000)) {
            m_findings << name + m_tag + QStringLiteral(": not the top-most window");
            // The screen as the server stacks it shows what covers the window.
            w->screen()->grabWindow(0).save(shotPath(name + QStringLiteral("-screen") + m_tag));
        }
    }
    QTest::qWait(50);
    QVERIFY(w->grab().save(shotPath(name + m_tag)));
    for (const QString &clip : windowaudit::clippedTexts(w))
        m_findings << name + m_tag + QStringLiteral(": ") + clip;
    for (const QString &date : windowaudit::elidedDates(w))
        m_findings << name + m_tag + QStringLiteral(": ") + date;
    for (const QString &bar : windowaudit::lightScrollBars(w))
        m_findings << name + m_tag + QStringLiteral(": ") + bar;
    // A window a window manager lists by its title.
    if (isManagedWindow(w) && w->windowTitle().isEmpty())
        m_findings << name + m_tag + QStringLiteral(": no window title");
    if (w->isWindow())
        if (const QString outside = windowaudit::outsideScreen(w); !outside.isEmpty())
            m_findings << name + m_tag + QStringLiteral(": ") + outside;
}

template <typename Dialog>
void EveryWindowTest::auditShown(Dialog &dialog, const QString &name)
{
    dialog.show();
    audit(&dialog, name);
    dialog.close();
}

void EveryWindowTest::signInAuditingTheWay()
{
    auto *login = static_cast<LoginWidget *>(m_window->getLoginWidget());
    // The first time the client starts; later the log-out has brought the login window back.
    if (!login->isVisible())
        m_window->showFirstLogin();
    QTRY_VERIFY(login->isVisible());
    audit(login, QStringLiteral("login"));

    // The account window and the device list are checked when they come, then answered.
    bool accountSeen = false;
    bool devicesSeen = false;
    QTimer person;
    connect(&person, &QTimer::timeout, this, [&] {
        IdraLoginDialog *account = g_idraSdk->loginDialog();
        if (!accountSeen && account && account->isVisible() && account->submitButton()->isEnabled()) {
            accountSeen = true;
            audit(account, QStringLiteral("account-sign-in"));
            account->accountEdit()->setText(QStringLiteral("demo"));
            account->passwordEdit()->setText(QStringLiteral("demo"));
            account->submitButton()->click();
        }
        for (QWidget *w : QApplication::topLevelWidgets()) {
            auto *devices = qobject_cast<LoginDevWidget *>(w);
            if (devicesSeen || !devices || !devices->isVisible() || devices->rows().isEmpty())
                continue;
            DevItem *row = devices->rows().value(0);
            if (!row || row->useButton()->text() != QStringLiteral("使用"))
                continue;
            devicesSeen = true;
            audit(devices, QStringLiteral("device-list"));
            click(row->useButton());
        }
    });
    person.start(50);
    pressLogin(login);
    QTRY_VERIFY_WITH_TIMEOUT(m_window->isVisible(), 60000);
    person.stop();
    QVERIFY(accountSeen);
    QVERIFY(devicesSeen);
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void EveryWindowTest::auditMainWindowPages()
{
    const QList<XPushButton *> entries = m_window->getLeftWidget()->entries();
    for (int i = 0; i < entries.size(); ++i) {
        // The safebox asks for its PIN first: its dialogs are checked on their own below.
        if (i == 6)
            continue;
        click(entries.at(i));
        QTest::qWait(800);
        audit(m_window.get(), QStringLiteral("main-page%1").arg(i));
    }
    // The shared folder in the detail view.
    click(entries.value(7));
    QTest::qWait(500);
    click(m_window->getPathWidget()->modeButton());
    QTest::qWait(800);
    audit(m_window.get(), QStringLiteral("main-share-details"));
    click(m_window->getPathWidget()->modeButton());
    QTest::qWait(300);
}

void EveryWindowTest::addFinishedRecords()
{
    // A date whose digits are among the widest, as a person's lists show them after a while.
    const qint64 end = QDateTime(QDate(2028, 8, 28), QTime(20, 58, 38)).toSecsSinceEpoch();
    QVERIFY(BakDB::instance()->insertRecord(
        {QStringLiteral("every-window-backup") + m_tag, QStringLiteral("001"), QStringLiteral("年度报告.docx"),
         QStringLiteral("/home/demo/文档/年度报告.docx"), QStringLiteral("backup/U/文档/年度报告.docx"),
         QStringLiteral("123456"), QStringLiteral("123456"), QStringLiteral("0"), QStringLiteral("1"),
         QStringLiteral("1"), QStringLiteral("1"), QString(), QString::number(end - 5), QString::number(end),
         QStringLiteral("pid")}));
    for (int kind : {0, 2}) {
        QStringList row;
        for (int i = 0; i < TransfDB::kColumns; ++i)
            row << QString();
        row[TransfDB::Id] = QStringLiteral("every-window-%1").arg(kind) + m_tag;
        row[TransfDB::ProgressType] = QString::number(kind);
        row[TransfDB::FileName] = QStringLiteral("holiday-video.mp4");
        row[TransfDB::SrcPath] = QStringLiteral("/home/demo/holiday-video.mp4");
        row[TransfDB::TarPath] = QStringLiteral("share/holiday-video.mp4");
        row[TransfDB::SendSize] = row[TransfDB::AllSize] = QStringLiteral("123456");
        row[TransfDB::IsDir] = row[TransfDB::StopNum] = row[TransfDB::IsMove] = QStringLiteral("0");
        row[TransfDB::History] = row[TransfDB::Success] = row[TransfDB::Status] = QStringLiteral("1");
        row[TransfDB::Percent] = QStringLiteral("100");
        row[TransfDB::FSendSize] = row[TransfDB::FAllSize] = QStringLiteral("0");
        row[TransfDB::CtTime] = QString::number(end - 60);
        row[TransfDB::EndTime] = QString::number(end);
        row[TransfDB::Area] = QStringLiteral("0");
        QVERIFY(TransfDB::instance()->insertRow(row));
    }
}

void EveryWindowTest::moveOnTheBox()
{
    if (m_moved)
        return;
    QEventLoop loop;
    bool ok = false;
    auto *move = new OperateFileThread(QStringLiteral("share/资料/会议纪要.txt"), QStringLiteral("share/资料/归档/"), true, 0);
    connect(move, &OperateFileThread::OnOperateFileResultSignal, this, [&ok](bool, bool done, const QString &) { ok = done; });
    connect(move, &QThread::finished, &loop, &QEventLoop::quit);
    connect(move, &QThread::finished, move, &QObject::deleteLater);
    move->start();
    loop.exec();
    QVERIFY(ok);
    m_moved = true;
}

void EveryWindowTest::auditTransferWindows()
{
    addFinishedRecords();
    moveOnTheBox();
    TitleWidget *title = m_window->getTitleWidget();
    const QList<QPair<TransferDialog *, QString>> windows{
        {title->transferDialog(), QStringLiteral("transfers")},
        {title->safeboxTransferDialog(), QStringLiteral("safebox-transfers")}};
    for (const auto &[dialog, name] : windows) {
        dialog->showCentered();
        for (int tab = 0; tab < 4; ++tab) {
            QPushButton *button = dialog->tabButton(tab);
            if (!button || !button->isVisible())
                continue;
            click(button);
            // The move tab lists the box's finished move once the box has reported it.
            if (tab == 3)
                QTRY_VERIFY_WITH_TIMEOUT(dialog->finishedMoveRows()->count() > 0, 15000);
            QTest::qWait(400);
            audit(dialog, name + QStringLiteral("-tab%1").arg(tab));
        }
        QTest::keyClick(dialog, Qt::Key_Escape);
        QTRY_VERIFY(!dialog->isVisible());
    }
}

void EveryWindowTest::auditBackupDialog()
{
    TitleWidget *title = m_window->getTitleWidget();
    click(title->backupButton());
    QTRY_VERIFY(title->backupDialog() && title->backupDialog()->isVisible());
    BackupSetDialog *dialog = title->backupDialog();
    auto *pages = dialog->findChild<QStackedWidget *>(QStringLiteral("m_pStackedWidget"));
    QVERIFY(pages);
    const int shown = pages->currentIndex();
    for (int page = 0; page < pages->count(); ++page) {
        pages->setCurrentIndex(page);
        QTest::qWait(200);
        audit(dialog, QStringLiteral("backup-page%1").arg(page));
    }
    pages->setCurrentIndex(shown);
    dialog->close();
}

void EveryWindowTest::auditAccountPopup()
{
    TitleWidget *title = m_window->getTitleWidget();
    // The user has just clicked the main window, which the server put in front.
    m_window->raise();
    m_window->activateWindow();
    QTRY_VERIFY(windowaudit::isTopMost(m_window.get()));
    QCursor::setPos(title->avatarLabel()->mapToGlobal(title->avatarLabel()->rect().center()));
    QVERIFY(QMetaObject::invokeMethod(title, "onPopup"));
    UserMsgPopup *popup = title->popup();
    QTRY_VERIFY(popup->isVisible());
    QCursor::setPos(popup->mapToGlobal(popup->rect().center()));
    // Managed, so the walk's title check holds it too.
    QVERIFY(isManagedWindow(popup));
    audit(popup, QStringLiteral("account-popup"));
    // The whole screen, to show what is in front.
    QVERIFY(m_window->screen()->grabWindow(0).save(shotPath(QStringLiteral("account-popup-screen") + m_tag)));
    popup->hide();
}

void EveryWindowTest::auditAccountDialogs()
{
    {
        UserManageDialog users(m_window.get());
        users.show();
        auto *members = users.findChildren<QListWidget *>().value(0);
        QVERIFY(members);
        QTRY_VERIFY_WITH_TIMEOUT(members->count() >= 2, 20000);
        QTest::qWait(300);
        audit(&users, QStringLiteral("user-management"));
        // A member's clients, as the administrator opens them.
        for (QPushButton *open : users.findChildren<QPushButton *>())
            if (open->text() == QStringLiteral(">") && open->isVisible()) {
                click(open);
                break;
            }
        QTRY_VERIFY_WITH_TIMEOUT(users.findChildren<QListWidget *>().value(1)->isVisible(), 20000);
        QTest::qWait(300);
        audit(&users, QStringLiteral("user-management-clients"));
        users.close();
    }
    {
        AppDownWidget invitation(m_window.get());
        invitation.show();
        QTest::qWait(1500);
        audit(&invitation, QStringLiteral("invitation"));
        invitation.close();
    }
    UnBindWidget question(m_window.get());
    auditShown(question, QStringLiteral("log-out-question"));
    LogoutDialog deregister(m_window.get(), g_config.sessionInfo.device.name);
    auditShown(deregister, QStringLiteral("deregister-question"));
}

void EveryWindowTest::auditOptionsAndPins()
{
    {
        OptionSettingDialog options(m_window.get());
        options.show();
        auto *name = options.findChild<QLineEdit *>(QStringLiteral("nameEdit"));
        QTRY_VERIFY_WITH_TIMEOUT(name && !name->text().isEmpty(), 20000);
        audit(&options, QStringLiteral("options"));
        options.close();
    }
    SafeBoxPasswordSet firstPin(m_window.get(), 1, QString(), QString(), QString());
    auditShown(firstPin, QStringLiteral("pin-set"));
    SafeBoxPasswordSet newPin(m_window.get(), 2, QString(), QStringLiteral("ticket"), QString());
    auditShown(newPin, QStringLiteral("pin-set-again"));
    SafeBoxPasswordVerify verify(m_window.get(), QStringLiteral("salt"));
    auditShown(verify, QStringLiteral("pin-verify"));
    ResetSafeBoxPinAlertBox reset(m_window.get());
    auditShown(reset, QStringLiteral("pin-reset-question"));
    ClientSafeboxDlg safeboxes(m_window.get());
    auditShown(safeboxes, QStringLiteral("pin-reset-safeboxes"));
    MyPasswordDialog invitationCode(m_window.get(), 1, g_config.sessionInfo.device.sn);
    auditShown(invitationCode, QStringLiteral("invitation-code"));
    MyPasswordDialog accessPassword(m_window.get(), 2, g_config.sessionInfo.device.sn);
    auditShown(accessPassword, QStringLiteral("access-password"));
}

void EveryWindowTest::auditAboutAndUpdate()
{
    {
        AboutDialog about(m_window.get());
        auditShown(about, QStringLiteral("about"));
        AboutDialog newVersion(m_window.get());
        newVersion.showNewVersion(QStringLiteral("1.2.0.0"));
        auditShown(newVersion, QStringLiteral("about-new-version"));
        CodeWidget notices(m_window.get());
        auditShown(notices, QStringLiteral("notices"));
    }
    AppUpdateWidget *update = m_window->getAppUpdateWidget();
    update->showInstallPrompt(QStringLiteral("1.2.0.0"));
    update->show();
    audit(update, QStringLiteral("update-install"));
    update->hide();
    update->showDownloadPrompt(QStringLiteral("1.2.0.0"));
    update->show();
    audit(update, QStringLiteral("update-download"));
    update->hide();
}

void EveryWindowTest::auditFileDialog(QFileDialog *dialog, const QString &name)
{
    dialog->setDirectory(m_localFolder.path());
    // The listing comes from a thread of the file system model.
    auto *details = dialog->findChild<QTreeView *>(QStringLiteral("treeView"));
    QVERIFY(details);
    QTRY_VERIFY_WITH_TIMEOUT(details->model()->rowCount(details->rootIndex()) >= 1, 10000);
    QTest::qWait(300);
    audit(dialog, name);
    // Sizes and types are shown whole: the text and the margin the item delegate keeps on both
    // sides of it fit the column.
    const QFontMetrics metrics(details->font());
    const int margin = 2 * (details->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, details) + 1);
    const int rows = details->model()->rowCount(details->rootIndex());
    for (int row = 0; row < rows; ++row) {
        for (int column = 1; column < details->header()->count(); ++column) {
            if (details->isColumnHidden(column))
                continue;
            const QString text = details->model()->index(row, column, details->rootIndex()).data().toString();
            const int need = metrics.horizontalAdvance(text) + margin;
            if (need > details->columnWidth(column))
                m_findings << name + m_tag
                                  + QStringLiteral(": column %1 \"%2\" needs %3 px, has %4")
                                        .arg(column)
                                        .arg(text)
                                        .arg(need)
                                        .arg(details->columnWidth(column));
        }
    }
}

void EveryWindowTest::auditFileDialogs()
{
    // Uploads through the real actions of the main window.
    const QList<QPair<QByteArray, QString>> uploads{
        {QByteArrayLiteral("OnUploadFileSlot"), QStringLiteral("file-dialog-upload")},
        {QByteArrayLiteral("OnUploadFolderSlot"), QStringLiteral("file-dialog-upload-folder")}};
    for (const auto &[slot, name] : uploads) {
        bool seen = false;
        ModalDialogDriver::whenModal(
            [this, &seen, name = name](QWidget *modal) {
                auto *dialog = qobject_cast<QFileDialog *>(modal);
                QVERIFY(dialog);
                seen = true;
                auditFileDialog(dialog, name);
                dialog->reject();
            },
            30000);
        QVERIFY(QMetaObject::invokeMethod(m_window.get(), slot.constData()));
        QVERIFY2(seen, qPrintable(name));
    }
    // The folder chooser of a download, as the download action makes it.
    ClientFileDialog download(m_window.get(), QString());
    download.setWindowTitle(QStringLiteral("下载"));
    download.setFileMode(QFileDialog::Directory);
    download.setAcceptMode(QFileDialog::AcceptOpen);
    download.show();
    auditFileDialog(&download, QStringLiteral("file-dialog-download"));
    download.close();
}

void EveryWindowTest::logOut()
{
    QVERIFY2(logOutAnsweringYes(m_window.get()), "the login window did not come back after the log-out");
}

void EveryWindowTest::everyWindowAtScaleOneAndTwo()
{
    m_window = startMainWindow(false);
    // All scales by default; the run on a smaller screen picks scale 2 alone.
    QList<double> scales{1.0, 2.0};
    if (qEnvironmentVariableIsSet("EVERY_WINDOW_SCALES")) {
        scales.clear();
        for (const QString &scale : qEnvironmentVariable("EVERY_WINDOW_SCALES").split(QLatin1Char(',')))
            scales << scale.toDouble();
    }
    for (double scale : qAsConst(scales)) {
        setScale(scale);
        signInAuditingTheWay();
        audit(m_window.get(), QStringLiteral("main-window"));
        auditMainWindowPages();
        auditTransferWindows();
        auditBackupDialog();
        auditAccountPopup();
        auditAccountDialogs();
        auditOptionsAndPins();
        auditAboutAndUpdate();
        auditFileDialogs();
        logOut();
    }
    m_window->quitApp();
    // The client's message handler keeps qWarning for its debug log: the findings go to the
    // test's own output and beside the screenshots.
    QFile list(shotPath(QStringLiteral("findings")).replace(QStringLiteral(".png"), QStringLiteral(".txt")));
    if (list.open(QIODevice::WriteOnly | QIODevice::Truncate))
        list.write(m_findings.join(QLatin1Char('\n')).toUtf8() + '\n');
    for (const QString &finding : qAsConst(m_findings))
        std::fprintf(stderr, "%s\n", qUtf8Printable(finding));
    QVERIFY2(m_findings.isEmpty(), qPrintable(QString::number(m_findings.size()) + QStringLiteral(" findings:\n")
                                              + m_findings.join(QLatin1Char('\n'))));
}

int main(int argc, char **argv)
{
    SigninPeers peers;
    if (!peers.start(10))
        qFatal("the peers did not start");
    g_peers = &peers;
    QApplication app(argc, argv);
    QFont::insertSubstitution(QStringLiteral("微软雅黑"), QStringLiteral("WenQuanYi Micro Hei"));
    // As the client sets itself up at start.
    ClientLanguage::install();
    ToolTipStyle::install();
    DarkScrollBar::install();
    QuorixPC::registerMetaTypes();
    EveryWindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_every_window.moc"
