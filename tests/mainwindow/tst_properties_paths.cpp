// The properties dialog's location of one file is the path the navigation pane gives it, whatever
// view the file was reached from: the pane's own folders, search results, the kind views
// ("图片", "视频", "音乐", "文档"), the own computer's entry and the phone's. After a real sign-in
// against the box, cloud and tunnel doubles with the demo content, offscreen, through the real
// widgets: the pane's path is read from the path bar's crumbs with the file's folder open, and the
// dialog is opened from the view's context menu ("属性").
#include "AttributeDialog.h"
#include "FileModel.h"
#include "FileView.h"
#include "GlobalConfig.h"
#include "LeftWidget.h"
#include "LoginWidget.h"
#include "MainWidget.h"
#include "MetaTypes.h"
#include "ModalDialogDriver.h"
#include "PPushButton.h"
#include "PathGroup.h"
#include "PathWidget.h"
#include "ShellTestKit.h"
#include "SignInUser.h"
#include "SigninPeersMain.h"
#include "TitleWidget.h"
#include "XPushButton.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QStackedWidget>
#include <QtTest>

#include <memory>

namespace {

SigninPeers *g_peers = nullptr;

// A file's way down the navigation pane: the pane's entry ("mobile") or a computer's row (by the
// name the pane shows; "own" for this computer's row), then the folders to open.
struct PaneRoute {
    QString start;
    QStringList folders;
};

}  // namespace

Q_DECLARE_METATYPE(PaneRoute)

class PropertiesPathsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void sameLocationFromEveryView_data();
    void sameLocationFromEveryView();

private:
    void settle();
    void click(QAbstractButton *button);
    XPushButton *entry(const char *key) const;
    QPushButton *computerRow(const QString &name) const;
    int rowOf(const QString &name) const;
    void openFolder(const QString &name);
    void followPane(const PaneRoute &route);
    void showView(const QString &view, const QString &file);
    QString crumbsPath() const;
    QString propertiesLocation(const QString &file, const QString &expected, const QString &shot);

    std::unique_ptr<MainWidget> m_window;
    QString m_ownName;
};

void PropertiesPathsTest::initTestCase()
{
    g_peers->box().addDemoContent("demo", "demo");
    g_config.isFirstUse = false;
    g_config.isFirstUseMini = false;
    g_config.isShowTray = true;
    g_config.timeAxisMode = false;
    QGuiApplication::setQuitOnLastWindowClosed(false);
    m_window = std::make_unique<MainWidget>();
    m_window->OnNetWorkStatusChanged(true);
    SignInUser user(QStringLiteral("demo"), QStringLiteral("demo"));
    m_window->showFirstLogin();
    auto *login = static_cast<LoginWidget *>(m_window->getLoginWidget());
    auto *agree = login->findChild<QCheckBox *>(QStringLiteral("agreeBox"));
    if (agree && !login->loginButtonWidget()->isEnabled())
        QTest::mouseClick(agree, Qt::LeftButton, Qt::NoModifier, QPoint(4, agree->height() / 2));
    QTest::mouseClick(login->loginButtonWidget(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(m_window->isVisible(), 60000);
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));

    // A picture in this computer's own "上传", where uploads go.
    const QString own = g_config.sessionInfo.uuid;
    QVERIFY(!own.isEmpty());
    g_peers->box().putFile(("backup/" + own + "/上传/mypic.jpg").toStdString(), "picture");
    QPushButton *ownRow = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT(([&] {
                                 for (QPushButton *b : m_window->getLeftWidget()->pcClientButtons())
                                     if (b->objectName() == own)
                                         ownRow = b;
                                 return ownRow != nullptr;
                             }()),
                             20000);
    m_ownName = ownRow->toolTip();
    QVERIFY(!m_ownName.isEmpty());
}

void PropertiesPathsTest::cleanupTestCase()
{
    if (m_window)
        m_window->quitApp();
}

void PropertiesPathsTest::settle()
{
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->getFileView()->isRefreshing(), 20000);
}

void PropertiesPathsTest::click(QAbstractButton *button)
{
    // A row of the pane's computers is made anew when the pane lists them again.
    const QPointer<QAbstractButton> held(button);
    QVERIFY(held);
    settle();
    QVERIFY(held);
    QTest::mouseClick(held, Qt::LeftButton, Qt::NoModifier, QPoint(3, held->height() / 2));
}

XPushButton *PropertiesPathsTest::entry(const char *key) const
{
    for (XPushButton *e : m_window->getLeftWidget()->entries())
        if (e->objectName() == QLatin1String(key))
            return e;
    return nullptr;
}

QPushButton *PropertiesPathsTest::computerRow(const QString &name) const
{
    for (QPushButton *b : m_window->getLeftWidget()->pcClientButtons())
        if (b->toolTip() == name)
            return b;
    return nullptr;
}

int PropertiesPathsTest::rowOf(const QString &name) const
{
    const QuorixPC::FileInfoList files = m_window->getFileModel()->files();
    for (int i = 0; i < files.size(); ++i)
        if (files.at(i).name == name)
            return i;
    return -1;
}

void PropertiesPathsTest::openFolder(const QString &name)
{
    QTRY_VERIFY2_WITH_TIMEOUT(!m_window->getFileView()->isRefreshing() && rowOf(name) >= 0, qPrintable(name), 20000);
    FileView *view = m_window->getFileView();
    const QModelIndex index = m_window->getFileModel()->index(rowOf(name), 0);
    view->scrollTo(index);
    const QPoint centre = view->visualRect(index).center();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, centre);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, centre);
    QTRY_VERIFY_WITH_TIMEOUT(m_window->getCurrentRoot().endsWith(name + QLatin1Char('/')), 20000);
}

void PropertiesPathsTest::followPane(const PaneRoute &route)
{
    if (route.start == QLatin1String("mobile")) {
        click(entry("pcserver"));
        click(entry("mobile"));
    } else {
        click(entry("pcserver"));
        click(entry("pcclient"));
        const QString name = route.start == QLatin1String("own") ? m_ownName : route.start;
        settle();
        QPushButton *row = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((row = computerRow(name)) != nullptr && !m_window->getFileView()->isRefreshing(), 20000);
        click(row);
    }
    for (const QString &folder : route.folders)
        openFolder(folder);
    settle();
}

// Shows the view a row names, with the file listed in it.
void PropertiesPathsTest::showView(const QString &view, const QString &file)
{
    static const QHash<QString, const char *> kinds{{QStringLiteral("图片"), "pic"},
                                                    {QStringLiteral("视频"), "video"},
                                                    {QStringLiteral("音乐"), "audio"},
                                                    {QStringLiteral("文档"), "doc"}};
    if (view == QLatin1String("search")) {
        // Typed into the title bar's search box, as a person does.
        QLineEdit *edit = m_window->getTitleWidget()->searchEdit();
        QTest::mouseClick(edit, Qt::LeftButton);
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, file.section(QLatin1Char('.'), 0, 0));
        QTest::keyClick(edit, Qt::Key_Return);
    } else if (kinds.contains(view)) {
        click(entry("pcserver"));
        click(entry("mobile"));
        click(entry(kinds.value(view)));
        settle();
        // The list, not a grouping of the time line.
        if (m_window->getStackedWidget()->currentIndex() != 0)
            click(m_window->getPathWidget()->allButton());
    }
    QTRY_VERIFY2_WITH_TIMEOUT(!m_window->getFileView()->isRefreshing() && rowOf(file) >= 0, qPrintable(file), 20000);
    QCOMPARE(m_window->getStackedWidget()->currentIndex(), 0);
}

QString PropertiesPathsTest::crumbsPath() const
{
    QStringList texts;
    for (PPushButton *crumb : m_window->getPathWidget()->pathGroup()->crumbs())
        texts << crumb->text();
    return texts.join(QLatin1Char('/'));
}

// Opens the file's properties from the icon view's context menu and returns the location the
// dialog settles on (waiting for it to read expected, which takes the box's answers).
QString PropertiesPathsTest::propertiesLocation(const QString &file, const QString &expected, const QString &shot)
{
    auto seen = std::make_shared<QString>();
    ModalDialogDriver::whenModal(
        [seen, expected, shot](QWidget *modal) {
            auto *dialog = qobject_cast<AttributeDialog *>(modal);
            if (!dialog) {
                *seen = QStringLiteral("<not the properties: %1>").arg(modal->metaObject()->className());
                modal->close();
                return;
            }
            // Until the box has answered; a location that never reads so is taken as it stands.
            (void)QTest::qWaitFor([dialog, expected] { return dialog->locationText() == expected; }, 10000);
            *seen = dialog->locationText();
            // The label shows it too, whole in its tip.
            if (dialog->findChild<QLabel *>(QStringLiteral("location"))->toolTip() != *seen)
                *seen += QStringLiteral(" <tip differs>");
            dialog->grab().save(shellScreenshotPath(QStringLiteral("properties-path-%1.png").arg(shot)));
            ModalDialogDriver::clickButton(dialog, QStringLiteral("close"));
        },
        20000);
    QTimer::singleShot(50, [] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu)
            return;
        for (QAction *action : menu->actions())
            if (action->text() == QStringLiteral("属性")) {
                menu->setActiveAction(action);
                QTest::keyClick(menu, Qt::Key_Return);
            }
    });
    FileView *view = m_window->getFileView();
    const QModelIndex index = m_window->getFileModel()->index(rowOf(file), 0);
    view->scrollTo(index);
    const QPoint centre = view->visualRect(index).center();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, centre);
    QTest::mousePress(view->viewport(), Qt::RightButton, Qt::NoModifier, centre);
    QTest::mouseRelease(view->viewport(), Qt::RightButton, Qt::NoModifier, centre);
    if (!QTest::qWaitFor([seen] { return !seen->isEmpty(); }, 30000))
        return QStringLiteral("<no properties dialog>");
    return *seen;
}

void PropertiesPathsTest::sameLocationFromEveryView_data()
{
    QTest::addColumn<QString>("view");
    QTest::addColumn<QString>("file");
    QTest::addColumn<PaneRoute>("route");
    const PaneRoute lake{QStringLiteral("家里的电脑"), {QStringLiteral("上传"), QStringLiteral("照片")}};
    const PaneRoute phone{QStringLiteral("mobile"), {QStringLiteral("我的手机"), QStringLiteral("相机")}};
    const QString lakeFile = QStringLiteral("IMG_20240101_Lake.jpg");
    QTest::newRow("pane folder") << QStringLiteral("pane") << lakeFile << lake;
    QTest::newRow("search results") << QStringLiteral("search") << lakeFile << lake;
    QTest::newRow("图片, a computer's") << QStringLiteral("图片") << lakeFile << lake;
    QTest::newRow("图片, the phone's") << QStringLiteral("图片") << QStringLiteral("PHONE_100.jpg") << phone;
    QTest::newRow("视频") << QStringLiteral("视频") << QStringLiteral("Ball.avi")
                        << PaneRoute{QStringLiteral("家里的电脑"), {QStringLiteral("上传"), QStringLiteral("视频")}};
    QTest::newRow("音乐") << QStringLiteral("音乐") << QStringLiteral("晨曦.wav")
                        << PaneRoute{QStringLiteral("家里的电脑"), {QStringLiteral("上传"), QStringLiteral("音乐")}};
    QTest::newRow("文档") << QStringLiteral("文档") << QStringLiteral("说明.txt")
                        << PaneRoute{QStringLiteral("家里的电脑"), {QStringLiteral("上传"), QStringLiteral("文档")}};
    QTest::newRow("the own computer") << QStringLiteral("pane") << QStringLiteral("mypic.jpg")
                                      << PaneRoute{QStringLiteral("own"), {QStringLiteral("上传")}};
    QTest::newRow("the phone") << QStringLiteral("pane") << QStringLiteral("PHONE_100.jpg") << phone;
}

void PropertiesPathsTest::sameLocationFromEveryView()
{
    QFETCH(QString, view);
    QFETCH(QString, file);
    QFETCH(PaneRoute, route);
    // The pane's path: the crumbs of the file's folder, then its name.
    followPane(route);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(rowOf(file) >= 0);
    const QString panePath = crumbsPath() + QLatin1Char('/') + file;
    QVERIFY2(!panePath.contains(QStringLiteral("DEMO-")), qPrintable(panePath));
    if (view != QLatin1String("pane"))
        showView(view, file);
    if (QTest::currentTestFailed())
        return;
    const QString shot = QString::fromLatin1(QByteArray(QTest::currentDataTag()).toHex());
    const QString location = propertiesLocation(file, panePath, shot);
    std::printf("%s: pane \"%s\", properties \"%s\"\n", QTest::currentDataTag(), qUtf8Printable(panePath),
                qUtf8Printable(location));
    std::fflush(stdout);
    QCOMPARE(location, panePath);
}

int main(int argc, char **argv)
{
    return runWithSigninPeers<PropertiesPathsTest>(argc, argv, g_peers);
}

#include "tst_properties_paths.moc"
