#pragma once
// The backup dialog's first-use road for tests that run it over large trees: the dialog shown,
// folders chosen and the backup started through its buttons, its status page read, the box's copy
// of a tree counted, and a main() that gives the program private folders, the offscreen screen and
// shortened waits before anything reads them.

#include "BackupFixture.h"
#include "BackupSetDialog.h"
#include "ClientFolders.h"
#include "DialogFixture.h"
#include "MyRelaySingleton.h"

#include <QApplication>
#include <QDirIterator>
#include <QLabel>
#include <QStackedWidget>
#include <QTemporaryDir>

#include <functional>
#include <memory>

#include <sys/stat.h>

namespace backup_test {

class DialogRoad : public BackupFixture
{
protected:
    void openRoad()
    {
        openSession();
        m_folders.install();
    }

    void showDialog()
    {
        resetSession();
        m_messages.clear();
        m_folders.queue.clear();
        m_dialog = std::make_unique<BackupSetDialog>();
        m_dialog->showBackupSettings();
        QVERIFY(QTest::qWaitForWindowExposed(m_dialog.get()));
    }

    void closeDialog()
    {
        stopPasses();
        m_dialog.reset();
        QCoreApplication::processEvents();
    }

    int page() const { return child<QStackedWidget>(m_dialog.get(), "m_pStackedWidget")->currentIndex(); }
    QPushButton *button(const QString &name) const { return child<QPushButton>(m_dialog.get(), name); }
    QLabel *label(const QString &name) const { return child<QLabel>(m_dialog.get(), name); }
    QString stateText() const { return label("m_pStateLabel")->text(); }
    // Which picture the status page shows beside its text: the done tick (":/backups/backups/
    // StateFree_2x.png"), the failure's, ...
    bool statePictureIs(const QString &resource) const
    {
        const QPixmap shown = label("m_pStatePicLabel")->pixmap(Qt::ReturnByValue);
        return !shown.isNull() && shown.toImage() == QPixmap(resource).toImage();
    }

    // From the start page to the running backup of the given folders; started runs around the
    // press of the rules page's start button (which starts the monitors).
    void firstUse(const QStringList &folders, const std::function<void()> &started = {})
    {
        QCOMPARE(page(), 0);
        click(button("m_pPage1StartBtn"));
        QCOMPARE(page(), 1);
        for (int i = 0; i < folders.size(); ++i) {
            m_folders.queue << folders.at(i);
            click(button(QStringLiteral("m_pPage2ChoiceBtn%1").arg(i)));
        }
        click(button("m_pChoiceBtnOK"));
        QCOMPARE(page(), 2);
        if (started)
            started();
        else
            click(button("m_pRuleOkBtn"));
        QCOMPARE(page(), 3);
    }

    // The first pass has ended and the incremental pass waits for reports.
    void waitForQuiet(int timeoutMs = 120000)
    {
        QTRY_VERIFY_WITH_TIMEOUT(!m_full->isRunning(), timeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(m_dialog->backupState(), 0, timeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(m_incremental->backupState(), PassState::Waiting, timeoutMs);
    }

    // The files the box holds below a backed-up folder.
    int boxFileCount(const QString &name) const
    {
        int count = 0;
        QDirIterator it(QString::fromStdString(m_box.sim.boxRoot()) + '/' + remoteRoot() + name,
                        QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            ++count;
        }
        return count;
    }

    void saveStatusPage(const QString &name)
    {
        const QString out = qEnvironmentVariable("TESSARO_SCREENSHOTS", QDir::tempPath() + "/tessaro-shots");
        QDir().mkpath(out);
        for (double scale : {1.0, 2.0}) {
            g_config.dpiScale = scale;
            MyRelaySingleton::instance()->OnDpiChangeSlot();
            QCoreApplication::processEvents();
            QVERIFY(m_dialog->grab().save(out + '/' + name + (scale == 1.0 ? "-1x.png" : "-2x.png")));
        }
        g_config.dpiScale = 1.0;
        MyRelaySingleton::instance()->OnDpiChangeSlot();
    }

    MessageCatcher m_messages;
    FolderAnswers m_folders;
    std::unique_ptr<BackupSetDialog> m_dialog;
};

// Private folders, shortened waits and the offscreen screen, before anything reads them.
template <typename Test>
int runDialogTest(int argc, char **argv)
{
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CACHE_HOME", (home.path() + "/cache").toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
    qputenv("XDG_RUNTIME_DIR", (home.path() + "/run").toUtf8());
    QDir().mkpath(home.path() + "/run");
    ::chmod(QFile::encodeName(home.path() + "/run").constData(), 0700);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    shortenWaits();
    QApplication app(argc, argv);
    ClientFolders::ensureBase();
    Test test;
    return QTest::qExec(&test, argc, argv);
}

} // namespace backup_test
