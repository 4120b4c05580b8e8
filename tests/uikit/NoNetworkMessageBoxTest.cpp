/*
 * Shows the message box at four display scales and compares its sizes, font, text and close
 * picture with fixed values, then checks that it stays centred when the scale changes and that a
 * click hides it. The scale is shared state in g_config.dpiScale: it is set before a dialog is
 * built, and a later change is announced through OnDpiChangeSignal. Each test sets the scale
 * itself, so none depends on what the one before left behind.
 */
#include "GlobalConfig.h"
#include "MyRelaySingleton.h"
#include "NoNetworkMessageBox.h"
#include "SPushButton.h"

#include <QLabel>
#include <QTemporaryDir>
#include <QtTest>

class NoNetworkMessageBoxTest : public QObject
{
    Q_OBJECT
private:
    // Both pictures are brought to one pixel format, because images in different formats do not
    // compare equal even when they look the same.
    static QImage picture(const char *path) { return QImage(QString::fromLatin1(path)).convertToFormat(QImage::Format_ARGB32); }
    static QImage shown(SPushButton *button) { return button->currentPixmap().toImage().convertToFormat(QImage::Format_ARGB32); }
    static void saveGrab(QWidget *w, const QString &name)
    {
        // Left beside the test's other output for a look at what was drawn.
        const QString folder = qEnvironmentVariable("GRAB_DIR");
        // Does nothing unless GRAB_DIR is set, so an ordinary run writes no files.
        if (!folder.isEmpty())
            w->grab().save(folder + QLatin1Char('/') + name);
    }

private slots:
    // The box, icon and text sizes are those of scale 1 multiplied: at 1.25 the width is 340 *
    // 1.25 = 425. The font is not proportional (14, 16, 18, 22), and the larger close picture
    // appears only in the row for scale 2.
    void sizesFollowTheScale_data()
    {
        QTest::addColumn<double>("scale");
        QTest::addColumn<QSize>("box");
        QTest::addColumn<int>("icon");
        QTest::addColumn<QSize>("text");
        QTest::addColumn<int>("fontPixels");
        QTest::addColumn<QString>("close");
        QTest::newRow("1") << 1.0 << QSize(340, 100) << 60 << QSize(200, 20) << 14 << ":/appupdate/AppUpdate/close.png";
        QTest::newRow("1.25") << 1.25 << QSize(425, 125) << 75 << QSize(250, 25) << 16 << ":/appupdate/AppUpdate/close.png";
        QTest::newRow("1.5") << 1.5 << QSize(510, 150) << 90 << QSize(300, 30) << 18 << ":/appupdate/AppUpdate/close.png";
        QTest::newRow("2") << 2.0 << QSize(680, 200) << 120 << QSize(400, 40) << 22 << ":/appupdate/AppUpdate/close_2x.png";
    }
    void sizesFollowTheScale()
    {
        QFETCH(double, scale);
        QFETCH(QSize, box);
        QFETCH(int, icon);
        QFETCH(QSize, text);
        QFETCH(int, fontPixels);
        QFETCH(QString, close);
        g_config.dpiScale = scale;
        NoNetworkMessageBox dialog;
        dialog.show();
        QCOMPARE(dialog.size(), box);
        QVERIFY(dialog.windowFlags() & Qt::FramelessWindowHint);
        QCOMPARE(dialog.windowOpacity(), 0.8);
        const QList<QLabel *> labels = dialog.findChildren<QLabel *>();
        QCOMPARE(labels.size(), 2);
        // The order of the child labels is not relied on; the one that has a picture is the icon.
        QLabel *iconLabel = !labels[0]->pixmap(Qt::ReturnByValue).isNull() ? labels[0] : labels[1];
        QLabel *textLabel = iconLabel == labels[0] ? labels[1] : labels[0];
        QCOMPARE(iconLabel->size(), QSize(icon, icon));
        QCOMPARE(textLabel->size(), text);
        QCOMPARE(textLabel->text(), QStringLiteral("该软件在联网状态下才能使用"));
        QCOMPARE(textLabel->font().pixelSize(), fontPixels);
        // The text fits its label at every scale.
        QVERIFY(QFontMetrics(textLabel->font()).horizontalAdvance(textLabel->text()) <= text.width());
        SPushButton *button = dialog.findChild<SPushButton *>();
        QVERIFY(button);
        QCOMPARE(shown(button), picture(close.toLatin1().constData()));
        QCOMPARE(button->size(), picture(close.toLatin1().constData()).size());
        // Everything lies inside the box.
        QVERIFY(dialog.rect().contains(button->geometry()));
        QVERIFY(dialog.rect().contains(textLabel->geometry()));
        saveGrab(&dialog, QStringLiteral("no-network-%1.png").arg(scale));
    }

    void followsScaleChangesAndStaysCentred()
    {
        g_config.dpiScale = 1.0;
        QWidget parent;
        parent.setGeometry(100, 100, 1000, 600);
        NoNetworkMessageBox dialog(&parent);
        dialog.moveToParentCenter();
        // The parent's centre is (600, 400). Half the box, 170 by 50, is taken off, which gives
        // (430, 350).
        QCOMPARE(dialog.pos(), QPoint(100 + 500 - 170, 100 + 300 - 50));
        g_config.dpiScale = 2.0;
        // The existing dialog resizes and centres itself again on this signal, without a second
        // call to moveToParentCenter: 600 - 340 and 400 - 100 give (260, 300).
        emit MyRelaySingleton::instance()->OnDpiChangeSignal();
        QCOMPARE(dialog.size(), QSize(680, 200));
        QCOMPARE(dialog.pos(), QPoint(100 + 500 - 340, 100 + 300 - 100));
        QCOMPARE(shown(dialog.findChild<SPushButton *>()), picture(":/appupdate/AppUpdate/close_2x.png"));
    }

    void closeButtonHidesTheBox()
    {
        g_config.dpiScale = 1.0;
        NoNetworkMessageBox dialog;
        dialog.show();
        QVERIFY(dialog.isVisible());
        // With no position given, the click lands in the middle of the button.
        QTest::mouseClick(dialog.findChild<SPushButton *>(), Qt::LeftButton);
        QVERIFY(!dialog.isVisible());
    }
};

QTEST_MAIN(NoNetworkMessageBoxTest)
#include "NoNetworkMessageBoxTest.moc"
