/*
 * Shows toasts over plain widgets and over a host window, and checks their size, position, flags
 * and lifetime. A toast deletes itself, so the tests hold it in a QPointer, whose turning null
 * marks the end of its life. The size test writes its scale into the global g_config, which init
 * puts back before the next test.
 */
#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>
#include <QStackedWidget>
#include <QtTest>

#include "GlobalConfig.h"
#include "MyToastWidget.h"
#include "SDragableShadowWidget.h"
#include "ToastHost.h"

namespace {

// A stand-in main window: toasts go over its view stack, not over the whole window.
class HostWindow : public SDragableShadowWidget, public ToastHost
{
public:
    HostWindow()
    {
        m_stack = new QStackedWidget(this);
        // The stack's centre is at x 165 + 437 = 602, while the window's own is at 520, so a toast
        // centred over the wrong one shows up in its position.
        m_stack->setGeometry(165, 80, 875, 580);
        setGeometry(100, 50, 1040, 690);
    }
    QWidget* toastArea() const override { return m_stack; }
    QStackedWidget* m_stack;
};

} // namespace

class TestMyToastWidget : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // A substitution takes effect where the first family is not installed; the toast text is
        // then measured and drawn with the second family, if that one is present.
        QFont::insertSubstitution("微软雅黑", "WenQuanYi Micro Hei");
    }

    void init()
    {
        // QtTest runs this before each test function and each data row, so the scale 2.0 of the
        // last size row does not carry over.
        g_config.dpiScale = 1.0;
    }

    void sizeLimits_data()
    {
        QTest::addColumn<double>("scale");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("minWidth");
        QTest::addColumn<int>("maxWidth");
        QTest::newRow("short at 1") << 1.0 << "好" << 150 << 150;
        // Bounds one pixel inside 150 and 960 show that the width follows the text here and
        // neither limit was applied.
        QTest::newRow("sentence at 1") << 1.0 << "文件已经成功删除，您可以在回收站中找到它们" << 151 << 959;
        QTest::newRow("ordinary at 1") << 1.0 << "删除文件成功" << 150 << 959;
        QTest::newRow("long at 1") << 1.0 << QString("很长的提示").repeated(60) << 960 << 960;
        // The width limit stays at 960 when the scale doubles, whereas the expected height grows
        // from 52 to 104.
        QTest::newRow("long at 2") << 2.0 << QString("很长的提示").repeated(60) << 960 << 960;
    }

    void sizeLimits()
    {
        QFETCH(double, scale);
        QFETCH(QString, text);
        QFETCH(int, minWidth);
        QFETCH(int, maxWidth);
        // Must be set before the toast is created, which is expected to come out at this scale.
        g_config.dpiScale = scale;
        QWidget area;
        area.resize(1200, 600);
        area.show();
        QPointer<MyToastWidget> toast = MyToastWidget::showToast(text, &area);
        QVERIFY(toast);
        QCOMPARE(toast->text(), text);
        QCOMPARE(toast->height(), int(52 * scale));
        QVERIFY2(toast->width() >= minWidth && toast->width() <= maxWidth, qPrintable(QString::number(toast->width())));
        QVERIFY(toast->isVisible());
        QVERIFY(!toast->findChild<QLabel*>()->wordWrap());
        // Ends the toast now instead of waiting for it to delete itself.
        delete toast;
    }

    void flagsAndCentringOverTheHostsArea()
    {
        HostWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QPointer<MyToastWidget> toast = MyToastWidget::showToast("删除文件成功", &window);
        // The caller passes the window, yet the toast becomes a child of the widget that toastArea
        // returns.
        QCOMPARE(toast->parentWidget(), window.m_stack);
        QVERIFY(toast->windowFlags().testFlag(Qt::FramelessWindowHint));
        QCOMPARE(int(toast->windowType()), int(Qt::Tool | Qt::ToolTip));
        QVERIFY(toast->testAttribute(Qt::WA_TranslucentBackground));
        // The toast is a window of its own, so its pos is in screen coordinates and the centred
        // point has to be mapped to them.
        const QPoint expected = window.m_stack->mapToGlobal(
            QPoint((875 - toast->width()) / 2, (580 - toast->height()) / 2));
        QCOMPARE(toast->pos(), expected);
        delete toast;
    }

    void livesThreeSecondsAndDeletesItself()
    {
        QWidget area;
        area.resize(800, 600);
        area.show();
        QElapsedTimer clock;
        clock.start();
        QPointer<MyToastWidget> first = MyToastWidget::showToast("删除文件成功", &area);
        QTest::qWait(300);
        QPointer<MyToastWidget> second = MyToastWidget::showToast("删除文件成功", &area);
        const qint64 secondBorn = clock.elapsed();
        // Same text and same area give the same place: a second toast covers the first and is not
        // stacked beside it.
        QCOMPARE(second->pos(), first->pos());

        QTest::qWait(1200);
        QVERIFY(first && first->isVisible());
        QCOMPARE(first->fadeLevel(), 1.0); // fully shown between the fades

        QTRY_VERIFY_WITH_TIMEOUT(first.isNull(), 5000);
        const qint64 firstGone = clock.elapsed();
        QVERIFY(second);
        QTRY_VERIFY_WITH_TIMEOUT(second.isNull(), 5000);
        const qint64 secondGone = clock.elapsed() - secondBorn;
        QVERIFY2(firstGone >= 3000, qPrintable(QString::number(firstGone)));
        // The birth time is read after showToast returns, so the measured life can be slightly
        // shorter than the real one; the 50 ms allow for that. The first toast needs no allowance
        // because its clock starts before the call.
        QVERIFY2(secondGone >= 3000 - 50, qPrintable(QString::number(secondGone)));
    }
};

QTEST_MAIN(TestMyToastWidget)
#include "tst_MyToastWidget.moc"
