#include <QFont>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "SPushButton.h"

namespace {

// Solid pictures of distinct colours, so a grab() tells which picture was painted.
QString writePicture(const QTemporaryDir& dir, const QString& name, QColor colour, QSize size = {20, 12})
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(colour);
    const QString path = dir.filePath(name + ".png");
    image.save(path);
    return path;
}

QColor centreColour(QWidget& widget)
{
    const QImage shot = widget.grab().toImage();
    return shot.pixelColor(shot.width() / 2, shot.height() / 2);
}

void sendEnter(QWidget& widget)
{
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(&widget, &enter);
}

void sendLeave(QWidget& widget)
{
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&widget, &leave);
}

} // namespace

class TestPictureButtons : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    QString m_normal, m_hover, m_pressed, m_disabled;

private slots:
    void initTestCase()
    {
        QFont::insertSubstitution("微软雅黑", "WenQuanYi Micro Hei");
        QVERIFY(m_dir.isValid());
        m_normal = writePicture(m_dir, "normal", Qt::red);
        m_hover = writePicture(m_dir, "hover", Qt::green);
        m_pressed = writePicture(m_dir, "pressed", Qt::blue);
        m_disabled = writePicture(m_dir, "disabled", Qt::gray);
    }

    void sPushButtonTakesTheNormalPictureSize()
    {
        SPushButton button;
        QCOMPARE(button.focusPolicy(), Qt::StrongFocus);
        button.setNormalPixmap(m_normal);
        QCOMPARE(button.size(), QSize(20, 12));
        QCOMPARE(button.minimumSize(), button.maximumSize());

        // A picture that does not load hides the button at 0 x 0.
        button.setNormalPixmap(m_dir.filePath("missing.png"));
        QCOMPARE(button.size(), QSize(0, 0));
    }

    void sPushButtonStates_data()
    {
        QTest::addColumn<bool>("withHover");
        QTest::addColumn<bool>("withPressed");
        QTest::addColumn<bool>("withDisabled");
        QTest::newRow("all pictures") << true << true << true;
        QTest::newRow("normal only") << false << false << false;
    }

    void sPushButtonStates()
    {
        QFETCH(bool, withHover);
        QFETCH(bool, withPressed);
        QFETCH(bool, withDisabled);
        SPushButton button;
        button.setNormalPixmap(m_normal);
        if (withHover)
            button.setHoverPixmap(m_hover);
        if (withPressed)
            button.setPressedPixmap(m_pressed);
        if (withDisabled)
            button.setDisabledPixmap(m_disabled);
        button.show();
        QVERIFY(QTest::qWaitForWindowExposed(&button));

        QCOMPARE(centreColour(button), QColor(Qt::red));
        sendEnter(button);
        QCOMPARE(button.state(), int(SPushButton::Hovered));
        QCOMPARE(centreColour(button), withHover ? QColor(Qt::green) : QColor(Qt::red));

        QTest::mousePress(&button, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
        QCOMPARE(button.state(), int(SPushButton::Pressed));
        QCOMPARE(centreColour(button), withPressed ? QColor(Qt::blue) : QColor(Qt::red));
        QTest::mouseRelease(&button, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
        QCOMPARE(button.state(), int(SPushButton::Normal));

        sendLeave(button);
        QCOMPARE(centreColour(button), QColor(Qt::red));

        button.setEnabled(false);
        QCOMPARE(centreColour(button), withDisabled ? QColor(Qt::gray) : QColor(Qt::red));
    }

    void sPushButtonClicksOnlyOnLeftReleaseInside()
    {
        SPushButton button;
        button.setNormalPixmap(m_normal);
        button.setPressedPixmap(m_pressed);
        button.show();
        QSignalSpy clicked(&button, &QAbstractButton::clicked);

        QTest::mouseClick(&button, Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
        QCOMPARE(clicked.count(), 1);
        QCOMPARE(clicked.takeFirst().at(0).toBool(), false);

        // Pressed inside, released outside: no click, and the pressed picture is gone while the
        // state stays "pressed" until the next enter or leave.
        QTest::mousePress(&button, Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
        QTest::mouseRelease(&button, Qt::LeftButton, Qt::NoModifier, QPoint(50, 50));
        QCOMPARE(clicked.count(), 0);
        QCOMPARE(button.state(), int(SPushButton::Pressed));
        QCOMPARE(centreColour(button), QColor(Qt::red));

        // The right button never clicks and never shows the pressed picture.
        QTest::mousePress(&button, Qt::RightButton, Qt::NoModifier, QPoint(3, 3));
        QCOMPARE(centreColour(button), QColor(Qt::red));
        QTest::mouseRelease(&button, Qt::RightButton, Qt::NoModifier, QPoint(3, 3));
        QCOMPARE(clicked.count(), 0);

        button.resetState();
        QCOMPARE(button.state(), int(SPushButton::Normal));
    }
};

QTEST_MAIN(TestPictureButtons)
#include "tst_PictureButtons.moc"
