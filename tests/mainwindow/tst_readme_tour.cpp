// The README's tour of the demo, followed as it is written, against the doubles `make run` starts
// with the same demo content (tessaro-boxsim --demo: the demo account, its two boxes, the member
// and its computer). The tour's quoted names are read from the README itself, so a name the tour
// quotes and the client does not show fails here: each is looked for in the windows the tour
// passes through, in the order a newcomer meets them (the login window, the device list, the
// first-use guide, the navigation pane's entries and what they list, the title bar, the tray
// menu, the account pop-up, the box switch, user management and a member's clients). What the
// tour says of a name is checked where it is said: the member's row and role in user management,
// the administrator's pop-up without "注销", the member refused on a computer the administrator
// holds, and, on a box where this computer is nobody's yet (a new `make run`), the member's own
// pop-up with "注销", which removes the member from the box.
#include "DevItem.h"
#include "DeviceItem.h"
#include "FileModel.h"
#include "FileView.h"
#include "GlobalConfig.h"
#include "IdraLoginDialog.h"
#include "LeftWidget.h"
#include "LoginDevWidget.h"
#include "LoginWidget.h"
#include "MainWidget.h"
#include "MainWindowSteps.h"
#include "MaskWidget.h"
#include "MetaTypes.h"
#include "ModalDialogDriver.h"
#include "PathWidget.h"
#include "PcClientButton.h"
#include "SdkListeners.h"
#include "SigninPeersMain.h"
#include "SystemTray.h"
#include "TitleWidget.h"
#include "TreeView.h"
#include "UserItem.h"
#include "UserManageDialog.h"
#include "UserMsgPopup.h"
#include "XPushButton.h"

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

SigninPeers *g_peers = nullptr;

QString shotPath(const QString &name)
{
    const QString folder = QStringLiteral(README_TOUR_SCREENSHOT_DIR);
    QDir().mkpath(folder);
    // The run at 192 dpi shows the client at scale 2.
    return folder + QLatin1Char('/') + name + (g_config.dpiScale > 1 ? QStringLiteral("@2x") : QString())
        + QStringLiteral(".png");
}

// The README's part on `make run`'s demo: from its first line up to the next paragraph on
// something else.
QString tourText()
{
    QFile file(QStringLiteral(README_PATH));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    const QString text = QString::fromUtf8(file.readAll());
    const int from = text.indexOf(QStringLiteral("`make run` first starts"));
    const int to = text.indexOf(QStringLiteral("Both call `scripts/install-deps`"), from);
    return from < 0 || to < 0 ? QString() : text.mid(from, to - from);
}

// Every name the tour quotes ("…"). A trailing " …" stands for the rest of a longer text: such a
// name is the start of what the client shows.
struct QuotedName {
    QString text;
    bool start = false;
};

QList<QuotedName> quotedNames(const QString &tour)
{
    QList<QuotedName> names;
    QStringList seen;
    const QRegularExpression quoted(QStringLiteral("\"([^\"\\n]+)\""));
    for (auto it = quoted.globalMatch(tour); it.hasNext();) {
        QuotedName name{it.next().captured(1)};
        if (name.text.endsWith(QStringLiteral(" …"))) {
            name.text.chop(2);
            name.start = true;
        }
        if (!seen.contains(name.text)) {
            seen << name.text;
            names << name;
        }
    }
    return names;
}

void click(QWidget *w)
{
    QVERIFY(w);
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, w->rect().center());
}

} // namespace

class ReadmeTourTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void administratorTour();
    void memberRefusedOnTheAdministratorsComputer();
    void memberOnANewBox();
    void everyQuotedNameShown();
    void cleanupTestCase();

private:
    // The texts a person can read in a widget and its visible children: labels, buttons, menu
    // entries, list entries and the names of rows that paint their own text.
    void see(QWidget *root);
    void seeTopLevels();
    void seeText(const QString &text);
    // The login window's road: the agreement, "登录使用", the account and its password, and the
    // box's row in the device list, whose "使用" is pressed when useBox.
    void signIn(const QString &account, bool useBox);
    void walkGuide();
    void walkNavigationPane();
    // Opens the account pop-up, the person's pointer on it.
    UserMsgPopup *openPopup();
    void logOut();

    std::unique_ptr<MainWidget> m_window;
    QStringList m_seen;
    // The refused row's two lines.
    QStringList m_refusal;
};

void ReadmeTourTest::initTestCase()
{
    QVERIFY2(!quotedNames(tourText()).isEmpty(), "the README has no tour of the demo");
    boxsim::BoxSim &box = g_peers->box();
    // What tessaro-boxsim --demo holds.
    const boxsim::SimUser owner = box.addDemoContent("demo", "demo");
    box.addDemoHousehold(owner);
    QGuiApplication::setQuitOnLastWindowClosed(false);
    // Every `make run` starts with new settings: the first-use guide shows.
    m_window = startMainWindow(true);
}

void ReadmeTourTest::cleanupTestCase()
{
    ModalDialogDriver::cancelPending();
    if (m_window)
        m_window->quitApp();
    m_window.reset();
}

void ReadmeTourTest::seeText(const QString &text)
{
    const QString plain = text.trimmed();
    if (!plain.isEmpty() && !m_seen.contains(plain))
        m_seen << plain;
}

void ReadmeTourTest::see(QWidget *root)
{
    if (!root || !root->isVisible())
        return;
    QList<QWidget *> widgets = root->findChildren<QWidget *>();
    widgets.prepend(root);
    for (QWidget *w : widgets) {
        if (!w->isVisible())
            continue;
        seeText(w->accessibleName());
        if (auto *label = qobject_cast<QLabel *>(w))
            seeText(label->text());
        if (auto *button = qobject_cast<QAbstractButton *>(w))
            seeText(button->text());
        if (auto *combo = qobject_cast<QComboBox *>(w))
            for (int i = 0; i < combo->count(); ++i)
                seeText(combo->itemText(i));
        if (auto *row = qobject_cast<UserItem *>(w)) {
            seeText(row->shownName());
            seeText(row->roleText());
        }
        for (QAction *action : w->actions())
            seeText(action->text());
    }
}

void ReadmeTourTest::seeTopLevels()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        see(w);
}

void ReadmeTourTest::signIn(const QString &account, bool useBox)
{
    auto *login = static_cast<LoginWidget *>(m_window->getLoginWidget());
    if (!login->isVisible())
        m_window->showFirstLogin();
    QTRY_VERIFY(login->isVisible());
    see(login);
    bool accountAnswered = false;
    bool devicesSeen = false;
    QTimer person;
    connect(&person, &QTimer::timeout, this, [&] {
        IdraLoginDialog *dialog = g_idraSdk->loginDialog();
        if (!accountAnswered && dialog && dialog->isVisible() && dialog->submitButton()->isEnabled()) {
            accountAnswered = true;
            dialog->accountEdit()->setText(account);
            dialog->passwordEdit()->setText(account);
            dialog->submitButton()->click();
        }
        for (QWidget *w : QApplication::topLevelWidgets()) {
            auto *devices = qobject_cast<LoginDevWidget *>(w);
            if (!devices || !devices->isVisible() || devices->rows().isEmpty())
                continue;
            DevItem *row = devices->rows().value(0);
            if (!useBox && devicesSeen && row && !row->firstTip().isEmpty()) {
                // The box's answer to "使用", on the row; the person closes the list.
                m_refusal = QStringList{row->firstTip(), row->secondTip()};
                see(devices);
                devices->grab().save(shotPath(QStringLiteral("member-refused")));
                devices->close();
                continue;
            }
            if (devicesSeen || !row || row->useButton()->text() != QStringLiteral("使用"))
                continue;
            devicesSeen = true;
            see(devices);
            click(row->useButton());
        }
    });
    person.start(50);
    pressLogin(login);
    if (useBox)
        QTRY_VERIFY_WITH_TIMEOUT(m_window->isVisible() && g_config.isLoggedIn, 60000);
    else
        QTRY_VERIFY_WITH_TIMEOUT(!m_refusal.isEmpty(), 60000);
    person.stop();
    QVERIFY(accountAnswered);
    QVERIFY(devicesSeen);
}

void ReadmeTourTest::walkGuide()
{
    MaskWidget *guide = m_window->getMaskWidget();
    QTRY_VERIFY(guide->isVisible());
    for (int page = 0; page < 10 && guide->isVisible(); ++page) {
        see(guide);
        QVERIFY(m_window->grab().save(shotPath(QStringLiteral("guide-%1").arg(page + 1))));
        if (guide->nextButton()->text() == QStringLiteral("我知道了")) {
            click(guide->nextButton());
            break;
        }
        click(guide->nextButton());
    }
    QTRY_VERIFY(!guide->isVisible());
}

void ReadmeTourTest::walkNavigationPane()
{
    FileModel *model = m_window->getFileModel();
    const QList<XPushButton *> entries = m_window->getLeftWidget()->entries();
    for (XPushButton *entry : entries) {
        seeText(entry->text());
        seeText(entry->accessibleName());
        // The safebox asks for a PIN of its own first.
        if (entry->text() == QStringLiteral("保险箱"))
            continue;
        QSignalSpy listed(model, &QAbstractItemModel::modelReset);
        click(entry);
        listed.wait(20000);
        QTRY_VERIFY_WITH_TIMEOUT(!m_window->getFileView()->isRefreshing(), 20000);
        see(m_window.get());
        for (const QuorixPC::FileInfo &file : model->files())
            seeText(file.name);
    }
    // Each computer under "电脑端备份" in turn, this one and the demo's.
    click(entries.value(0));
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->getLeftWidget()->findChildren<PcClientButton *>().isEmpty(), 20000);
    // The list is made anew as the pane follows the path: each computer is found again by name.
    QStringList computers;
    for (PcClientButton *computer : m_window->getLeftWidget()->findChildren<PcClientButton *>())
        computers << computer->toolTip();
    for (const QString &name : qAsConst(computers)) {
        seeText(name);
        PcClientButton *computer = nullptr;
        for (PcClientButton *b : m_window->getLeftWidget()->findChildren<PcClientButton *>())
            if (b->toolTip() == name)
                computer = b;
        QVERIFY2(computer, qUtf8Printable(name));
        QSignalSpy listed(model, &QAbstractItemModel::modelReset);
        click(computer);
        listed.wait(20000);
        QTRY_VERIFY_WITH_TIMEOUT(!m_window->getFileView()->isRefreshing(), 20000);
        for (const QuorixPC::FileInfo &file : model->files())
            seeText(file.name);
    }
    QVERIFY(m_window->grab().save(shotPath(QStringLiteral("main-window"))));
}

UserMsgPopup *ReadmeTourTest::openPopup()
{
    TitleWidget *title = m_window->getTitleWidget();
    QCursor::setPos(title->avatarLabel()->mapToGlobal(title->avatarLabel()->rect().center()));
    if (!QMetaObject::invokeMethod(title, "onPopup"))
        return nullptr;
    UserMsgPopup *popup = title->popup();
    if (!QTest::qWaitFor([popup] { return popup->isVisible(); }, 5000))
        return nullptr;
    QCursor::setPos(popup->mapToGlobal(popup->rect().center()));
    return popup;
}

void ReadmeTourTest::logOut()
{
    QVERIFY2(logOutAnsweringYes(m_window.get()), "the login window did not come back after the log-out");
}

// As the tour goes for the demo account: sign in, the guide, the files, the pop-up with what it
// offers an administrator, the second box, user management with the member.
void ReadmeTourTest::administratorTour()
{
    signIn(QStringLiteral("demo"), true);
    walkGuide();
    walkNavigationPane();
    if (QTest::currentTestFailed())
        return;
    see(m_window->getTitleWidget());
    // The tray's menu.
    if (QMenu *menu = m_window->getSystemTray()->menu())
        for (QAction *action : menu->actions())
            seeText(action->text());

    UserMsgPopup *popup = openPopup();
    QVERIFY(popup);
    see(popup);
    QVERIFY(popup->grab().save(shotPath(QStringLiteral("administrator-popup"))));
    auto *logout = popup->findChild<QPushButton *>(QStringLiteral("logout"));
    auto *deregister = popup->findChild<QPushButton *>(QStringLiteral("deregister"));
    QVERIFY(logout && deregister);
    QCOMPARE(logout->text(), QStringLiteral("登出"));
    QVERIFY(logout->isVisible());
    // An administrator's pop-up has no "注销".
    QVERIFY(!deregister->isVisible());
    QCOMPARE(popup->findChild<QLabel *>(QStringLiteral("roleValue"))->text(), QStringLiteral("管理员"));

    // "我的Tessaro" lists the account's boxes; closed again, nothing is switched.
    QStringList boxes;
    ModalDialogDriver::whenModal(
        [&](QWidget *modal) {
            if (auto *devices = qobject_cast<LoginDevWidget *>(modal)) {
                see(devices);
                for (DevItem *row : devices->rows())
                    if (auto *name = row->findChild<QLabel *>(QStringLiteral("name")))
                        boxes << name->accessibleName();
                devices->grab().save(shotPath(QStringLiteral("my-boxes")));
            }
            modal->close();
        },
        20000);
    auto *myBoxes = popup->findChild<QPushButton *>(QStringLiteral("myDevices"));
    QVERIFY(myBoxes);
    seeText(myBoxes->text());
    click(myBoxes);
    QTRY_VERIFY_WITH_TIMEOUT(!boxes.isEmpty(), 20000);
    QVERIFY2(boxes.contains(QStringLiteral("NVX-HOME")), qPrintable(boxes.join(QLatin1Char('|'))));
    popup->hide();

    // "用户管理": the member by the name and role the tour gives, then its clients.
    UserManageDialog users(m_window.get());
    users.show();
    QVERIFY(QTest::qWaitForWindowExposed(&users));
    UserItem *member = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            for (UserItem *row : users.findChildren<UserItem *>())
                if (!row->info().admin)
                    member = row;
            return member != nullptr;
        }(),
        20000);
    // The list lays its rows out on later turns of the loop.
    QTRY_VERIFY([&] {
        const QList<UserItem *> rows = users.findChildren<UserItem *>();
        for (int i = 0; i < rows.size(); ++i)
            for (int j = i + 1; j < rows.size(); ++j)
                if (QRect(rows[i]->mapTo(&users, QPoint()), rows[i]->size())
                        .intersects(QRect(rows[j]->mapTo(&users, QPoint()), rows[j]->size())))
                    return false;
        return rows.size() >= 2;
    }());
    see(&users);
    QVERIFY(users.grab().save(shotPath(QStringLiteral("user-management"))));
    QCOMPARE(member->shownName(), QStringLiteral("演示成员"));
    QCOMPARE(member->roleText(), QStringLiteral("用户"));
    QVERIFY(member->opensMember());
    click(member);
    auto *clients = users.findChild<QListWidget *>(QStringLiteral("clients"));
    QVERIFY(clients);
    QTRY_VERIFY_WITH_TIMEOUT(clients->isVisible() && clients->count() > 0, 20000);
    see(&users);
    QVERIFY(users.grab().save(shotPath(QStringLiteral("member-clients"))));
    users.close();

    logOut();
}

// Signed in as the member on the computer the administrator's client holds on the box: the box
// names the cause on the box's row.
void ReadmeTourTest::memberRefusedOnTheAdministratorsComputer()
{
    signIn(QStringLiteral("member"), false);
    QCOMPARE(m_refusal, (QStringList{QStringLiteral("本机已被此设备的其他账号注册"), QStringLiteral("请使用该账号登录")}));
    seeText(m_refusal.value(0));
    // With the device list closed, the person is back at the login window.
    QTRY_VERIFY_WITH_TIMEOUT(m_window->getLoginWidget()->isVisible() && !g_config.isLoggedIn, 20000);
}

// A new `make run` has a new box, where this computer is nobody's: the member signs in first, its
// pop-up offers "注销", and that removes it from the box.
void ReadmeTourTest::memberOnANewBox()
{
    boxsim::BoxSim &box = g_peers->box();
    box.removeClient(g_config.sessionInfo.uuid.toStdString());
    signIn(QStringLiteral("member"), true);
    if (QTest::currentTestFailed())
        return;
    if (m_window->getMaskWidget()->isVisible())
        walkGuide();
    UserMsgPopup *popup = openPopup();
    QVERIFY(popup);
    see(popup);
    QVERIFY(popup->grab().save(shotPath(QStringLiteral("member-popup"))));
    auto *deregister = popup->findChild<QPushButton *>(QStringLiteral("deregister"));
    QVERIFY(deregister);
    QVERIFY(deregister->isVisible());
    QCOMPARE(deregister->text(), QStringLiteral("注销"));
    QCOMPARE(popup->findChild<QLabel *>(QStringLiteral("roleValue"))->text(), QStringLiteral("普通用户"));

    // "注销" asks first, then removes the member: the client is back at the login window.
    const size_t requestsBefore = box.requests().size();
    QString question;
    QStringList told;
    ModalDialogDriver::whenModal(
        [&question, &told](QWidget *modal) {
            if (auto *text = modal->findChild<QLabel *>(QStringLiteral("question")))
                question = text->text();
            // The client then says the member has left the box, and the person closes that too.
            ModalDialogDriver::whenModal(
                [&told](QWidget *message) {
                    for (QLabel *label : message->findChildren<QLabel *>())
                        if (!label->text().isEmpty())
                            told << label->text();
                    if (!ModalDialogDriver::clickButton(message, QStringLiteral("0")))
                        message->close();
                },
                30000);
            if (!ModalDialogDriver::clickButton(modal, QStringLiteral("ok")))
                modal->close();
        },
        20000);
    click(deregister);
    QTRY_VERIFY_WITH_TIMEOUT(!question.isEmpty(), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(m_window->getLoginWidget()->isVisible() && !g_config.isLoggedIn, 60000);
    std::fprintf(stderr, "asked: %s; then told: %s\n", qUtf8Printable(question), qUtf8Printable(told.join(QStringLiteral(" | "))));
    // The box took the member's removal of itself.
    bool removed = false;
    for (const boxsim::RequestRecord &r : box.requestsFrom(requestsBefore))
        removed = removed || (r.path == "/nexum/user" && r.status == 200 && r.errorCode == 0);
    QVERIFY2(removed, "the box was not asked to remove the member, or refused");
}

void ReadmeTourTest::everyQuotedNameShown()
{
    const QList<QuotedName> names = quotedNames(tourText());
    QStringList missing;
    QStringList all;
    for (const QuotedName &name : names) {
        all << name.text;
        bool shown = false;
        for (const QString &text : qAsConst(m_seen))
            shown = shown || text == name.text || (name.start && text.startsWith(name.text));
        if (!shown)
            missing << name.text;
    }
    std::fprintf(stderr, "the tour quotes %d names: %s\n", int(names.size()), qUtf8Printable(all.join(QStringLiteral(", "))));
    QVERIFY2(missing.isEmpty(), qUtf8Printable(QStringLiteral("the tour quotes what the client does not show: ")
                                               + missing.join(QStringLiteral(", ")) + QStringLiteral("\nshown: ")
                                               + m_seen.join(QStringLiteral(", "))));
}

int main(int argc, char **argv)
{
    return runWithSigninPeers<ReadmeTourTest>(argc, argv, g_peers);
}

#include "tst_readme_tour.moc"
