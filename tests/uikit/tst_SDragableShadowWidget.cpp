/*
 * Presses, moves and releases a synthetic mouse on a frameless dialog to check how it is dragged,
 * resized and redrawn. A press picks the action, moving or resizing, from the place it hits; moves
 * then change the geometry, and the release ends the action and may send a last report. The
 * helpers work out global and local positions from the current geometry, so each call has to
 * follow the one before it in real mouse order. Other tests cover the cursor shapes, the alpha of
 * the shadow rings, the size signals and the Escape key.
 */
#include <QMouseEvent>
#include <QSignalSpy>
#include <QtTest>

#include "SDragableShadowWidget.h"

namespace {

// Mouse events with explicit global positions: the offscreen platform has no real cursor.
void sendMouse(QWidget& widget, QEvent::Type type, QPoint local, Qt::MouseButton button = Qt::LeftButton)
{
    // The dialog has no frame, so the corner of its geometry is also the origin of its local
    // coordinates.
    const QPoint global = widget.geometry().topLeft() + local;
    QMouseEvent event(type, QPointF(local), QPointF(global), button, button, Qt::NoModifier);
    QApplication::sendEvent(&widget, &event);
}

void moveGlobal(QWidget& widget, QPoint global, Qt::MouseButtons held = Qt::LeftButton)
{
    // Worked out afresh for each call, because an earlier move may have shifted the dialog.
    const QPoint local = global - widget.geometry().topLeft();
    // No button causes a move event; the ones held down travel in the separate buttons argument.
    QMouseEvent event(QEvent::MouseMove, QPointF(local), QPointF(global), Qt::NoButton, held, Qt::NoModifier);
    QApplication::sendEvent(&widget, &event);
}

void releaseAt(QWidget& widget, QPoint global, Qt::MouseButton button = Qt::LeftButton)
{
    const QPoint local = global - widget.geometry().topLeft();
    // After the release no button is held, so the buttons argument is empty while the released one
    // is named as the cause.
    QMouseEvent event(QEvent::MouseButtonRelease, QPointF(local), QPointF(global), button, Qt::NoButton,
                      Qt::NoModifier);
    QApplication::sendEvent(&widget, &event);
}

} // namespace

class TestSDragableShadowWidget : public QObject
{
    Q_OBJECT
private slots:
    void constructionIsAFramelessTrackingDialog()
    {
        SDragableShadowWidget dialog;
        QVERIFY(dialog.windowFlags() & Qt::FramelessWindowHint);
        QVERIFY(dialog.windowFlags() & Qt::WindowMinMaxButtonsHint);
        QVERIFY(dialog.hasMouseTracking());
        QVERIFY(!dialog.testAttribute(Qt::WA_TranslucentBackground));
        QCOMPARE(dialog.shadowWidth(), 1);
        // A drag height of 0 and empty margins mean that a new dialog can be neither dragged nor
        // resized until these are set.
        QCOMPARE(dialog.dragHeight(), 0);
        QVERIFY(dialog.resizeMargins().isEmpty());
    }

    void dragBand_data()
    {
        QTest::addColumn<int>("dragHeight");
        QTest::addColumn<QPoint>("press");
        QTest::addColumn<bool>("moves");
        // The rows probe both sides of each limit. With the default shadow of 1, drag height 31
        // and width 200, a press drags for y from 2 to 30 and x from 2 to 198; the limits
        // themselves do not count.
        QTest::newRow("on the shadow row") << 31 << QPoint(100, 1) << false;
        QTest::newRow("first row inside") << 31 << QPoint(100, 2) << true;
        QTest::newRow("last row inside") << 31 << QPoint(100, 30) << true;
        QTest::newRow("drag height row") << 31 << QPoint(100, 31) << false;
        QTest::newRow("left shadow column") << 31 << QPoint(1, 10) << false;
        QTest::newRow("first column inside") << 31 << QPoint(2, 10) << true;
        QTest::newRow("right shadow column") << 31 << QPoint(199, 10) << false;
        QTest::newRow("last column inside") << 31 << QPoint(198, 10) << true;
        QTest::newRow("below the band") << 31 << QPoint(100, 100) << false;
        // Zero and negative heights are special: 0 turns dragging off, -1 lets a press far below
        // any band drag as well.
        QTest::newRow("height 0 never drags") << 0 << QPoint(100, 10) << false;
        QTest::newRow("height -1 drags anywhere") << -1 << QPoint(100, 140) << true;
    }

    void dragBand()
    {
        QFETCH(int, dragHeight);
        QFETCH(QPoint, press);
        QFETCH(bool, moves);
        SDragableShadowWidget dialog;
        dialog.setDragHeight(dragHeight);
        dialog.setGeometry(100, 100, 200, 150);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // The spies are attached after the dialog is shown, so its first placement is not counted.
        QSignalSpy positions(&dialog, &SDragableShadowWidget::positionChanged);
        QSignalSpy releases(&dialog, &SDragableShadowWidget::MouseReleaseSignal);

        sendMouse(dialog, QEvent::MouseButtonPress, press);
        // The global point of the press. Moving the cursor by (40, 25) from there has to carry the
        // corner from (100, 100) to (140, 125).
        const QPoint grabbed = dialog.geometry().topLeft() + press;
        moveGlobal(dialog, grabbed + QPoint(40, 25));
        releaseAt(dialog, grabbed + QPoint(40, 25));

        QCOMPARE(dialog.pos(), moves ? QPoint(140, 125) : QPoint(100, 100));
        QCOMPARE(releases.count(), 1);
        if (moves) {
            // One report while moving, one at the release, both with the new corner.
            QCOMPARE(positions.count(), 2);
            QCOMPARE(positions.last().at(0).toPoint(), QPoint(140, 125));
        } else {
            QCOMPARE(positions.count(), 0);
        }
        // The action is cleared by the release whether or not the press had started a drag.
        QCOMPARE(dialog.mouseAction(), int(SDragableShadowWidget::NoAction));
    }

    void onlyTheLeftButtonStartsAnAction()
    {
        SDragableShadowWidget dialog;
        dialog.setDragHeight(-1);
        dialog.setGeometry(100, 100, 200, 150);
        dialog.show();
        sendMouse(dialog, QEvent::MouseButtonPress, QPoint(50, 50), Qt::RightButton);
        QCOMPARE(dialog.mouseAction(), int(SDragableShadowWidget::NoAction));
        // Dragging is allowed everywhere in this dialog, so the button alone is the reason that it
        // stays in place.
        moveGlobal(dialog, QPoint(300, 300), Qt::RightButton);
        QCOMPARE(dialog.pos(), QPoint(100, 100));
    }

    void edgeBandWinsOverDragAnywhere()
    {
        SDragableShadowWidget dialog;
        dialog.setDragHeight(-1);
        dialog.setResizeMargins(1, 1, 1, 1);
        dialog.setMinimumSize(50, 50);
        dialog.setGeometry(100, 100, 200, 150);
        dialog.show();
        // Column 1 lies in the left edge band as well as in the area where -1 allows dragging; the
        // edge is expected to win.
        sendMouse(dialog, QEvent::MouseButtonPress, QPoint(1, 75));
        QCOMPARE(dialog.mouseAction(), int(SDragableShadowWidget::Resizing));
        // This is the global position of the press itself, (100 + 1, 100 + 75), so the dialog
        // keeps its size for the second press.
        releaseAt(dialog, QPoint(101, 175));
        sendMouse(dialog, QEvent::MouseButtonPress, QPoint(60, 75));
        QCOMPARE(dialog.mouseAction(), int(SDragableShadowWidget::Moving));
        releaseAt(dialog, QPoint(160, 175));
    }

    void leftEdgeResizeIsClampedWithTheRightEdgeFixed()
    {
        SDragableShadowWidget dialog;
        // The rectangle is only a carrier for four margins of 1; it is not a position and size.
        dialog.setResizeMargins(QRect(1, 1, 1, 1));
        dialog.setMinimumSize(100, 50);
        dialog.setMaximumSize(400, 400);
        dialog.setGeometry(100, 100, 200, 150);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // QRect's right is the last column inside: 100 + 200 - 1 = 299.
        const int rightAtPress = dialog.geometry().right(); // 299
        QSignalSpy positions(&dialog, &SDragableShadowWidget::positionChanged);

        sendMouse(dialog, QEvent::MouseButtonPress, QPoint(1, 75));
        QCOMPARE(dialog.mouseAction(), int(SDragableShadowWidget::Resizing));

        // Within the limits the left edge follows the cursor; the width is the distance from the
        // cursor to the right edge held at the press.
        moveGlobal(dialog, QPoint(150, 175));
        QCOMPARE(dialog.geometry().left(), 150);
        // Gives 299 - 150 = 149. With the left edge at 150 the last column is then 298, and that
        // is the value the clamping checks below are measured against.
        QCOMPARE(dialog.width(), rightAtPress - 150);
        QCOMPARE(dialog.height(), 150);
        QCOMPARE(positions.last().at(0).toPoint(), QPoint(150, 100));

        // Past the minimum width the left edge stops and the right edge does not move.
        const int rightBefore = dialog.geometry().right();
        moveGlobal(dialog, QPoint(280, 175));
        // The cursor at 280 would leave a width of 299 - 280 = 19, so the minimum of 100 applies.
        QCOMPARE(dialog.width(), 100);
        QCOMPARE(dialog.geometry().right(), rightBefore);
        // With the last column at 298 the left edge stops at 298 - 100 + 1 = 199, short of the
        // cursor.
        QCOMPARE(dialog.geometry().left(), rightBefore - 100 + 1);

        // Past the maximum width likewise.
        moveGlobal(dialog, QPoint(-300, 175));
        // The cursor asks for 299 + 300 = 599 and gets the maximum of 400, which puts the left
        // edge at -101.
        QCOMPARE(dialog.width(), 400);
        QCOMPARE(dialog.geometry().right(), rightBefore);
        releaseAt(dialog, QPoint(-300, 175));
    }

    void rightAndBottomEdgesNeverMoveTheCorner()
    {
        SDragableShadowWidget dialog;
        dialog.setResizeMargins(1, 1, 1, 1);
        dialog.setMinimumSize(100, 50);
        dialog.setMaximumSize(300, 300);
        dialog.setGeometry(100, 100, 200, 150);
        dialog.show();
        QSignalSpy positions(&dialog, &SDragableShadowWidget::positionChanged);

        sendMouse(dialog, QEvent::MouseButtonPress, QPoint(199, 149)); // right-bottom corner
        moveGlobal(dialog, QPoint(350, 180));
        // Width and height are the distances from the fixed corner to the cursor: 350 - 100 = 250
        // and 180 - 100 = 80.
        QCOMPARE(dialog.geometry(), QRect(100, 100, 250, 80));
        moveGlobal(dialog, QPoint(900, 110));
        // Each direction is clamped by itself: 800 comes down to the maximum of 300, and 10 goes
        // up to the minimum of 50.
        QCOMPARE(dialog.geometry(), QRect(100, 100, 300, 50));
        releaseAt(dialog, QPoint(900, 110));
        // The top-left corner never moved, so there is no position to report, not even at the
        // release.
        QCOMPARE(positions.count(), 0);
    }

    void resizeEndingAtItsStartSizeReportsNothingAtRelease()
    {
        SDragableShadowWidget dialog;
        dialog.setResizeMargins(1, 1, 1, 1);
        dialog.setMinimumSize(50, 50);
        dialog.setGeometry(100, 100, 200, 150);
        dialog.show();
        QSignalSpy sizes(&dialog, &SDragableShadowWidget::sizeChanged);

        sendMouse(dialog, QEvent::MouseButtonPress, QPoint(199, 75)); // right edge, anchor x = 100
        moveGlobal(dialog, QPoint(350, 175));
        QCOMPARE(dialog.width(), 250);
        // The width is the cursor's x less the anchor, so x = 300 brings back the starting width
        // of 200, although the press was at global x 299.
        moveGlobal(dialog, QPoint(300, 175));
        QCOMPARE(dialog.size(), QSize(200, 150));
        // Drops the reports made during the moves, so that the count below belongs to the release
        // alone.
        sizes.clear();
        releaseAt(dialog, QPoint(300, 175));
        QCOMPARE(sizes.count(), 0);

        // A resize that does end at another size reports it at the release.
        sendMouse(dialog, QEvent::MouseButtonPress, QPoint(199, 75));
        moveGlobal(dialog, QPoint(320, 175));
        sizes.clear();
        releaseAt(dialog, QPoint(320, 175));
        QCOMPARE(sizes.count(), 1);
        // 320 - 100 = 220 differs from the width of 200 at the press, so the release has something
        // to report.
        QCOMPARE(sizes.first().at(0).toSize(), QSize(220, 150));
    }

    void hoverCursors_data()
    {
        QTest::addColumn<bool>("resizable");
        QTest::addColumn<QPoint>("at");
        QTest::addColumn<int>("shape");
        // With shadow 1 and margins of 1 on a 200 x 150 dialog, the edge bands are columns 1 and
        // 199 and rows 1 and 149. A point in two bands is a corner and gets a diagonal cursor.
        QTest::newRow("left") << true << QPoint(1, 50) << int(Qt::SizeHorCursor);
        QTest::newRow("right") << true << QPoint(199, 50) << int(Qt::SizeHorCursor);
        QTest::newRow("top") << true << QPoint(50, 1) << int(Qt::SizeVerCursor);
        QTest::newRow("bottom") << true << QPoint(50, 149) << int(Qt::SizeVerCursor);
        QTest::newRow("top-left") << true << QPoint(1, 1) << int(Qt::SizeFDiagCursor);
        QTest::newRow("bottom-right") << true << QPoint(199, 149) << int(Qt::SizeFDiagCursor);
        QTest::newRow("bottom-left") << true << QPoint(1, 149) << int(Qt::SizeBDiagCursor);
        QTest::newRow("top-right") << true << QPoint(199, 1) << int(Qt::SizeBDiagCursor);
        QTest::newRow("inside") << true << QPoint(50, 50) << int(Qt::ArrowCursor);
        // Column 0 is outside the band: the shadow itself does not offer resizing.
        QTest::newRow("shadow column") << true << QPoint(0, 50) << int(Qt::ArrowCursor);
        QTest::newRow("resizing off") << false << QPoint(1, 50) << int(Qt::ArrowCursor);
    }

    void hoverCursors()
    {
        QFETCH(bool, resizable);
        QFETCH(QPoint, at);
        QFETCH(int, shape);
        SDragableShadowWidget dialog;
        if (resizable)
            dialog.setResizeMargins(1, 1, 1, 1);
        dialog.setGeometry(100, 100, 200, 150);
        dialog.show();
        // Starts from a shape that no row expects, so the rows with an arrow also prove that the
        // dialog sets the cursor itself.
        dialog.setCursor(Qt::WaitCursor);
        // No button is held, so this is a hover and not part of a drag.
        moveGlobal(dialog, dialog.geometry().topLeft() + at, Qt::NoButton);
        QCOMPARE(int(dialog.cursor().shape()), shape);
    }

    void shadowRingsFadeOutward_data()
    {
        QTest::addColumn<int>("shadow");
        QTest::addColumn<QList<int>>("alphaByColumn"); // columns 0 .. shadow + 1
        // Column `shadow` is ring 0 on the body's edge; rings 6 and beyond are fully transparent.
        QTest::newRow("width 8") << 8 << QList<int>{0, 0, 0, 4, 10, 16, 24, 35, 60, 0};
        // Only ring 0 is drawn at this width, so column 0 stays clear, although ring 1 has alpha
        // 35 at width 8.
        QTest::newRow("width 1") << 1 << QList<int>{0, 60, 0};
        QTest::newRow("width 0") << 0 << QList<int>{0, 0};
    }

    void shadowRingsFadeOutward()
    {
        QFETCH(int, shadow);
        QFETCH(QList<int>, alphaByColumn);
        SDragableShadowWidget dialog;
        // Off by default, as the construction test shows; it is needed here so that the grab has
        // an alpha channel to read.
        dialog.setAttribute(Qt::WA_TranslucentBackground);
        dialog.setShadowWidth(shadow);
        dialog.resize(100, 80);
        const QImage shot = dialog.grab().toImage();
        QCOMPARE(shot.size(), QSize(100, 80));
        QVERIFY(shot.hasAlphaChannel());

        QList<int> seen;
        // Row 40 is halfway down the 80 rows, well away from the corners, so the left side's rings
        // are crossed one column at a time.
        for (int column = 0; column < alphaByColumn.size(); ++column)
            seen << shot.pixelColor(column, 40).alpha();
        QCOMPARE(seen, alphaByColumn);
        // The same rings on the right and bottom sides; the body itself is left untouched.
        QCOMPARE(shot.pixelColor(99 - shadow, 40).alpha(), shadow > 0 ? 60 : 0);
        // Mirrors the left side: at width 8, ring 0 is column 91 on the right and row 71 at the
        // bottom.
        QCOMPARE(shot.pixelColor(50, 79 - shadow).alpha(), shadow > 0 ? 60 : 0);
        QCOMPARE(shot.pixelColor(50, 40).alpha(), 0);
    }

    void movesAndResizesReportTheSize()
    {
        SDragableShadowWidget dialog;
        dialog.setGeometry(100, 100, 200, 150);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QSignalSpy sizes(&dialog, &SDragableShadowWidget::sizeChanged);
        QSignalSpy resizeStarts(&dialog, &SDragableShadowWidget::SizeChangedSignal);
        dialog.move(130, 140);
        // The move event may arrive later from the window system, so the check runs the event loop
        // until the report is there.
        QTRY_VERIFY(!sizes.isEmpty());
        QCOMPARE(sizes.last().at(0).toSize(), QSize(200, 150));
        // A plain move reports the unchanged size through sizeChanged but leaves SizeChangedSignal
        // silent; a resize sends both.
        QCOMPARE(resizeStarts.count(), 0);

        sizes.clear();
        dialog.resize(220, 160);
        QTRY_COMPARE(resizeStarts.count(), 1);
        QCOMPARE(resizeStarts.first().at(0).toSize(), QSize(220, 160));
        QCOMPARE(sizes.last().at(0).toSize(), QSize(220, 160));
    }

    void escapeRejectsAndHides()
    {
        SDragableShadowWidget dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QSignalSpy rejected(&dialog, &QDialog::rejected);
        // QDialog turns Escape into a reject, which emits rejected and hides the dialog, so the
        // class must keep passing this key on to its base.
        QTest::keyClick(&dialog, Qt::Key_Escape);
        QCOMPARE(rejected.count(), 1);
        QVERIFY(!dialog.isVisible());
    }
};

QTEST_MAIN(TestSDragableShadowWidget)
#include "tst_SDragableShadowWidget.moc"
