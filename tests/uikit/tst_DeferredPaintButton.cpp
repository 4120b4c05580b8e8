// The navigation buttons' mouse handling: the same signals, check states and group behaviour as
// Qt's own push button, with the click's painting left to the event loop.
#include "DeferredPaintButton.h"

#include <QButtonGroup>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

namespace {

// Records what a button signals, in order, next to what Qt's own button signals for the same
// mouse events.
struct Recorder {
    QStringList events;
    // Connect only after the button's starting state is set, or the set-up's own toggles land in
    // the log. The lambdas write through this, so the recorder must outlive the button's last
    // signal. Booleans are logged as numbers: checking a button adds "toggled 1".
    void watch(QAbstractButton *button, QButtonGroup *group)
    {
        QObject::connect(button, &QAbstractButton::pressed, [this] { events << QStringLiteral("pressed"); });
        QObject::connect(button, &QAbstractButton::released, [this] { events << QStringLiteral("released"); });
        QObject::connect(button, &QAbstractButton::toggled,
                         [this](bool on) { events << QStringLiteral("toggled %1").arg(on); });
        QObject::connect(button, &QAbstractButton::clicked,
                         [this](bool on) { events << QStringLiteral("clicked %1").arg(on); });
        if (group) {
            // The id is the one given to addButton(). Both clicked buttons get 3, so their entries
            // can be compared as text.
            QObject::connect(group, &QButtonGroup::idClicked,
                             [this](int id) { events << QStringLiteral("group id %1").arg(id); });
            // qOverload picks the signature that takes the button, where QButtonGroup also has one
            // that takes an int.
            QObject::connect(group, qOverload<QAbstractButton *>(&QButtonGroup::buttonClicked),
                             [this] { events << QStringLiteral("group button"); });
        }
    }
};

// Counts how often the button is really painted, which tells a repaint done at once from one
// merely scheduled.
class PaintCounter : public DeferredPaintButton
{
public:
    using DeferredPaintButton::DeferredPaintButton;
    // Showing the window paints too, so a test sets this back to 0 before the part it measures.
    int paints = 0;

protected:
    void paintEvent(QPaintEvent *event) override
    {
        ++paints;
        DeferredPaintButton::paintEvent(event);
    }
};

// The data table stores these as plain ints in a QList<int>; the test casts them back before
// calling send().
enum Step { Press, Release, MoveOut, MoveIn, ReleaseOutside, RightPress, RightRelease };

// Delivers one step straight to the given button, wherever the position lies. A release outside
// thus still reaches the button that was pressed, as it does when a pressed widget holds the
// mouse.
void send(QWidget *button, Step step)
{
    const QPoint inside(5, 5);
    // For a button 100 wide this is x = 120, beyond its right edge, while y stays within its
    // height.
    const QPoint outside(button->width() + 20, 5);
    switch (step) {
    case Press:
        QTest::mousePress(button, Qt::LeftButton, Qt::NoModifier, inside);
        break;
    case Release:
        QTest::mouseRelease(button, Qt::LeftButton, Qt::NoModifier, inside);
        break;
    case ReleaseOutside:
        QTest::mouseRelease(button, Qt::LeftButton, Qt::NoModifier, outside);
        break;
    case MoveOut:
    case MoveIn: {
        // QTest::mouseMove carries no pressed buttons on widgets: send the event itself.
        const QPoint at = step == MoveOut ? outside : inside;
        // The left button goes in the held-buttons argument, since Qt's buttons ignore a move
        // without it. The button that caused the event is NoButton, as for every move.
        QMouseEvent move(QEvent::MouseMove, at, button->mapToGlobal(at), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(button, &move);
        break;
    }
    case RightPress:
        QTest::mousePress(button, Qt::RightButton, Qt::NoModifier, inside);
        break;
    case RightRelease:
        QTest::mouseRelease(button, Qt::RightButton, Qt::NoModifier, inside);
        break;
    }
}

}  // namespace

Q_DECLARE_METATYPE(QList<int>)

class DeferredPaintButtonTest : public QObject
{
    Q_OBJECT
private slots:
    // The rows give only a starting state and the mouse steps. No expected signals are listed,
    // because the Qt button run beside ours supplies them.
    void sameSignalsAsQtButton_data()
    {
        QTest::addColumn<bool>("checkable");
        QTest::addColumn<bool>("exclusiveGroup");
        QTest::addColumn<bool>("startChecked");
        QTest::addColumn<QList<int>>("steps");
        const QList<int> click{Press, Release};
        QTest::newRow("plain click") << false << false << false << click;
        QTest::newRow("checkable click checks") << true << false << false << click;
        QTest::newRow("checkable click unchecks") << true << false << true << click;
        QTest::newRow("group click checks") << true << true << false << click;
        QTest::newRow("checked entry of a group stays checked") << true << true << true << click;
        QTest::newRow("released outside") << true << true << false << QList<int>{Press, ReleaseOutside};
        QTest::newRow("out and back in") << true << true << false << QList<int>{Press, MoveOut, MoveIn, Release};
        QTest::newRow("out, released out there") << true << false << false
                                                  << QList<int>{Press, MoveOut, ReleaseOutside};
        QTest::newRow("right button") << true << true << false << QList<int>{RightPress, RightRelease};
        QTest::newRow("release without press") << true << false << false << QList<int>{Release};
    }

    // Sends the same steps to our button and to a QPushButton set up alike, then compares their
    // logs and check states. Each has a second button that is never clicked and only serves as the
    // other member of its group.
    void sameSignalsAsQtButton()
    {
        QFETCH(bool, checkable);
        QFETCH(bool, exclusiveGroup);
        QFETCH(bool, startChecked);
        QFETCH(QList<int>, steps);

        // Declared first: the buttons may still signal while the window goes.
        Recorder ourLog;
        Recorder qtLog;
        QWidget window;
        window.resize(300, 100);
        auto *ours = new DeferredPaintButton(QStringLiteral("ours"), &window);
        auto *qts = new QPushButton(QStringLiteral("Qt's"), &window);
        auto *ourOther = new DeferredPaintButton(&window);
        auto *qtOther = new QPushButton(&window);
        ours->setGeometry(0, 0, 100, 30);
        qts->setGeometry(0, 40, 100, 30);
        // Destroyed before the window and the buttons it owns, being declared after it.
        QButtonGroup ourGroup;
        QButtonGroup qtGroup;
        for (QAbstractButton *b : {static_cast<QAbstractButton *>(ours), static_cast<QAbstractButton *>(qts),
                                   static_cast<QAbstractButton *>(ourOther), static_cast<QAbstractButton *>(qtOther)})
        {
            // Has to come before the setChecked() calls below, which do nothing on a button that
            // is not checkable.
            b->setCheckable(checkable);
            // Both buttons are pressed in turn: a press that took the focus would end the other's.
            b->setFocusPolicy(Qt::NoFocus);
        }
        if (exclusiveGroup) {
            ourGroup.addButton(ours, 3);
            ourGroup.addButton(ourOther, 4);
            qtGroup.addButton(qts, 3);
            qtGroup.addButton(qtOther, 4);
            // Each group starts with exactly one checked entry: with startChecked false it is the
            // other button, with true it is the one to be clicked.
            ourOther->setChecked(!startChecked);
            qtOther->setChecked(!startChecked);
        }
        ours->setChecked(startChecked);
        qts->setChecked(startChecked);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        ourLog.watch(ours, exclusiveGroup ? &ourGroup : nullptr);
        qtLog.watch(qts, exclusiveGroup ? &qtGroup : nullptr);

        for (int step : steps) {
            send(ours, Step(step));
            send(qts, Step(step));
            // Compared after each step, so a difference shows at the step that caused it. In "out
            // and back in", for instance, a button that stayed down after MoveOut would fail here
            // even if the final state agreed.
            QCOMPARE(ours->isDown(), qts->isDown());
        }
        QCOMPARE(ourLog.events, qtLog.events);
        QCOMPARE(ours->isChecked(), qts->isChecked());
        // The buttons nobody clicked show the group at work: checking one entry has to uncheck the
        // other.
        QCOMPARE(ourOther->isChecked(), qtOther->isChecked());
    }

    // The press and the click paint nothing at once; the event loop paints the button after.
    void clickIsPaintedByTheEventLoop()
    {
        QWidget window;
        window.resize(200, 60);
        auto *button = new PaintCounter(QStringLiteral("entry"), &window);
        button->setCheckable(true);
        button->setGeometry(0, 0, 100, 30);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Lets the paints left over from showing the window run before the counter is reset, so
        // they are not taken for the click's.
        QCoreApplication::processEvents();
        button->paints = 0;

        // The event is delivered directly, without a turn of the event loop. A paint counted by
        // the next checks could only come from the handler painting at once.
        QTest::mousePress(button, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
        QVERIFY(button->isDown());
        QCOMPARE(button->paints, 0);
        QTest::mouseRelease(button, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
        QVERIFY(button->isChecked());
        QCOMPARE(button->paints, 0);
        // Now the event loop runs. At least one paint is asked for, not an exact number, since Qt
        // may merge the updates of press and release.
        QTRY_VERIFY(button->paints >= 1);
    }
};

QTEST_MAIN(DeferredPaintButtonTest)
#include "tst_DeferredPaintButton.moc"
