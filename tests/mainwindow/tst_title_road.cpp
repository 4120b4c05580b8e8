// The title bar's road through the real windows, offscreen, after a real sign-in against the box,
// cloud and tunnel doubles. As the administrator: the name, role and avatar arrive; back, forward
// and refresh through the bar's buttons; a search typed into the bar finds a picture; the bar's
// upload button sends a local file into this computer's "上传" and the file arrives on the box
// and in the view; a double-clicked document is fetched and handed to the desktop's opener; the
// avatar opens the account pop-up and "登出" returns to the login window. Then as a member: the
// pop-up's "注销" asks about the box, the box removes the member, and its event ends the session
// with "您已被解除绑定".
#include "DevItem.h"
#include "FileModel.h"
#include "FileView.h"
#include "GlobalConfig.h"
#include "IdraLoginDialog.h"
#include "ImageButton.h"
#include "LeftWidget.h"
#include "LoginDevWidget.h"
#include "LoginWidget.h"
#include "LogoutDialog.h"
#include "MainWidget.h"
#include "MetaTypes.h"
#include "ModalDialogDriver.h"
#include "NavigationHistory.h"
#include "SdkListeners.h"
#include "SMessageBox.h"
#include "ShellTestKit.h"
#include "SigninPeersMain.h"
#include "TitleWidget.h"
#include "UnBindWidget.h"
#include "UserMsgPopup.h"
#include "XPushButton.h"

#include <QBuffer>
#include <QCheckBox>
#include <QDesktopServices>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

SigninPeers *g_peers = nullptr;
MainWidget *g_window = nullptr;

QByteArray pngOf(const QColor &colour)
{
    QImage image(QSize(64, 64), QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A person at the screen: answers the account window with the given account, picks the default
// box in the device list, confirms the log-out and "注销" questions and closes message boxes with
// their first button, noting what each said.
class Person : public QObject
{
public:
    explicit Person(const QString &account) : m_account(account)
    {
        static int people = 0;
        m_id = ++people;
        connect(&m_timer, &QTimer::timeout, this, [this] { look(); });
        m_timer.start(15);
    }

    QStringList questions;  // the log-out and "注销" questions
    QStringList boxes;      // the texts of every message box

private:
    void look()
    {
        IdraLoginDialog *dialog = g_idraSdk->loginDialog();
        if (dialog && dialog->isVisible() && dialog->submitButton()->isEnabled()) {
            dialog->accountEdit()->setText(m_account);
            dialog->passwordEdit()->setText(QStringLiteral("pw"));
            dialog->submitButton()->click();
            return;
        }
        for (QWidget *w : QApplication::topLevelWidgets()) {
            // Addresses are reused and the device list comes back for every sign-in: a window is
            // marked with who answered it, not remembered.
            if (!w->isVisible() || w->property("answeredByPerson").toInt() == m_id)
                continue;
            QPushButton *answer = nullptr;
            if (auto *devices = qobject_cast<LoginDevWidget *>(w)) {
                for (DevItem *row : devices->rows())
                    if (row && row->device().sn == g_peers->serial() && row->useButton()->text() == QStringLiteral("使用"))
                        answer = row->useButton();
            } else if (auto *box = qobject_cast<SMessageBox *>(w)) {
                QStringList texts;
                for (QLabel *label : box->findChildren<QLabel *>())
                    if (label->isVisible() && !label->text().isEmpty())
                        texts << label->text();
                boxes << texts.join(QStringLiteral(" | "));
                answer = box->findChild<QPushButton *>(QStringLiteral("0"));
            } else if (qobject_cast<UnBindWidget *>(w) || qobject_cast<LogoutDialog *>(w)) {
                if (auto *question = w->findChild<QLabel *>(QStringLiteral("question")))
                    questions << question->text();
                answer = qobject_cast<UnBindWidget *>(w) ? qobject_cast<UnBindWidget *>(w)->logoutButton()
                                                         : w->findChild<QPushButton *>(QStringLiteral("ok"));
            }
            if (!answer)
                continue;
            w->setProperty("answeredByPerson", m_id);
            QTimer::singleShot(0, answer, [answer] { QTest::mouseClick(answer, Qt::LeftButton); });
        }
    }

    QString m_account;
    QTimer m_timer;
    int m_id = 0;
};

// Stands in for the desktop's handler of local files.
class Opener : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl &url) { urls << url; }
};

void settle()
{
    QTRY_VERIFY_WITH_TIMEOUT(!g_window->getFileView()->isRefreshing(), 20000);
}

void click(QWidget *button)
{
    settle();
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, QPoint(3, button->height() / 2));
}

int rowOf(const QString &name)
{
    const QuorixPC::FileInfoList files = g_window->getFileModel()->files();
    for (int i = 0; i < files.size(); ++i)
        if (files.at(i).name == name)
            return i;
    return -1;
}

QStringList names()
{
    QStringList n;
    for (const QuorixPC::FileInfo &f : g_window->getFileModel()->files())
        n << f.name;
    return n;
}

// A double-click on the named item of the icon view, as a person makes it.
void doubleClickItem(const QString &name)
{
    settle();
    QTRY_VERIFY_WITH_TIMEOUT(rowOf(name) >= 0, 20000);
    FileView *view = g_window->getFileView();
    const QPoint at = view->visualRect(view->model()->index(rowOf(name), 0)).center();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
}

QPushButton *thisPcRow()
{
    for (QPushButton *b : g_window->getLeftWidget()->pcClientButtons())
        if (b->objectName() == g_config.sessionInfo.uuid)
            return b;
    return nullptr;
}

XPushButton *entry(const char *key)
{
    for (XPushButton *e : g_window->getLeftWidget()->entries())
        if (e->objectName() == QLatin1String(key))
            return e;
    return nullptr;
}

QString location()
{
    return g_window->getCurrentPath() + QLatin1Char('|') + QString::number(int(g_window->getWorkStation()));
}

int countRequests(const std::string &route)
{
    int n = 0;
    for (const boxsim::RequestRecord &r : g_peers->box().requests())
        n += (r.route == route || r.path == route) ? 1 : 0;
    return n;
}

// The box's copy of a file; empty while it is not there (yet).
QByteArray onBox(const std::string &boxPath)
{
    try {
        return QByteArray::fromStdString(g_peers->box().readFile(boxPath));
    } catch (const std::exception &) {
        return QByteArray();
    }
}

void signIn(MainWidget &w)
{
    auto *login = static_cast<LoginWidget *>(w.getLoginWidget());
    QTRY_VERIFY(login->isVisible());
    auto *agree = login->findChild<QCheckBox *>(QStringLiteral("agreeBox"));
    if (agree && !login->loginButtonWidget()->isEnabled())
        QTest::mouseClick(agree, Qt::LeftButton, Qt::NoModifier, QPoint(4, agree->height() / 2));
    QTest::mouseClick(login->loginButtonWidget(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(w.isVisible(), 60000);
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    settle();
}

void shoot(QWidget *w, const QString &name)
{
    QVERIFY(w->grab().save(shellScreenshotPath(name)));
}

}  // namespace

class TitleRoadTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void administratorRoad();
    void memberDeregisters();

private:
    std::unique_ptr<MainWidget> m_window;
    QTemporaryDir m_local;
    Opener m_opener;
    std::string m_bobUid;
};

void TitleRoadTest::initTestCase()
{
    QVERIFY(m_local.isValid());
    boxsim::BoxSim &box = g_peers->box();
    const boxsim::SimUser alice = box.addUser("alice", "pw", "Alice", true);
    box.setPlatformName(alice.uid, "演示用户");
    box.setAvatar(alice.uid, pngOf(QColor(Qt::red)).toStdString());
    const boxsim::SimUser bob = box.addUser("bob", "pw", "Bob", false);
    box.setPlatformName(bob.uid, "演示成员");
    m_bobUid = bob.uid;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &m_opener, "open");
    QGuiApplication::setQuitOnLastWindowClosed(false);

    g_config.isFirstUse = false;
    g_config.isFirstUseMini = false;
    m_window = std::make_unique<MainWidget>();
    g_window = m_window.get();
    g_config.isFirstUse = false;
    g_config.isFirstUseMini = false;
    g_config.isShowTray = true;
    // This machine's own connectivity is not the test's business: the doubles are on loopback.
    m_window->OnNetWorkStatusChanged(true);
    m_window->showFirstLogin();
}

void TitleRoadTest::cleanupTestCase()
{
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    if (m_window) {
        m_window->getLeftWidget()->stopDiskSizeTimer();
        m_window->quitApp();
        m_window.reset();
    }
    g_window = nullptr;
}

void TitleRoadTest::administratorRoad()
{
    MainWidget &w = *m_window;
    Person person(QStringLiteral("alice"));
    signIn(w);
    TitleWidget *title = w.getTitleWidget();
    const QString uuid = g_config.sessionInfo.uuid;
    QVERIFY(!uuid.isEmpty());
    boxsim::BoxSim &box = g_peers->box();
    const std::string upload = "backup/" + uuid.toStdString() + "/上传/";
    box.putFile(upload + "文档/说明.txt", "说明：这是演示文件。\n");
    box.putFile(upload + "相册/IMG_20240101_Lake.jpg", pngOf(QColor(Qt::blue)).toStdString());

    // The session's name, role, avatar and box name reach the bar.
    QTRY_COMPARE_WITH_TIMEOUT(title->nameLabel()->toolTip(), QStringLiteral("演示用户"), 20000);
    QCOMPARE(title->roleLabel()->text(), QStringLiteral("管理员"));
    QTRY_COMPARE_WITH_TIMEOUT(title->hostName(), QStringLiteral("NVX-PRO"), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(title->avatarLabel()->pixmap(Qt::ReturnByValue).toImage().pixelColor(15, 15).red() > 200,
                             20000);
    QVERIFY(!title->uploadFileButton()->isEnabled());

    // This computer's row, then its "上传" folder: the upload buttons come on there.
    QTRY_VERIFY_WITH_TIMEOUT(thisPcRow(), 20000);
    click(thisPcRow());
    QVERIFY(g_config.isOwnBackup);
    QCOMPARE(location(), "backup/" + uuid + "|3");
    QVERIFY(!title->uploadFileButton()->isEnabled());
    doubleClickItem(QStringLiteral("上传"));
    QTRY_COMPARE(location(), "backup/" + uuid + "/上传|3");
    QVERIFY(title->uploadFileButton()->isEnabled());
    QVERIFY(title->uploadFolderButton()->isEnabled());
    QVERIFY(title->backButton()->isEnabled());

    // Back and forward through the bar's buttons; refresh lists the folder again.
    click(title->backButton());
    QCOMPARE(location(), "backup/" + uuid + "|3");
    QVERIFY(!title->uploadFileButton()->isEnabled());
    QVERIFY(title->forwardButton()->isEnabled());
    click(title->forwardButton());
    QCOMPARE(location(), "backup/" + uuid + "/上传|3");
    QVERIFY(title->uploadFileButton()->isEnabled());
    settle();
    box.clearRequests();
    click(title->backButton());
    QCOMPARE(location(), "backup/" + uuid + "|3");
    click(title->forwardButton());
    settle();
    const int listings = countRequests("/nexum/v1/file:list");
    ImageButton *refresh = nullptr;
    for (ImageButton *b : title->findChildren<ImageButton *>())
        if (b->accessibleName() == QStringLiteral("刷新"))
            refresh = b;
    QVERIFY(refresh);
    click(refresh);
    settle();
    QTRY_VERIFY_WITH_TIMEOUT(countRequests("/nexum/v1/file:list") > listings, 20000);
    QCOMPARE(location(), "backup/" + uuid + "/上传|3");

    // The bar's upload button: the file dialog answered like a person would, the file on the box
    // and then in the folder's view.
    const QString localName = QStringLiteral("路测上传.txt");
    const QByteArray content = "uploaded through the title bar\n";
    {
        QFile local(m_local.filePath(localName));
        QVERIFY(local.open(QIODevice::WriteOnly));
        local.write(content);
    }
    QString caption;
    ModalDialogDriver::whenModal([&](QWidget *modal) {
        auto *dialog = qobject_cast<QFileDialog *>(modal);
        if (!dialog) {
            modal->close();
            return;
        }
        caption = dialog->windowTitle();
        dialog->setDirectory(m_local.path());
        auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        if (!edit) {
            dialog->reject();
            return;
        }
        edit->setText(localName);
        QTest::keyClick(edit, Qt::Key_Return);
    });
    click(title->uploadFileButton());
    QCOMPARE(caption, QStringLiteral("上传"));
    const std::string boxPath = upload + localName.toStdString();
    QTRY_COMPARE_WITH_TIMEOUT(onBox(boxPath), content, 60000);
    QTRY_VERIFY_WITH_TIMEOUT(names().contains(localName), 30000);

    // A double-clicked document: fetched whole, then handed to the desktop's opener.
    m_opener.urls.clear();
    doubleClickItem(QStringLiteral("文档"));
    QTRY_COMPARE(location(), "backup/" + uuid + "/上传/文档|3");
    doubleClickItem(QStringLiteral("说明.txt"));
    QTRY_COMPARE_WITH_TIMEOUT(m_opener.urls.size(), 1, 30000);
    QFile copy(m_opener.urls.first().toLocalFile());
    QVERIFY(copy.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(copy.readAll()), QStringLiteral("说明：这是演示文件。\n"));

    // A search typed into the bar in the PC backups finds the picture; the location stays.
    click(entry("pcclient"));
    settle();
    QCOMPARE(location(), QStringLiteral("backup/|3"));
    QVERIFY(title->searchBox()->isVisible());
    QSignalSpy searches(title, &TitleWidget::searchChanged);
    title->searchEdit()->setFocus();
    QTest::keyClicks(title->searchEdit(), QStringLiteral("Lake"));
    QTest::keyClick(title->searchEdit(), Qt::Key_Return);
    QCOMPARE(searches.count(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(names().contains(QStringLiteral("IMG_20240101_Lake.jpg")), 20000);
    QVERIFY(!names().contains(QStringLiteral("说明.txt")));
    QCOMPARE(location(), QStringLiteral("backup/|3"));
    settle();
    shoot(&w, QStringLiteral("title-road-search.png"));

    // The avatar opens the account pop-up under the bar, with the session's lines.
    QTest::mouseClick(title->avatarLabel(), Qt::LeftButton);
    UserMsgPopup *popup = title->popup();
    QVERIFY(popup);
    QTRY_VERIFY(popup->isVisible());
    QCOMPARE(popup->size(), QSize(182, 352));
    QTRY_COMPARE_WITH_TIMEOUT(popup->findChild<QLabel *>(QStringLiteral("serverValue"))->toolTip(),
                              QStringLiteral("NVX-PRO"), 20000);
    QCOMPARE(popup->findChild<QLabel *>(QStringLiteral("userValue"))->toolTip(), QStringLiteral("演示用户"));
    QCOMPARE(popup->findChild<QLabel *>(QStringLiteral("roleValue"))->text(), QStringLiteral("管理员"));
    QVERIFY(!popup->findChild<QPushButton *>(QStringLiteral("deregister"))->isVisible());
    // It stays while the avatar is hot, however long.
    QTest::qWait(400);
    QVERIFY(popup->isVisible());
    shoot(popup, QStringLiteral("title-road-popup-admin.png"));

    // "登出": asked, then the login window.
    QTest::mouseClick(popup->findChild<QPushButton *>(QStringLiteral("logout")), Qt::LeftButton);
    QVERIFY(!popup->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(w.getLoginWidget()->isVisible(), 30000);
    QCOMPARE(person.questions, QStringList{QStringLiteral("确定登出吗？")});
    QVERIFY(!w.isVisible());
    QVERIFY(!g_config.isLoggedIn);
}

void TitleRoadTest::memberDeregisters()
{
    MainWidget &w = *m_window;
    Person person(QStringLiteral("bob"));
    // The member signs in from a computer of its own: the box keeps this client's record for the
    // administrator, whose client it is.
    const QString adminClient = g_config.sessionInfo.uuid;
    g_config.sessionInfo.uuid = QStringLiteral("b0b0000000000000000000000000000000000000000000000000000000000001");
    signIn(w);
    QVERIFY(g_config.sessionInfo.uuid != adminClient);
    TitleWidget *title = w.getTitleWidget();
    QTRY_COMPARE_WITH_TIMEOUT(title->nameLabel()->toolTip(), QStringLiteral("演示成员"), 20000);
    QCOMPARE(title->roleLabel()->text(), QStringLiteral("普通用户"));
    QTRY_COMPARE_WITH_TIMEOUT(title->hostName(), QStringLiteral("NVX-PRO"), 20000);

    QTest::mouseClick(title->avatarLabel(), Qt::LeftButton);
    UserMsgPopup *popup = title->popup();
    QTRY_VERIFY(popup->isVisible());
    QCOMPARE(popup->size(), QSize(182, 402));
    QPushButton *deregister = popup->findChild<QPushButton *>(QStringLiteral("deregister"));
    QVERIFY(deregister->isVisible());
    QTRY_COMPARE_WITH_TIMEOUT(popup->findChild<QLabel *>(QStringLiteral("serverValue"))->toolTip(),
                              QStringLiteral("NVX-PRO"), 20000);
    shoot(popup, QStringLiteral("title-road-popup-member.png"));

    // "注销": the question names the box; confirmed, the box removes the member and its event
    // ends the session with the notice.
    g_peers->box().clearRequests();
    QTest::mouseClick(deregister, Qt::LeftButton);
    QTRY_COMPARE(person.questions, QStringList{QStringLiteral("确定从 NVX-PRO上注销吗?")});
    QTRY_VERIFY_WITH_TIMEOUT(!g_config.isLoggedIn, 60000);
    QTRY_VERIFY_WITH_TIMEOUT(w.getLoginWidget()->isVisible(), 30000);
    QVERIFY(!w.isVisible());
    QTRY_COMPARE(person.boxes.filter(QStringLiteral("您已被解除绑定")).size(), 1);
    bool deleted = false;
    for (const boxsim::RequestRecord &r : g_peers->box().requests())
        deleted |= r.route == "/nexum/user:delete" && r.body.find(m_bobUid) != std::string::npos;
    QVERIFY(deleted);
    // The member is gone from the box: signing in again finds no box to use.
    QVERIFY(g_config.currentUser.session.isEmpty());
}

int main(int argc, char **argv)
{
    return runWithSigninPeers<TitleRoadTest>(argc, argv, g_peers);
}

#include "tst_title_road.moc"
