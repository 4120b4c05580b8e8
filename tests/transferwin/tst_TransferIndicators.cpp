// The title bar's transfer pictures as a table of list states, and the failed-files question.

#include "TransferIndicatorRules.h"

#include <QTest>

using R = TransferIndicatorRules;

// Calls the static rules directly with plain values, so no window or transfer list has to exist.
// The state rule runs once for each row of its data table; the other two tests compare fixed
// inputs.
class TransferIndicatorsTest : public QObject
{
    Q_OBJECT

private slots:
    void stateRule_data()
    {
        // Names and types here must match the QFETCH lines in stateRule, because Qt looks the
        // columns up by name at run time. Enum results are cast to int to fit.
        QTest::addColumn<int>("list");
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("other");
        QTest::addColumn<int>("backup");
        QTest::addColumn<int>("look");
        QTest::addColumn<int>("button");
        QTest::newRow("uploads running") << 0 << 0 << 2 << 0 << int(R::Busy) << int(R::NormalButton);
        QTest::newRow("only paused tasks") << 1 << 1 << 2 << 0 << int(R::Busy) << int(R::NormalButton);
        QTest::newRow("some running") << 0 << 3 << 2 << 0 << int(R::Busy) << int(R::NormalButton);
        QTest::newRow("uploads empty, downloads paused") << 0 << 2 << 1 << 0 << int(R::Busy) << int(R::NormalButton);
        QTest::newRow("both normal lists empty") << 1 << 2 << 2 << 0 << int(R::Idle) << int(R::NormalButton);
        // Differs from the row above in backup, 1 instead of 0, which turns Idle into Unchanged.
        // For list 3 the same backup value still gives Idle.
        QTest::newRow("both empty while a backup runs") << 0 << 2 << 2 << 1 << int(R::Unchanged) << int(R::NormalButton);
        QTest::newRow("both empty while a backup pauses") << 0 << 2 << 2 << 2 << int(R::Unchanged) << int(R::NormalButton);
        QTest::newRow("safebox uploads empty, downloads queued") << 2 << 2 << 0 << 0 << int(R::Busy) << int(R::SafeboxButton);
        QTest::newRow("safebox lists empty during a backup") << 3 << 2 << 2 << 1 << int(R::Idle) << int(R::SafeboxButton);
        QTest::newRow("safebox running") << 3 << 0 << 2 << 0 << int(R::Busy) << int(R::SafeboxButton);
        // An unknown list number leaves the look alone, and buttonOf falls back to the normal
        // button.
        QTest::newRow("no such list") << 7 << 0 << 0 << 0 << int(R::Unchanged) << int(R::NormalButton);
    }
    void stateRule()
    {
        QFETCH(int, list);
        QFETCH(int, state);
        QFETCH(int, other);
        QFETCH(int, backup);
        QFETCH(int, look);
        QFETCH(int, button);
        QCOMPARE(int(R::afterStateChange(list, TransferState(state), TransferState(other), PassState(backup))), look);
        QCOMPARE(int(R::buttonOf(list)), button);
    }

    void backupOverRule()
    {
        QCOMPARE(R::afterBackupOver(Empty, Empty), R::Idle);
        // One empty direction is not enough for Idle, whichever of the two arguments it is.
        QCOMPARE(R::afterBackupOver(Empty, NoneRunning), R::Unchanged);
        QCOMPARE(R::afterBackupOver(AllRunning, Empty), R::Unchanged);
        QCOMPARE(R::otherDirection(0), 1);
        QCOMPARE(R::otherDirection(3), 2);
    }

    void failedFilesQuestion()
    {
        // The comparison is exact, so the two spaces on each side of the name and the line break
        // count.
        QCOMPARE(R::failedFilesText(QStringLiteral("照片"), 3),
                 QStringLiteral("上传文件夹  照片  时3个文件\n发生错误，是否重新尝试上传"));
    }
};

QTEST_GUILESS_MAIN(TransferIndicatorsTest)
#include "tst_TransferIndicators.moc"
