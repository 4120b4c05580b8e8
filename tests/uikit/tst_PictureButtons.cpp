/*
 * Puts solid one-colour pictures on three kinds of button, drives them with synthetic mouse, enter
 * and leave events, and reads the grabbed pixels to learn which picture was painted. The picture
 * files are written once in initTestCase and shared by the tests through their paths. The buttons
 * differ in their rules: SPushButton falls back to the normal picture and needs the release
 * inside, ImageButton does neither, and XPushButton adds a checked look and an arrow. Sizes depend
 * on the global g_config.dpiScale, which the tests that rely on it set themselves.
 */
#include <QFont>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "CommonUtils.h"
#include "GlobalConfig.h"
#include "ImageButton.h"
#include "SPushButton.h"
#include "XPushButton.h"

namespace {

// Solid pictures of distinct colours, so a grab() tells which picture was painted.
QString writePicture(const QTemporaryDir& dir, const QString& name, QColor colour, QSize size = {20, 12})
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(colour);
    // The file lives as long as the temporary directory, so the returned path is good while that
    // object exists.
    const QString path = dir.filePath(name + ".png");
    image.save(path);
    return path;
}

// Counts exact colour matches and ignores alpha, since rgb() reports an opaque value on both
// sides. Smoothed text edges blend into other colours and are not counted, so callers check text
// for more than zero pixels and not for a fixed number.
int countPixels(const QImage& image, QColor colour, QRect area = QRect())
{
    // A null rectangle, the default argument, stands for the whole image.
    if (area.isNull())
        area = image.rect();
    int count = 0;
    // QRect's bottom and right are the last row and column inside it, so the loops include them.
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            count += image.pixelColor(x, y).rgb() == colour.rgb();
    return count;
}

// One pixel is enough because the pictures are solid: on a 20 x 12 button it is the one at (10,
// 6).
QColor centreColour(QWidget& widget)
{
    const QImage shot = widget.grab().toImage();
    return shot.pixelColor(shot.width() / 2, shot.height() / 2);
}

void sendEnter(QWidget& widget)
{
    // Sent straight to the widget, so the result does not depend on where the real cursor is, and
    // it has been handled when the call returns.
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
    // Owns the picture files; the directory is removed when the test object is destroyed.
    QTemporaryDir m_dir;
    QString m_normal, m_hover, m_pressed, m_disabled, m_checked;

private slots:
    void initTestCase()
    {
        QFont::insertSubstitution("微软雅黑", "WenQuanYi Micro Hei");
        // Without a usable directory the pictures could not be written, and later tests would fail
        // for a misleading reason.
        QVERIFY(m_dir.isValid());
        m_normal = writePicture(m_dir, "normal", Qt::red);
        m_hover = writePicture(m_dir, "hover", Qt::green);
        m_pressed = writePicture(m_dir, "pressed", Qt::blue);
        m_disabled = writePicture(m_dir, "disabled", Qt::gray);
        m_checked = writePicture(m_dir, "checked", Qt::yellow);
    }

    void sPushButtonTakesTheNormalPictureSize()
    {
        SPushButton button;
        QCOMPARE(button.focusPolicy(), Qt::StrongFocus);
        button.setNormalPixmap(m_normal);
        QCOMPARE(button.size(), QSize(20, 12));
        // Equal limits mean the size is fixed, so a layout can neither stretch nor shrink the
        // button.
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
        // With no other picture set, the normal one has to stand in for each state, so red is
        // expected throughout.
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
        // A release inside goes back to Normal and not to Hovered, although no leave event has
        // been sent yet.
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
        // The argument is false because the button is not checkable. Taking the entry out also
        // empties the spy, so the counts below start again from zero.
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

        // Returns the button to Normal without waiting for an enter or leave event.
        button.resetState();
        QCOMPARE(button.state(), int(SPushButton::Normal));
    }
    void imageButtonSize_data()
    {
        QTest::addColumn<double>("scale");
        QTest::addColumn<QString>("text");
        QTest::newRow("1.5 with text") << 1.5 << "上传文件";
        // An empty text is never set on the button, so this row expects the bare icon: 20 at scale
        // 1.5 gives 30 x 30.
        QTest::newRow("1.5 without text") << 1.5 << "";
        QTest::newRow("1 with text") << 1.0 << "传输列表";
        QTest::newRow("2 with text") << 2.0 << "备份设置";
    }

    void imageButtonSize()
    {
        QFETCH(double, scale);
        QFETCH(QString, text);
        // Set before the button is built and given its icon size, so that the expected size is
        // worked out with the same scale.
        g_config.dpiScale = scale;
        ImageButton button;
        QCOMPARE(button.focusPolicy(), Qt::StrongFocus);
        button.setIconSize(20, 20);
        button.setNormalPixmap(m_normal);
        if (!text.isEmpty())
            button.setText(text);
        const int icon = int(20 * scale);
        if (text.isEmpty()) {
            QCOMPARE(button.size(), QSize(icon, icon));
        } else {
            // The text must be measured with the same font as the button uses. The expected width
            // is icon, gap and text advance, and the gap of 5 is not scaled: at 1.5 it is 30 + 5 +
            // advance. The height is that of the taller part.
            const QFontMetrics metrics(GetDpiFont(scale, 57, "微软雅黑"));
            QCOMPARE(button.size(),
                     QSize(icon + 5 + metrics.horizontalAdvance(text), std::max(icon, metrics.height())));
        }
        // The scale is global and would otherwise stay at the last row's value.
        g_config.dpiScale = 1.0;
    }

    void imageButtonClicksOnAnyReleaseAfterALeftPress()
    {
        g_config.dpiScale = 1.0;
        ImageButton button;
        button.setIconSize(20, 12);
        button.setNormalPixmap(m_normal);
        button.setText("刷新");
        button.show();
        QSignalSpy clicked(&button, &QAbstractButton::clicked);

        QTest::mousePress(&button, Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
        QCOMPARE(button.state(), int(ImageButton::Pressed));
        // The point is far outside the button and the click still comes, where SPushButton would
        // give none. The press with the left button is what counts.
        QTest::mouseRelease(&button, Qt::LeftButton, Qt::NoModifier, QPoint(500, 500));
        QCOMPARE(clicked.count(), 1);
        QCOMPARE(clicked.first().at(0).toBool(), false);
        QCOMPARE(button.state(), int(ImageButton::Normal));

        QTest::mousePress(&button, Qt::RightButton, Qt::NoModifier, QPoint(3, 3));
        // A right press does not arm the button, so its release adds no click and the count stays
        // at 1.
        QCOMPARE(button.state(), int(ImageButton::Normal));
        QTest::mouseRelease(&button, Qt::RightButton, Qt::NoModifier, QPoint(3, 3));
        QCOMPARE(clicked.count(), 1);
    }

    void imageButtonPaintsThePictureAndTextOfItsState()
    {
        g_config.dpiScale = 1.0;
        ImageButton button;
        button.setIconSize(20, 12);
        button.setNormalPixmap(m_normal);
        button.setPressedPixmap(m_pressed);
        button.setDisabledPixmap(m_disabled);
        button.setText("上传文件夹");
        button.show();
        const QRect pictureArea(0, 0, 20, button.height());
        // The text starts after the 20 pixel icon and the 5 pixel gap, hence x = 25. Splitting the
        // areas lets picture and text be checked apart from each other.
        const QRect textArea(25, 0, button.width() - 25, button.height());

        QImage shot = button.grab().toImage();
        QVERIFY(countPixels(shot, Qt::red, pictureArea) > 0);
        QVERIFY(countPixels(shot, QColor("#FBF9FD"), textArea) > 0);

        // Without a hover picture only the text shows, in the hover colour.
        sendEnter(button);
        shot = button.grab().toImage();
        // There is no fallback to the normal picture here, unlike in SPushButton.
        QCOMPARE(countPixels(shot, Qt::red, pictureArea), 0);
        QVERIFY(countPixels(shot, QColor("#4A81FD"), textArea) > 0);
        // The normal text colour must be gone, which shows that the text was recoloured and not
        // painted over twice.
        QCOMPARE(countPixels(shot, QColor("#FBF9FD"), textArea), 0);

        QTest::mousePress(&button, Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
        shot = button.grab().toImage();
        QVERIFY(countPixels(shot, Qt::blue, pictureArea) > 0);
        QVERIFY(countPixels(shot, QColor("#759FFF"), textArea) > 0);
        QTest::mouseRelease(&button, Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));

        button.setEnabled(false);
        shot = button.grab().toImage();
        QVERIFY(countPixels(shot, Qt::gray, pictureArea) > 0);
        QVERIFY(countPixels(shot, QColor("#4F4F4F"), textArea) > 0);
    }

    void xPushButtonLooks_data()
    {
        QTest::addColumn<bool>("checked");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("hovered");
        QTest::addColumn<QColor>("corner");
        QTest::addColumn<QColor>("picture");
        // Alpha 0 marks the rows that expect no background of the button's own; the check below
        // turns it into the backdrop's black.
        const QColor none(0, 0, 0, 0);
        QTest::newRow("normal") << false << true << false << none << QColor(Qt::red);
        QTest::newRow("hovered") << false << true << true << QColor("#28324D") << QColor(Qt::green);
        QTest::newRow("checked") << true << true << false << QColor("#4A81FD") << QColor(Qt::yellow);
        // Checked wins over hovered, for the background as well as for the picture.
        QTest::newRow("checked and hovered") << true << true << true << QColor("#4A81FD") << QColor(Qt::yellow);
        // Disabled wins over checked: the background goes away and the disabled picture is shown.
        QTest::newRow("checked and disabled") << true << false << false << none << QColor(Qt::gray);
    }

    void xPushButtonLooks()
    {
        QFETCH(bool, checked);
        QFETCH(bool, enabled);
        QFETCH(bool, hovered);
        QFETCH(QColor, corner);
        QFETCH(QColor, picture);
        g_config.dpiScale = 1.0;
        QWidget backdrop; // a transparent corner shows this black background
        QPalette black;
        black.setColor(QPalette::Window, Qt::black);
        backdrop.setPalette(black);
        backdrop.setAutoFillBackground(true);
        // Declared after its parent so that it is destroyed first. In the other order the backdrop
        // would delete a button that lives on the stack.
        XPushButton button(&backdrop);
        // QAbstractButton ignores setChecked on a button that is not checkable, so this has to
        // come before it.
        button.setCheckable(true);
        button.setNormalIcon(m_normal);
        button.setHoverIcon(m_hover);
        button.setPressedIcon(m_pressed);
        button.setDisabledIcon(m_disabled);
        button.setCheckedIcon(m_checked);
        button.setButtonText("图片");
        button.applyDpiScale(1.0);
        // Fixes the size that the pixel positions below are based on.
        button.setGeometry(0, 0, 163, 36);
        backdrop.resize(163, 36);
        backdrop.show();
        QVERIFY(QTest::qWaitForWindowExposed(&backdrop));
        button.setChecked(checked);
        button.setEnabled(enabled);
        if (hovered)
            sendEnter(button);

        // The backdrop is grabbed, not the button, so that its black shows wherever the button
        // paints nothing.
        const QImage shot = backdrop.grab(button.geometry()).toImage();
        QCOMPARE(shot.pixelColor(2, 2).rgb(), corner.alpha() ? corner.rgb() : QColor(Qt::black).rgb());
        // Pictures are scaled into 30 x 30 at (20, 3); their centre tells which one was drawn.
        QCOMPARE(shot.pixelColor(35, 18).rgb(), picture.rgb());
        // The text keeps the same colour in all rows, the disabled one included, unlike the text
        // of ImageButton.
        QVERIFY(countPixels(shot, QColor("#FBF9FD"), QRect(60, 0, 100, 36)) > 0);
    }

    void xPushButtonReleaseInsideTogglesAndSetsState()
    {
        XPushButton button;
        button.setCheckable(true);
        button.resize(163, 36);
        button.show();
        QSignalSpy toggled(&button, &QAbstractButton::toggled);
        QTest::mouseClick(&button, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
        QCOMPARE(toggled.count(), 1);
        QVERIFY(button.isChecked());
        // The state after a click depends on the kind of button: a checkable one ends in
        // ReleasedCheckable, the plain one below in Hovered.
        QCOMPARE(button.state(), int(XPushButton::ReleasedCheckable));

        XPushButton plain;
        plain.resize(163, 36);
        plain.show();
        QSignalSpy clicked(&plain, &QAbstractButton::clicked);
        QTest::mouseClick(&plain, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
        QCOMPARE(clicked.count(), 1);
        QCOMPARE(plain.state(), int(XPushButton::Hovered));
    }

    void xPushButtonArrowFollowsUpdateArrowOnly()
    {
        g_config.dpiScale = 1.0;
        // The expected arrows are scaled with the same size and modes as the button's own at scale
        // 1, because the comparison is pixel by pixel.
        const QImage up = QPixmap(":/path/Path/up_2x.png").scaled(18, 18, Qt::KeepAspectRatio, Qt::SmoothTransformation).toImage();
        const QImage down = QPixmap(":/path/Path/down_2x.png").scaled(18, 18, Qt::KeepAspectRatio, Qt::SmoothTransformation).toImage();
        // Pictures that fail to load would be null and equal to each other, and the arrow checks
        // would then prove nothing.
        QVERIFY(!up.isNull());
        QVERIFY(up != down);

        XPushButton plain;
        plain.setCheckable(true);
        plain.updateArrow();
        // A button that was not made expandable has no arrow, and updateArrow does not give it
        // one.
        QVERIFY(plain.arrowPixmap().isNull());

        XPushButton button;
        button.setCheckable(true);
        button.setExpandable(true);
        // setExpandable puts the arrow in place at once, without a call to updateArrow.
        QCOMPARE(button.arrowPixmap().toImage(), down);
        button.setChecked(true);
        QCOMPARE(button.arrowPixmap().toImage(), down); // toggling alone does not switch it
        // Reads the current checked state, so callers have to call it after a toggle for the arrow
        // to follow.
        button.updateArrow();
        QCOMPARE(button.arrowPixmap().toImage(), up);

        button.applyDpiScale(2.0);
        // Base sizes times the scale: 18 x 2 = 36 for the arrow and 30 x 2 = 60 for the icon.
        QCOMPARE(button.arrowPixmap().size(), QSize(36, 36));
        QCOMPARE(button.iconSize(), QSize(60, 60));
    }
};

QTEST_MAIN(TestPictureButtons)
#include "tst_PictureButtons.moc"
