// A settings change that cannot be written, made through the real options dialog offscreen: the
// settings file on a small disk of the test's own that is made read-only and then full. The user
// is told once per cause in the client's message box, naming the file and the reason; the
// window goes on with the new values; the file on disk stays whole; the first change after the
// disk takes writes again saves everything that is in memory. Needs root for the mount.
#include "OptionsTestKit.h"

#include "../faults/SmallDisk.h"
#include "MetaTypes.h"
#include "OptionSettingDialog.h"
#include "SMessageBox.h"
#include "StoreNoticeBox.h"
#include "StoreNotices.h"

#include <QCheckBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QtTest>

using namespace optionskit;

namespace {

boxsim::BoxSim *g_sim = nullptr;
const char kClient[] = "5e77a1b2c3d4e5f6a7b8c9d0e1f2a3b4c5d6e7f8a9b0c1d2e3f4a5b6c7d8e9f0";
constexpr qint64 kDiskBytes = 4 * 1024 * 1024;

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QJsonObject settingsIn(const QString &path)
{
    return QJsonDocument::fromJson(readAll(path)).object();
}

// The settings notices on screen now, their texts with the wrapping's line breaks taken out.
QStringList noticesShown()
{
    QStringList texts;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        auto *box = qobject_cast<SMessageBox *>(w);
        if (!box || !box->isVisible())
            continue;
        for (QLabel *label : box->findChildren<QLabel *>())
            if (label->text().contains(QStringLiteral("设置无法保存")))
                texts << label->text().remove(QStringLiteral("<br/>")).remove(QLatin1Char('\n'));
    }
    return texts;
}

void closeNotices()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *box = qobject_cast<SMessageBox *>(w); box && box->isVisible())
            click(box, QStringLiteral("0"));
}

} // namespace

class SettingsNotSavedTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void eachCauseIsToldOnceAndTheNextSaveWritesAll();
    void noticeScreenshots();

private:
    // Clicks a check box of the dialog and lets the queued notice arrive.
    void clickOption(const char *name);

    QTemporaryDir m_dir;
    std::unique_ptr<SmallDisk> m_disk;
    QString m_configPath;
    std::unique_ptr<TestMainWindow> m_main;
    std::unique_ptr<OptionSettingDialog> m_dialog;
    boxsim::SimUser m_alice;
    boxsim::SimSession m_session;
};

void SettingsNotSavedTest::initTestCase()
{
    QuorixPC::registerMetaTypes();
    m_disk = std::make_unique<SmallDisk>(m_dir.filePath(QStringLiteral("disk")), kDiskBytes);
    if (!m_disk->available())
        QSKIP("needs root to mount a small disk of its own");
    m_alice = g_sim->addUser("alice", "pw", "Alice", true);
    m_session = g_sim->signIn("alice", kClient);
    g_sim->addBackupClient(m_alice.uid, kClient, "windows", "my-pc");
    m_configPath = m_disk->path(QStringLiteral("configure.ini"));
    g_config.initWithPath(m_configPath);
    g_config.dpiScale = 1.0;
    g_config.isShowTray = true;
    g_config.isAutoRun = false;
    g_config.currentUser.userName = QStringLiteral("alice");
    g_config.currentUser.joinPlan = true;
    g_config.userList = {g_config.currentUser};
    QVERIFY(g_config.save());
    m_main = std::make_unique<TestMainWindow>(m_dir.filePath(QStringLiteral("dmi")));
    m_main->resize(900, 600);
    m_main->show();
    // After the login window is made: it starts from no session.
    useSession(*g_sim, m_session, QString::fromLatin1(kClient));
    // The client's own road: the main window shows what the settings store reports.
    new StoreNoticeBox(m_main.get());
}

void SettingsNotSavedTest::cleanupTestCase()
{
    m_dialog.reset();
    m_main.reset();
    if (m_disk && m_disk->available()) {
        m_disk->setReadOnly(false);
        m_disk->clear();
    }
    m_disk.reset();
}

void SettingsNotSavedTest::clickOption(const char *name)
{
    auto *box = m_dialog->findChild<QCheckBox *>(QString::fromLatin1(name));
    QVERIFY(box);
    click(m_dialog.get(), QString::fromLatin1(name));
    // The notice is queued from inside the save.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

void SettingsNotSavedTest::eachCauseIsToldOnceAndTheNextSaveWritesAll()
{
    StoreNotices::instance()->reset();
    const QByteArray before = readAll(m_configPath);
    QCOMPARE(settingsIn(m_configPath).value("isshowtray").toBool(), true);
    // Any modal box on the way would be a box the user has to answer: there must be none.
    ModalScript script;
    m_dialog = std::make_unique<OptionSettingDialog>(m_main.get());
    m_dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_dialog.get()));
    QTRY_COMPARE_WITH_TIMEOUT(m_dialog->confirmedName(), QStringLiteral("my-pc"), 10000);

    struct Step {
        const char *what;
        std::function<bool()> makeUnwritable;
        const char *option;
        bool told;
        QString reason;
    };
    const QString path = m_configPath;
    const std::vector<Step> steps = {
        {"read-only", [this] { return m_disk->setReadOnly(true); }, "quitBox", true, QStringLiteral("没有写入权限")},
        {"read-only, the same cause again", [] { return true; }, "autoRunBox", false, {}},
        {"full", [this] { return m_disk->setReadOnly(false) && m_disk->fill(0); }, "trayBox", true,
         QStringLiteral("磁盘空间不足")},
        {"full, the same cause again", [] { return true; }, "planBox", false, {}},
        {"read-only after full: told before", [this] { return m_disk->setReadOnly(true); }, "quitBox", false, {}},
    };
    for (const Step &step : steps) {
        QVERIFY2(step.makeUnwritable(), step.what);
        clickOption(step.option);
        if (step.told) {
            QTRY_COMPARE_WITH_TIMEOUT(noticesShown().size(), 1, 5000);
            const QString text = noticesShown().first();
            QVERIFY2(text.contains(path), qPrintable(text));
            QVERIFY2(text.contains(step.reason), qPrintable(QStringLiteral("%1: %2").arg(step.what, text)));
            closeNotices();
        } else {
            QTest::qWait(50);
            QVERIFY2(noticesShown().isEmpty(), step.what);
        }
        // The old file stays whole whatever failed.
        QCOMPARE(readAll(m_configPath), before);
    }
    // The window goes on with the values in memory.
    QCOMPARE(g_config.isShowTray, false);
    QCOMPARE(g_config.isAutoRun, true);
    QCOMPARE(g_config.currentUser.joinPlan, false);
    QVERIFY(m_dialog->findChild<QCheckBox *>(QStringLiteral("quitBox"))->isChecked());

    // Writable again: the next change saves all of them, without a word.
    QVERIFY(m_disk->setReadOnly(false));
    m_disk->clear();
    clickOption("planBox");
    QTest::qWait(50);
    QVERIFY(noticesShown().isEmpty());
    const QJsonObject saved = settingsIn(m_configPath);
    QCOMPARE(saved.value("isshowtray").toBool(true), false);
    QCOMPARE(saved.value("isautorun").toBool(false), true);
    QCOMPARE(saved.value("userlist").toArray().first().toObject().value("joinplan").toBool(false), true);
    m_dialog.reset();
    QVERIFY2(script.messages.isEmpty(), qPrintable(script.messages.isEmpty() ? QString() : script.messages.first().text));
    QVERIFY(script.unexpected.isEmpty());
}

// The notice as the user sees it, at scale 1 and 2.
void SettingsNotSavedTest::noticeScreenshots()
{
    for (const double scale : {1.0, 2.0}) {
        StoreNotices::instance()->reset();
        g_config.dpiScale = scale;
        QVERIFY(m_disk->setReadOnly(true));
        QVERIFY(!g_config.save());
        QTRY_COMPARE_WITH_TIMEOUT(noticesShown().size(), 1, 5000);
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *box = qobject_cast<SMessageBox *>(w); box && box->isVisible()) {
                QVERIFY(QTest::qWaitForWindowExposed(box));
                box->grab().save(screenshotPath(QStringLiteral("settings_not_saved_x%1.png").arg(int(scale))));
            }
        closeNotices();
        QVERIFY(m_disk->setReadOnly(false));
    }
    g_config.dpiScale = 1.0;
    QVERIFY(g_config.save());
}

int main(int argc, char **argv)
{
    boxsim::BoxSim sim;
    if (!sim.start())
        qFatal("the box double did not start");
    g_sim = &sim;
    testkit::pointAtCloud(sim);
    QApplication app(argc, argv);
    QFont::insertSubstitution(QStringLiteral("微软雅黑"), QStringLiteral("WenQuanYi Micro Hei"));
    SettingsNotSavedTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_settings_not_saved.moc"
