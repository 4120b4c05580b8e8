/*
 * Exercises the status bar, its loading spinner and a long spacer item through their public calls.
 * Each case builds its own objects, so nothing carries over between cases except the font
 * substitution made once at the start. Texts go in through the show and set calls and are read
 * back with statusText() after a replacement, a time-out or an elision. The spinner is checked
 * twice: inside the bar, where begin and end drive it, and alone, by stepping its frames and
 * reading pixels from the grabbed picture.
 */
#include <QHBoxLayout>
#include <QLabel>
#include <QtTest>

#include "GlobalConfig.h"
#include "MyLongSpacerItem.h"
#include "SLoadingWidget.h"
#include "StatusBar.h"

class TestStatusBar : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QFont::insertSubstitution("微软雅黑", "WenQuanYi Micro Hei");
    }

    void construction()
    {
        StatusBar bar;
        QCOMPARE(bar.height(), 30);
        QCOMPARE(bar.focusPolicy(), Qt::ClickFocus);
        // The bar itself is not shown yet, so isVisible() would be false in any case;
        // isVisibleTo() tells whether the spinner is hidden in its own right.
        QVERIFY(!bar.spinner()->isVisibleTo(&bar));
        bar.resize(600, 30);
        const QImage shot = bar.grab().toImage();
        QCOMPARE(shot.pixelColor(300, 15), QColor("#272629"));
        bar.applyDpiScale(2.0);
        QCOMPARE(bar.height(), 60);
        QCOMPARE(bar.findChild<QLabel*>()->height(), 50);
    }

    void timedTextClearsItself()
    {
        StatusBar bar;
        bar.resize(600, 30);
        bar.showStatusText("正在加载", 150);
        QCOMPARE(bar.statusText(), QString("正在加载"));
        // Polls until the text is empty: the 2000 ms is only the upper bound for a 150 ms time-out
        // on a slow machine.
        QTRY_COMPARE_WITH_TIMEOUT(bar.statusText(), QString(), 2000);
    }

    void newerTextIsNeverClearedByAnOlderTimeOut()
    {
        StatusBar bar;
        bar.resize(600, 30);
        bar.showStatusText("第一条", 300);
        // Replaces the first text while about 200 ms of its 300 ms are left. A duration of 0 means
        // no time-out, and the 500 ms wait below runs past the moment at which the first one would
        // have fired.
        QTest::qWait(100);
        bar.showStatusText("第二条", 0);
        QVERIFY(!bar.isTimeoutPending());
        QTest::qWait(500);
        QCOMPARE(bar.statusText(), QString("第二条"));

        // Clearing leaves a pending time-out running; the next text stops it again.
        bar.showStatusText("第三条", 300);
        bar.clearStatusText();
        QCOMPARE(bar.statusText(), QString());
        QVERIFY(bar.isTimeoutPending());
        bar.setStatusText("第四条");
        QVERIFY(!bar.isTimeoutPending());
        QTest::qWait(500);
        QCOMPARE(bar.statusText(), QString("第四条"));
    }

    void longTextsAreElidedInTheMiddle()
    {
        StatusBar bar;
        bar.resize(450, 30);
        // 2 + 20 × 8 + 6 = 168 characters, far wider than the 300 pixels the label may use in a
        // bar 450 wide. Start and end must survive around the ellipsis.
        const QString text = "开头" + QString("中间的很长的路径").repeated(20) + "结尾.txt";
        bar.showStatusText(text, 0);
        const QString shown = bar.statusText();
        QVERIFY(shown.startsWith("开头"));
        QVERIFY(shown.endsWith("结尾.txt"));
        QVERIFY(shown.contains(QChar(0x2026)));
        QVERIFY(QFontMetrics(bar.findChild<QLabel*>()->font()).horizontalAdvance(shown) <= 300);

        bar.showStatusText("短", 0);
        QCOMPARE(bar.statusText(), QString("短"));
    }

    void spinnerRunsBetweenBeginAndEnd()
    {
        StatusBar bar;
        bar.show();
        bar.loadingEnd(); // without a begin: only hides what is hidden
        QVERIFY(!bar.spinner()->isVisible());
        bar.loadingBegin();
        QVERIFY(bar.spinner()->isVisible());
        QVERIFY(bar.spinner()->isRunning());
        QTRY_VERIFY_WITH_TIMEOUT(bar.spinner()->frameCounter() >= 2, 2000);
        bar.loadingBegin(); // restarts from frame 0
        // Compared before control returns to the event loop, so no timer tick can have advanced
        // the counter yet.
        QCOMPARE(bar.spinner()->frameCounter(), 0);
        bar.loadingEnd();
        QVERIFY(!bar.spinner()->isVisible());
        QVERIFY(!bar.spinner()->isRunning());
    }

    void spinnerFrames()
    {
        // One period of 16 frames: the width radius rises from 0 to 12 and falls back, and the
        // height radius is the rest up to 12. Frame 2 gives 3 and 9, frame 4 gives 6 and 6, frame
        // 8 gives 12 and 0. Counting to 31 covers the wrap into a second period.
        const int d[16] = {0, 1, 3, 4, 6, 7, 9, 10, 12, 10, 9, 7, 6, 4, 3, 1};
        for (int a = 0; a < 32; ++a) {
            const QSize radii = SLoadingWidget::radiiAt(a);
            QCOMPARE(radii.width(), d[a % 16]);
            QCOMPARE(radii.height(), 12 - d[a % 16]);
        }
    }

    void spinnerPaintsTwoCrossedEllipses()
    {
        SLoadingWidget spinner;
        QCOMPARE(spinner.size(), QSize(24, 24));
        spinner.setAttribute(Qt::WA_TranslucentBackground);
        // Steps a new widget from frame 0 for each probe, so probes do not depend on each other.
        // The translucent background leaves unpainted pixels at alpha 0. Where both ellipses cover
        // a pixel the result is 150 + 150 × (255 − 150) / 255, which rounds to 212.
        auto alphaAt = [&spinner](int frames, QPoint p) {
            SLoadingWidget fresh;
            fresh.setAttribute(Qt::WA_TranslucentBackground);
            for (int i = 0; i < frames; ++i)
                fresh.myupdate();
            return fresh.grab().toImage().pixelColor(p).alpha();
        };
        // Frame 4: two circles of radius 6 on top of each other (alpha 150 over 150).
        QCOMPARE(alphaAt(4, QPoint(12, 12)), 212);
        QCOMPARE(alphaAt(4, QPoint(12, 3)), 0);
        // Frame 2: radii 3 and 9, crossed: a plus sign, darker where the arms overlap.
        QCOMPARE(alphaAt(2, QPoint(12, 12)), 212);
        // 7 pixels above the centre is inside the tall ellipse (radius 9) but outside the flat one
        // (radius 3), so one layer of 150 remains. The next probe is the same to the left, and (5,
        // 5) is outside both.
        QCOMPARE(alphaAt(2, QPoint(12, 5)), 150);
        QCOMPARE(alphaAt(2, QPoint(5, 12)), 150);
        QCOMPARE(alphaAt(2, QPoint(5, 5)), 0);
        // Frame 0: both ellipses are flat, nothing shows.
        QCOMPARE(alphaAt(0, QPoint(12, 12)), 0);
        QCOMPARE(QColor::fromRgba(spinner.grab().toImage().pixel(12, 12)).alpha(), 0);
    }

    void longSpacerStretchesWithoutLimit()
    {
        MyLongSpacerItem spacer(0, 10, QSizePolicy::Fixed, QSizePolicy::Fixed);
        QCOMPARE(spacer.maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
        QCOMPARE(spacer.sizeHint(), QSize(0, 10));
        QCOMPARE(spacer.sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
        QCOMPARE(spacer.sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
        spacer.changeSize(20, 0, QSizePolicy::Fixed, QSizePolicy::Expanding);
        QCOMPARE(spacer.sizeHint(), QSize(20, 0));
        QCOMPARE(spacer.maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));

        // In a layout an expanding spacer takes the room a plain one of the same hint may not.
        QWidget host;
        auto* layout = new QHBoxLayout(&host);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        auto* longSpacer = new MyLongSpacerItem(10, 10, QSizePolicy::Expanding, QSizePolicy::Minimum);
        layout->addItem(longSpacer);
        host.resize(500, 20);
        host.show();
        // Lays out at once instead of waiting for a posted layout event, so the geometry can be
        // read on the next line. Without margins and spacing the spacer gets the full 500.
        layout->activate();
        QCOMPARE(longSpacer->geometry().width(), 500);
    }
};

QTEST_MAIN(TestStatusBar)
#include "tst_StatusBar.moc"
