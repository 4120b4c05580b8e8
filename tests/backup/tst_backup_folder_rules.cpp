// Which folders a backup may take, as a table of picked folders against the answer the user sees,
// without the dialog: roots, folders already chosen (the same, inside, holding), removable
// devices, system folders (also behind a symbolic link), the program's folder and the client's
// own base folder. The removable-device probe is only asked once the earlier rules let a folder
// through.
#include "BackupFolderRules.h"
#include "ClientFolders.h"
#include "ProgramInSystemFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

class BackupFolderRulesTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void refusals_data();
    void refusals();

private:
    QTemporaryDir m_dir;
};

void BackupFolderRulesTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("photos/2024")));
    QVERIFY(QFile::link(QStringLiteral("/etc"), m_dir.path() + QStringLiteral("/settings-link")));
    QVERIFY(ClientFolders::ensureBase(nullptr));
}

void BackupFolderRulesTest::refusals_data()
{
    QTest::addColumn<QString>("folder");      // as the picker gives it; "%T" is a temporary folder
    QTest::addColumn<QStringList>("chosen");  // the backup's other folders
    QTest::addColumn<bool>("removable");
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<bool>("probed");

    const QStringList none;
    const QStringList photos{QStringLiteral("%T/photos/")};
    QTest::newRow("an ordinary folder") << "%T/photos" << none << false << "" << true;
    QTest::newRow("the system's root") << "/" << none << false << "不允许选择系统盘，请重新选择" << false;
    QTest::newRow("a drive's root") << "C:\\" << none << false << "不允许选择根目录，请重新选择" << false;
    QTest::newRow("already chosen") << "%T/photos/" << photos << false << "存在相同目录，请重新选择" << false;
    QTest::newRow("inside a chosen folder") << "%T/photos/2024" << photos << false
                                            << "当前选择目录已经是备份子目录，请重新选择" << false;
    QTest::newRow("holding a chosen folder") << "%T" << photos << false << "已存在当前目录的子目录，请重新选择"
                                             << false;
    QTest::newRow("a sibling of a chosen folder") << "%T/photos2" << photos << false << "" << true;
    QTest::newRow("on a removable device") << "%T/photos" << none << true << "不能选择移动设备上传" << true;
    QTest::newRow("a system folder") << "/usr/share/doc" << none << false << "不支持选择Windows系统文件夹，请修改"
                                     << true;
    QTest::newRow("a link to a system folder") << "%T/settings-link" << none << false
                                               << "不支持选择Windows系统文件夹，请修改" << true;
    QTest::newRow("the program's folder") << "%P" << none << false << "选择的文件夹包含程序安装的目录，请修改"
                                          << true;
    QTest::newRow("inside the client's base folder") << "%B/db" << none << false
                                                     << "选择的文件夹包含程序安装的目录，请修改" << true;
    // The passes leave the base folder out of a folder that holds it.
    QTest::newRow("holding the client's base folder") << "%B/.." << none << false << "" << true;
}

void BackupFolderRulesTest::refusals()
{
    QFETCH(QString, folder);
    QFETCH(QStringList, chosen);
    QFETCH(bool, removable);
    QFETCH(QString, refusal);
    QFETCH(bool, probed);
    if (folder == QLatin1String("%P") && programInSystemFolder())
        QSKIP("this test program lies in a system folder, whose refusal comes first");

    const auto place = [this](QString path) {
        path.replace(QLatin1String("%T"), m_dir.path());
        path.replace(QLatin1String("%P"), QCoreApplication::applicationDirPath());
        path.replace(QLatin1String("%B/.."), QFileInfo(ClientFolders::basePath()).absolutePath());
        path.replace(QLatin1String("%B"), ClientFolders::basePath());
        return path;
    };
    for (QString &path : chosen)
        path = place(path);
    int probes = 0;
    const QString kept = BackupFolderRules::keptForm(place(folder));
    QVERIFY(kept.endsWith(QLatin1Char('/')));
    const QString answer = BackupFolderRules::refusal(kept, chosen, [&](const QString &probedFolder) {
        ++probes;
        return probedFolder == kept && removable;
    });
    QCOMPARE(answer, refusal);
    QCOMPARE(probes, probed ? 1 : 0);
}

QTEST_GUILESS_MAIN(BackupFolderRulesTest)
#include "tst_backup_folder_rules.moc"
