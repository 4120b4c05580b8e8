// Every dialog of a signed-in client, as a table at scale 1 and 2: it names itself (its window
// title, what a window manager lists, is the title its band shows), and the tool tip of the dialog
// and of every widget in it that carries a style sheet or a tip of its own reads as a person needs
// it to (text against ground at a contrast of at least 4.5, WCAG AA), grabbed as Qt draws it. The
// message box's text is measured the same way, and every scroll bar shown is dark. Screenshots of
// each dialog and of its tips are kept in the build tree (screenshots/dialog-looks/).
#include "AboutDialog.h"
#include "AppDownWidget.h"
#include "AppUpdateWidget.h"
#include "AttributeDialog.h"
#include "BackupSetDialog.h"
#include "ClientLanguage.h"
#include "ClientSafeboxDlg.h"
#include "CodeWidget.h"
#include "Contrast.h"
#include "DarkScrollBar.h"
#include "EditorBox.h"
#include "ImageButton.h"
#include "GlobalConfig.h"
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
#include "SMessageBox.h"
#include "SafeBoxPasswordSet.h"
#include "SafeBoxPasswordVerify.h"
#include "SignInUser.h"
#include "SigninPeers.h"
#include "TitleWidget.h"
#include "ToolTipStyle.h"
#include "ToolTips.h"
#include "TransferDialog.h"
#include "UnBindWidget.h"
#include "UserManageDialog.h"
#include "WindowTitleFollower.h"

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QPointer>
#include <QScrollBar>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

SigninPeers *g_peers = nullptr;

struct Made {
    QPointer<QDialog> dialog;
    bool owned = true;
};

struct Row {
    const char *name;
    std::function<Made(MainWidget *)> make;
    // The title the dialog's band shows, and so its window title.
    const char *title;
    // False for the update window, whose band shows a picture and which names itself.
    bool bandShowsTitle = true;
    // The dialog shows a scroll bar (a text longer than its view).
    bool scrolls = false;
};

template <typename Dialog, typename... Args>
Made own(Args &&...args)
{
    return Made{new Dialog(std::forward<Args>(args)...), true};
}

QString shotPath(const QString &name)
{
    QDir().mkpath(QStringLiteral(DIALOG_LOOKS_SCREENSHOT_DIR));
    return QStringLiteral(DIALOG_LOOKS_SCREENSHOT_DIR "/") + name + QStringLiteral(".png");
}

QuorixPC::FileInfo sharedFile()
{
    QuorixPC::FileInfo info;
    info.name = QStringLiteral("会议纪要（第三季度，定稿）.txt");
    info.clientPath = QStringLiteral("share/资料/归档/二〇二六年/会议纪要（第三季度，定稿）.txt");
    info.path = info.clientPath;
    info.size = 2048;
    info.displayTime = QDateTime(QDate(2026, 8, 28), QTime(20, 58, 38)).toSecsSinceEpoch();
    return info;
}

} // namespace

Q_DECLARE_METATYPE(Row)

class DialogLooksTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void eachDialog_data();
    void eachDialog();
    void cleanupTestCase();

private:
    void setScale(double scale);
    // The tips of the dialog and of its widgets that carry sheets or tips of their own.
    void auditTips(QDialog *dialog, const QString &shot);

    std::unique_ptr<MainWidget> m_window;
    double m_scale = 0;
};

void DialogLooksTest::initTestCase()
{
    g_peers->box().addDemoContent("demo", "demo");
    QGuiApplication::setQuitOnLastWindowClosed(false);
    m_window = startMainWindow(false);
    m_window->showFirstLogin();

    SignInUser user(QStringLiteral("demo"), QStringLiteral("demo"));
    auto *login = static_cast<LoginWidget *>(m_window->getLoginWidget());
    QTRY_VERIFY(login->isVisible());
    pressLogin(login);
    QTRY_VERIFY_WITH_TIMEOUT((m_window->isVisible() && g_config.isLoggedIn) || !user.failure().isEmpty(), 60000);
    QVERIFY2(user.failure().isEmpty(), qPrintable(user.failure()));
}

void DialogLooksTest::setScale(double scale)
{
    if (m_scale == scale)
        return;
    m_window->OnLogicalDotsPerInchChanged(96 * scale);
    QCOMPARE(g_config.dpiScale, scale);
    m_scale = scale;
}

void DialogLooksTest::eachDialog_data()
{
    QTest::addColumn<Row>("row");
    QTest::addColumn<double>("scale");
    const QList<Row> rows{
        {"properties",
         [](MainWidget *w) { return own<AttributeDialog>(w, sharedFile(), QPixmap(), false); }, "属性"},
        {"message box",
         [](MainWidget *w) {
             auto *box = new SMessageBox(w);
             box->setTitle(QStringLiteral("提示"));
             box->setIcon(QStringLiteral(":/common/Common/tip.png"));
             box->setText(QStringLiteral("打开文件位置失败：没有可以打开文件夹的程序"));
             box->setButtons(SMessageBox::buttonTexts(SMessageBox::Confirm));
             return Made{box, true};
         },
         "提示"},
        {"editor box",
         [](MainWidget *w) {
             auto *box = new EditorBox(w);
             box->setTitle(QStringLiteral("新建文件夹"));
             box->setPromptText(QStringLiteral("请输入文件夹名称"));
             return Made{box, true};
         },
         "新建文件夹"},
        {"first PIN", [](MainWidget *w) { return own<SafeBoxPasswordSet>(w, 1, QString(), QString(), QString()); },
         "设置保险箱密码"},
        {"new PIN",
         [](MainWidget *w) { return own<SafeBoxPasswordSet>(w, 2, QString(), QStringLiteral("ticket"), QString()); },
         "重置保险箱密码"},
        {"PIN check", [](MainWidget *w) { return own<SafeBoxPasswordVerify>(w, QStringLiteral("salt")); },
         "保险箱密码"},
        {"options", [](MainWidget *w) { return own<OptionSettingDialog>(w); }, "选项"},
        {"PIN reset question", [](MainWidget *w) { return own<ResetSafeBoxPinAlertBox>(w); }, "重置保险箱密码"},
        {"PIN reset clients", [](MainWidget *w) { return own<ClientSafeboxDlg>(w); }, "重置保险箱密码"},
        {"about", [](MainWidget *w) { return own<AboutDialog>(w); }, "关于"},
        {"notices", [](MainWidget *w) { return own<CodeWidget>(w); }, "开源代码许可", true, true},
        {"update",
         [](MainWidget *w) {
             AppUpdateWidget *update = w->getAppUpdateWidget();
             update->showInstallPrompt(QStringLiteral("1.2.0.0"));
             return Made{update, false};
         },
         "软件升级", false},
        {"log-out question", [](MainWidget *w) { return own<UnBindWidget>(w); }, "登出"},
        {"deregister question", [](MainWidget *w) { return own<LogoutDialog>(w, QStringLiteral("box")); }, "注销"},
        {"user management", [](MainWidget *w) { return own<UserManageDialog>(w); }, "用户管理"},
        {"invitation", [](MainWidget *w) { return own<AppDownWidget>(w); }, "邀请用户"},
        {"device list",
         [](MainWidget *w) {
             return own<LoginDevWidget>(w, QList<QuorixPC::DevInfo>(), int(LoginDevWidget::ChangeUse), w);
         },
         "我的Tessaro"},
        {"invitation code",
         [](MainWidget *w) { return own<MyPasswordDialog>(w, 1, g_config.sessionInfo.device.sn); }, "输入邀请码"},
        {"access password",
         [](MainWidget *w) { return own<MyPasswordDialog>(w, 2, g_config.sessionInfo.device.sn); }, "输入访问密码"},
        {"folder chooser", [](MainWidget *w) { return own<MyOperateFileTreeWidget>(w, false, false); },
         "选择文件夹"},
        {"backup settings",
         [](MainWidget *w) {
             TitleWidget *title = w->getTitleWidget();
             QTest::mouseClick(title->backupButton(), Qt::LeftButton);
             return Made{title->backupDialog(), false};
         },
         "备份设置"},
        {"transfers", [](MainWidget *w) { return Made{w->getTitleWidget()->transferDialog(), false}; }, "传输列表"},
    };
    for (double scale : {1.0, 2.0})
        for (const Row &row : rows)
            QTest::addRow("%s at scale %g", row.name, scale) << row << scale;
}

void DialogLooksTest::auditTips(QDialog *dialog, const QString &shot)
{
    QList<QWidget *> widgets{dialog};
    for (QWidget *child : dialog->findChildren<QWidget *>())
        if (child->isVisible() && (!child->styleSheet().isEmpty() || !child->toolTip().isEmpty()))
            widgets << child;
    QStringList unreadable;
    bool shotTaken = false;
    int index = 0;
    for (QWidget *widget : qAsConst(widgets)) {
        // Its own tip where it has one; a tip of a text of its own otherwise (Qt restyles a tip
        // it reuses when its text or widget changes).
        const QString text = !widget->toolTip().isEmpty()
                                 ? widget->toolTip()
                                 : QStringLiteral("提示 %1 %2").arg(index).arg(widget->metaObject()->className());
        ++index;
        QLabel *tip = tooltips::show(widget, text);
        QVERIFY2(tip, qPrintable(text));
        QImage picture;
        const contrast::InkOnGround seen = tooltips::measure(tip, &picture);
        if (seen.ratio < 4.5)
            unreadable << QStringLiteral("%1 \"%2\": %3 on %4, %5")
                              .arg(QString::fromLatin1(widget->metaObject()->className()), widget->objectName(),
                                   seen.ink.name(), seen.ground.name())
                              .arg(seen.ratio, 0, 'f', 2);
        // The tips of the widgets that have their own are kept to look at, or else the last.
        if (!widget->toolTip().isEmpty() || (!shotTaken && widget == widgets.last())) {
            QVERIFY(picture.save(shotPath(shot + QStringLiteral("-tip-") + widget->objectName())));
            shotTaken = true;
        }
    }
    QToolTip::hideText();
    QVERIFY2(unreadable.isEmpty(), qPrintable(unreadable.join(QLatin1Char('\n'))));
}

void DialogLooksTest::eachDialog()
{
    QFETCH(Row, row);
    QFETCH(double, scale);
    setScale(scale);
    const Made made = row.make(m_window.get());
    QDialog *dialog = made.dialog;
    QVERIFY(dialog);
    std::unique_ptr<QDialog> owner(made.owned ? dialog : nullptr);
    if (!dialog->isVisible())
        dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    QTest::qWait(100);
    const QString shot = QString::fromLatin1(row.name).replace(QLatin1Char(' '), QLatin1Char('-'))
                         + (scale > 1 ? QStringLiteral("@2x") : QString());
    QVERIFY(dialog->grab().save(shotPath(shot)));

    // The window is named by the title its band shows.
    const QString title = QString::fromUtf8(row.title);
    QTRY_COMPARE(dialog->windowTitle(), title);
    bool shown = false;
    for (QLabel *label : dialog->findChildren<QLabel *>())
        shown = shown || (label->isVisible() && WindowTitleFollower::shownText(label) == title);
    QVERIFY2(shown || !row.bandShowsTitle, "no label shows the title");

    auditTips(dialog, shot);

    // Its scroll bars in the dark window's colours, not in Qt's light default look.
    int bars = 0;
    for (QScrollBar *bar : dialog->findChildren<QScrollBar *>()) {
        if (!bar->isVisible())
            continue;
        ++bars;
        const QImage picture = bar->grab().toImage();
        const QColor groove = contrast::measure(picture).ground;
        QVERIFY2(qGray(groove.rgb()) < 100, qPrintable(groove.name()));
        QVERIFY(picture.save(shotPath(shot + QStringLiteral("-scroll-bar"))));
    }
    QVERIFY(bars > 0 || !row.scrolls);

    // The message box's text against the box's body, as drawn.
    if (auto *box = qobject_cast<SMessageBox *>(dialog)) {
        const QImage picture = box->grab().toImage();
        QLabel *text = nullptr;
        for (QLabel *label : box->findChildren<QLabel *>())
            if (label->text().contains(QStringLiteral("没有")))
                text = label;
        QVERIFY(text);
        const qreal ratio = picture.devicePixelRatio();
        const contrast::InkOnGround seen =
            contrast::measure(picture, QRect(text->mapTo(box, QPoint()) * ratio, text->size() * ratio));
        QVERIFY2(seen.ratio >= 4.5, qPrintable(QStringLiteral("%1 on %2: %3")
                                                   .arg(seen.ink.name(), seen.ground.name())
                                                   .arg(seen.ratio, 0, 'f', 2)));
    }

    if (made.owned)
        dialog->close();
    else
        dialog->hide();
}

void DialogLooksTest::cleanupTestCase()
{
    if (m_window)
        m_window->quitApp();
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
    DialogLooksTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_dialog_looks.moc"
