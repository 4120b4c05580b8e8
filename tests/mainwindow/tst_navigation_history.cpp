// The browser's back and forward history as a table: scripts of location changes, back, forward
// and session ends, against the stacks, the enable signals of the last step and the log lines.
#include "MetaTypes.h"
#include "NavigationHistory.h"

#include <QtTest>

namespace {

QStringList g_log;

void collect(QtMsgType, const QMessageLogContext &, const QString &message)
{
    g_log << message;
}

QString stackText(const QStack<NavigationHistory::Entry> &stack)
{
    QStringList parts;
    for (const NavigationHistory::Entry &e : stack)
        parts << e.first + QLatin1Char('|') + e.second;
    return parts.join(QLatin1Char(','));
}

}  // namespace

class NavigationHistoryTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QuorixPC::registerMetaTypes(); }
    void scripts_data();
    void scripts();
    void storedForms_data();
    void storedForms();
};

void NavigationHistoryTest::scripts_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("undoStack");
    QTest::addColumn<QString>("redoStack");
    QTest::addColumn<QString>("location");  // path|display|area after the script
    QTest::addColumn<QString>("lastStep");  // path|display|area|view type the last back/forward went to
    QTest::addColumn<QString>("lastSignals");
    QTest::addColumn<QStringList>("logLines");

    // A session starts at the PC backups; the location before it has no display path and never
    // becomes a back entry. PC and mobile folders are stored under "pcclient" and "mobile".
    QTest::newRow("stored forms")
        << "go backup/,backup/,3,6; go backup/u1,backup/家里的电脑/,3,3; go backup/u1/备份/,backup/家里的电脑/备份/,3,0;"
           " go backup/,backup/,0,5; go backup/p1/,backup/我的手机/,0,0"
        << "pcclient/|pcclient/,pcclient/u1|pcclient/家里的电脑/,pcclient/u1/备份/|pcclient/家里的电脑/备份/,"
           "mobile/|mobile/"
        << "" << "backup/p1/|backup/我的手机/|0" << "" << "U1 R0"
        << QStringList{"Add pcclient/ to undo stack", "Add mobile/ to undo stack"};

    QTest::newRow("repeat is ignored")
        << "go share/,share/,1,5; go share/a/,share/a/,1,0; go share/a/,share/a/,1,0"
        << "share/|share/" << "" << "share/a/|share/a/|1" << "" << "" << QStringList{"忽略重复信号"};

    // An area switch to the same location is no repeat: the location goes onto the stack.
    QTest::newRow("reason 5 is not a repeat")
        << "go backup/,backup/,0,0; go backup/,backup/,0,5"
        << "mobile/|mobile/" << "" << "backup/|backup/|0" << "" << "U1 R0" << QStringList{};

    QTest::newRow("safebox and search never recorded")
        << "go share/,share/,1,5; go safebox/,safebox/,2,5; go safebox/x/,safebox/x/,2,0; go share/,share/,1,5;"
           " go backup/u1,backup/PC/,3,3; go safebox/u1,safebox/PC,3,3; go backup/u1,backup/PC/,3,3; go 文件,backup/PC/,3,7"
        << "share/|share/" << "" << "文件|backup/PC/|3" << "" << "" << QStringList{};

    // Back from a PC folder puts it on the forward stack under "pcclient"; forward restores
    // "backup", area 3 and the PC view.
    QTest::newRow("back and forward through a PC folder")
        << "go backup/,backup/,3,6; go backup/u1,backup/PC/,3,3; go backup/u1/a/,backup/PC/a/,3,0; back; forward"
        << "pcclient/|pcclient/,pcclient/u1|pcclient/PC/" << "" << "backup/u1/a/|backup/PC/a/|3"
        << "backup/u1/a/|backup/PC/a/|3|7" << "R0 U1" << QStringList{"Add pcclient/u1/a/ to redo stack"};

    QTest::newRow("back keeps the forward entry")
        << "go share/,share/,1,5; go share/a/,share/a/,1,0; go share/a/b/,share/a/b/,1,0; back; back"
        << "" << "share/a/b/|share/a/b/,share/a/|share/a/" << "share/|share/|1" << "share/|share/|1|5"
        << "R1 U0" << QStringList{};

    // A new location after a back step (once recorded) empties the forward stack.
    QTest::newRow("new location after back clears forward")
        << "go share/,share/,1,5; go share/a/,share/a/,1,0; back; go share/c/,share/c/,1,0"
        << "share/|share/" << "" << "share/c/|share/c/|1" << "share/|share/|1|5" << "U1 R0" << QStringList{};

    // The top entry equals the current location: back drops it, finds nothing more, disables.
    QTest::newRow("back drops equal entries")
        << "go backup/,backup/,0,0; go backup/,backup/,0,5; back"
        << "" << "" << "backup/|backup/|0" << "" << "U0" << QStringList{};

    QTest::newRow("forward on an empty stack") << "go share/,share/,1,5; forward" << "" << ""
                                               << "share/|share/|1" << "" << "R0" << QStringList{};

    // The end of a session forgets the location, both stacks and any half-done step; the first
    // change of the next session records no back entry.
    QTest::newRow("session end resets")
        << "go backup/,backup/,3,6; go backup/u1,backup/PC/,3,3; go backup/u1/a/,backup/PC/a/,3,0; back; reset;"
           " go backup/,backup/,3,6"
        << "" << "" << "backup/|backup/|3" << "backup/u1|backup/PC/|3|7" << "R0" << QStringList{};
}

void NavigationHistoryTest::scripts()
{
    QFETCH(QString, script);
    QFETCH(QString, undoStack);
    QFETCH(QString, redoStack);
    QFETCH(QString, location);
    QFETCH(QString, lastStep);
    QFETCH(QString, lastSignals);
    QFETCH(QStringList, logLines);

    NavigationHistory history;
    QStringList emitted;
    connect(&history, &NavigationHistory::enableUndo, this, [&](bool on) { emitted << (on ? "U1" : "U0"); });
    connect(&history, &NavigationHistory::enableRedo, this, [&](bool on) { emitted << (on ? "R1" : "R0"); });
    g_log.clear();
    QtMessageHandler previous = qInstallMessageHandler(collect);

    QString step;
    auto apply = [&](const NavigationHistory::Step &s) {
        step = QStringLiteral("%1|%2|%3|%4").arg(s.path, s.displayPath).arg(int(s.area)).arg(s.viewType);
        history.changeLocation(s.path, s.displayPath, s.area, ReasonHistory);
    };
    const QStringList ops = script.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (const QString &raw : ops) {
        emitted.clear();
        const QString op = raw.trimmed();
        if (op.startsWith(QLatin1String("go "))) {
            const QStringList a = op.mid(3).split(QLatin1Char(','));
            QCOMPARE(a.size(), 4);
            history.changeLocation(a[0], a[1], WorkStation(a[2].toInt()), PathChangedReason(a[3].toInt()));
        } else if (op == QLatin1String("back")) {
            NavigationHistory::Step s;
            if (history.undo(&s))
                apply(s);
        } else if (op == QLatin1String("forward")) {
            NavigationHistory::Step s;
            if (history.redo(&s))
                apply(s);
        } else if (op == QLatin1String("reset")) {
            history.resetSession();
        } else {
            QFAIL(qPrintable("unknown step " + op));
        }
    }
    qInstallMessageHandler(previous);

    QCOMPARE(stackText(history.undoStack()), undoStack);
    QCOMPARE(stackText(history.redoStack()), redoStack);
    QCOMPARE(QStringLiteral("%1|%2|%3")
                 .arg(history.currentPath(), history.currentDisplayPath())
                 .arg(int(history.currentArea())),
             location);
    QCOMPARE(step, lastStep);
    QCOMPARE(emitted.join(QLatin1Char(' ')), lastSignals);
    for (const QString &line : logLines)
        QVERIFY2(g_log.contains(line), qPrintable(line + " not in " + g_log.join(" / ")));
    if (QString::fromLatin1(QTest::currentDataTag()) == QLatin1String("session end resets")) {
        QVERIFY(history.pendingPath().isEmpty());
        QVERIFY(!history.isHistoryStep());
        QCOMPARE(history.previousPath(), QStringLiteral("backup/"));
        QVERIFY(history.previousDisplayPath().isEmpty());
    }
}

void NavigationHistoryTest::storedForms_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("area");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("restoredArea");
    QTest::addColumn<int>("viewType");
    QTest::addColumn<QString>("restored");

    QTest::newRow("pc") << "backup/u1/a/" << 3 << "pcclient/u1/a/" << 3 << 7 << "backup/u1/a/";
    QTest::newRow("mobile") << "backup/p1/" << 0 << "mobile/p1/" << 0 << 0 << "backup/p1/";
    QTest::newRow("safebox") << "safebox/x/" << 2 << "safebox/x/" << 2 << 6 << "safebox/x/";
    QTest::newRow("share") << "share/a/" << 1 << "share/a/" << 1 << 5 << "share/a/";
    QTest::newRow("case") << "PCCLIENT/u1/" << 1 << "PCCLIENT/u1/" << 3 << 7 << "backup/u1/";
    QTest::newRow("other") << "misc/a" << 1 << "misc/a" << 0 << 0 << "misc/a";
    QTest::newRow("no segment") << "" << 3 << "" << 0 << 0 << "";
}

void NavigationHistoryTest::storedForms()
{
    QFETCH(QString, path);
    QFETCH(int, area);
    QFETCH(QString, stored);
    QFETCH(int, restoredArea);
    QFETCH(int, viewType);
    QFETCH(QString, restored);
    QCOMPARE(NavigationHistory::storedForm(path, WorkStation(area)), stored);
    const NavigationHistory::Step step = NavigationHistory::restore(stored, stored);
    QCOMPARE(int(step.area), restoredArea);
    QCOMPARE(step.viewType, viewType);
    QCOMPARE(step.path, restored);
    QCOMPARE(step.displayPath, restored);
}

QTEST_GUILESS_MAIN(NavigationHistoryTest)
#include "tst_navigation_history.moc"
