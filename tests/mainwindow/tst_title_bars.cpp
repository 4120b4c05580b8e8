// The title band of every dark dialog of a signed-in client, as a table: the close button under
// the name style sheets and tests know it by, in one band with the dialog's title, taking focus or
// not as it always did, and closing the dialog when clicked (a dialog closed so is rejected, like
// one closed by its window's close button; the transfer window only hides).
#include "AboutDialog.h"
#include "AppDownWidget.h"
#include "AppUpdateWidget.h"
#include "BackupSetDialog.h"
#include "ClientSafeboxDlg.h"
#include "CodeWidget.h"
#include "GlobalConfig.h"
#include "ImageButton.h"
#include "LoginDevWidget.h"
#include "LoginWidget.h"
#include "LogoutDialog.h"
#include "MainWidget.h"
#include "MainWindowSteps.h"
#include "MetaTypes.h"
#include "MyOperateFileTreeWidget.h"
#include "MyPasswordDialog.h"
#include "OptionSettingDialog.h"
#include "ResetSafeBoxPinAlertBox.h"
#include "SPushButton.h"
#include "SafeBoxPasswordSet.h"
#include "SafeBoxPasswordVerify.h"
#include "SignInUser.h"
#include "SigninPeersMain.h"
#include "TitleWidget.h"
#include "TransferDialog.h"
#include "UnBindWidget.h"
#include "UserManageDialog.h"

#include <QCheckBox>
#include <QLabel>
#include <QPointer>
#include <QSignalSpy>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

// One main window is signed in through the login window at the start and serves all rows. Each row
// carries a factory that makes or fetches its dialog, and the single test function shows it,
// measures its title band, clicks the close button and looks at how the dialog finished. The
// factories run against the signed-in window, so the sign-in has to succeed first.
SigninPeers *g_peers = nullptr;

// A dialog the row makes, and whether the row owns it (the main window keeps some of its own).
struct Made {
    // Turns null when the dialog is destroyed, so a stale address is never handed on.
    QPointer<QDialog> dialog;
    bool owned = true;
};

struct Row {
    const char *name;
    // Called when the row runs, not while the table is built, so dialogs do not pile up before
    // their turn.
    std::function<Made(MainWidget *)> make;
    // The object name the button is looked up by; it differs between dialogs.
    QString closeName;
    // Null: a band with the close button alone.
    const char *title;
    Qt::FocusPolicy closeFocus;
    // False for a window that only hides, its work going on behind it.
    bool rejects = true;
};

// Passes the arguments on to the dialog's constructor and marks the result as owned, which makes
// the test function delete it.
template <typename Dialog, typename... Args>
Made own(Args &&...args)
{
    return Made{new Dialog(std::forward<Args>(args)...), true};
}

} // namespace

// Lets a Row travel through the test table as a column value and come back through QFETCH.
Q_DECLARE_METATYPE(Row)

class TitleBarsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void closeButtonClosesEachDialog_data();
    void closeButtonClosesEachDialog();
    void cleanupTestCase();

private:
    std::unique_ptr<MainWidget> m_window;
};

void TitleBarsTest::initTestCase()
{
    g_peers->box().addDemoContent("demo", "demo");
    // Rows close windows one after another; without this, closing the last visible one could end
    // the application in the middle of the run.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    m_window = startMainWindow(false);
    m_window->showFirstLogin();

    // Created before the login button is pressed, so it is in place when the account is asked for.
    SignInUser user(QStringLiteral("demo"), QStringLiteral("demo"));
    auto *login = static_cast<LoginWidget *>(m_window->getLoginWidget());
    QTRY_VERIFY(login->isVisible());
    pressLogin(login);
    // Stops on success or on a reported failure, so a refused sign-in does not use up the full
    // minute and the next check can print its reason.
    QTRY_VERIFY_WITH_TIMEOUT((m_window->isVisible() && g_config.isLoggedIn) || !user.failure().isEmpty(), 60000);
    QVERIFY2(user.failure().isEmpty(), qPrintable(user.failure()));
}

void TitleBarsTest::closeButtonClosesEachDialog_data()
{
    QTest::addColumn<Row>("row");
    const QString close = QStringLiteral("close");
    const QString closeButton = QStringLiteral("closeButton");
    const QList<Row> rows{
        {"first PIN", [](MainWidget *w) { return own<SafeBoxPasswordSet>(w, 1, QString(), QString(), QString()); },
         close, "设置保险箱密码", Qt::NoFocus},
        {"new PIN",
         [](MainWidget *w) { return own<SafeBoxPasswordSet>(w, 2, QString(), QStringLiteral("ticket"), QString()); },
         close, "重置保险箱密码", Qt::NoFocus},
        {"PIN check", [](MainWidget *w) { return own<SafeBoxPasswordVerify>(w, QStringLiteral("salt")); }, close,
         "保险箱密码", Qt::StrongFocus},
        {"options", [](MainWidget *w) { return own<OptionSettingDialog>(w); }, close, "选项", Qt::StrongFocus},
        {"PIN reset question", [](MainWidget *w) { return own<ResetSafeBoxPinAlertBox>(w); }, close,
         "重置保险箱密码", Qt::StrongFocus},
        {"PIN reset clients", [](MainWidget *w) { return own<ClientSafeboxDlg>(w); }, close, "重置保险箱密码",
         Qt::NoFocus},
        {"about", [](MainWidget *w) { return own<AboutDialog>(w); }, closeButton, "关于", Qt::NoFocus},
        {"notices", [](MainWidget *w) { return own<CodeWidget>(w); }, closeButton, "开源代码许可", Qt::NoFocus},
        {"update", [](MainWidget *w) { return Made{w->getAppUpdateWidget(), false}; }, closeButton, nullptr,
         Qt::NoFocus},
        {"log-out question", [](MainWidget *w) { return own<UnBindWidget>(w); }, close, "登出", Qt::StrongFocus},
        {"deregister question", [](MainWidget *w) { return own<LogoutDialog>(w, QStringLiteral("box")); }, close,
         "注销", Qt::StrongFocus},
        {"user management", [](MainWidget *w) { return own<UserManageDialog>(w); }, close, "用户管理", Qt::NoFocus},
        {"invitation", [](MainWidget *w) { return own<AppDownWidget>(w); }, close, "邀请用户", Qt::NoFocus},
        {"device list",
         [](MainWidget *w) {
             // An empty device list is enough here, as only the title band and the closing are
             // checked.
             return own<LoginDevWidget>(w, QList<QuorixPC::DevInfo>(), int(LoginDevWidget::ChangeUse), w);
         },
         close, "我的Tessaro", Qt::StrongFocus},
        {"invitation code",
         [](MainWidget *w) { return own<MyPasswordDialog>(w, 1, g_config.sessionInfo.device.sn); }, close,
         "输入邀请码", Qt::StrongFocus},
        {"access password",
         [](MainWidget *w) { return own<MyPasswordDialog>(w, 2, g_config.sessionInfo.device.sn); }, close,
         "输入访问密码", Qt::StrongFocus},
        {"folder chooser", [](MainWidget *w) { return own<MyOperateFileTreeWidget>(w, false, false); }, close,
         "选择文件夹", Qt::StrongFocus},
        {"backup settings",
         [](MainWidget *w) {
             // The dialog is fetched after the click on its button and stays with the title
             // widget, hence not owned. The click is delivered synchronously, so this works only
             // while the button opens the dialog without a modal loop of its own.
             TitleWidget *title = w->getTitleWidget();
             QTest::mouseClick(title->backupButton(), Qt::LeftButton);
             return Made{title->backupDialog(), false};
         },
         QStringLiteral("m_pCloseBtn"), "备份设置", Qt::StrongFocus},
        {"transfers", [](MainWidget *w) { return Made{w->getTitleWidget()->transferDialog(), false}; }, close,
         "传输列表", Qt::StrongFocus, false},
    };
    // The row's name becomes its tag, so a failure is reported under, say, "about".
    for (const Row &row : rows)
        QTest::newRow(row.name) << row;
}

void TitleBarsTest::closeButtonClosesEachDialog()
{
    QFETCH(Row, row);
    const Made made = row.make(m_window.get());
    QDialog *dialog = made.dialog;
    QVERIFY(dialog);
    // Frees an owned dialog on every way out, a failed check included, and leaves the main
    // window's own dialogs alone. An owned dialog must therefore not delete itself on closing.
    std::unique_ptr<QDialog> owner(made.owned ? dialog : nullptr);
    // A dialog opened by its factory, such as the backup settings, may already be on screen.
    if (!dialog->isVisible())
        dialog->show();
    // The positions measured below count only once the window has been shown and laid out.
    QVERIFY(QTest::qWaitForWindowExposed(dialog));

    auto *closeButton = dialog->findChild<SPushButton *>(row.closeName);
    QVERIFY(closeButton);
    QCOMPARE(closeButton->accessibleName(), QStringLiteral("关闭"));
    QCOMPARE(closeButton->focusPolicy(), row.closeFocus);
    // The band is whatever widget holds the button, and it has to sit directly in the dialog.
    QWidget *band = closeButton->parentWidget();
    QCOMPARE(band->parentWidget(), static_cast<QWidget *>(dialog));
    // The band lies across the top of the dialog, the button at its right end.
    QVERIFY(band->geometry().top() <= 2);
    // Measured inside the band: in one 400 pixels wide, the button's right edge must lie beyond
    // 200.
    QVERIFY(closeButton->geometry().right() > band->width() / 2);
    // Only a label directly in the band counts as the title, so text deeper inside is not mistaken
    // for it.
    QLabel *title = band->findChild<QLabel *>(QString(), Qt::FindDirectChildrenOnly);
    if (row.title) {
        QVERIFY(title);
        // Polled, since a title may be filled in after the dialog is shown.
        QTRY_COMPARE(title->text(), QString::fromUtf8(row.title));
        QVERIFY(title->geometry().right() < closeButton->geometry().left());
    } else {
        // A row without a title, like the update window, must have no label directly in its band.
        QVERIFY(!title);
    }

    // Listens before the click, or a signal sent during it would be missed.
    QSignalSpy finished(dialog, &QDialog::finished);
    QTest::mouseClick(closeButton, Qt::LeftButton, Qt::NoModifier, closeButton->rect().center());
    QTRY_VERIFY(!dialog->isVisible());
    // A window that only hides must send no finished signal at all, so the result check does not
    // apply to it.
    if (!row.rejects) {
        QCOMPARE(finished.size(), 0);
        return;
    }
    // Exactly one signal: a close that finished the dialog twice would fail here. Its first
    // argument is the result code.
    QTRY_COMPARE(finished.size(), 1);
    QCOMPARE(finished.at(0).at(0).toInt(), int(QDialog::Rejected));
}

void TitleBarsTest::cleanupTestCase()
{
    // This also runs when initTestCase failed, possibly before there was a window.
    if (m_window)
        m_window->quitApp();
}

int main(int argc, char **argv)
{
    return runWithSigninPeers<TitleBarsTest>(argc, argv, g_peers);
}

#include "tst_title_bars.moc"
