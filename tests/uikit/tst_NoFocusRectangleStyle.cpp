/*
 * Paints one style primitive at a time into a small white image and compares pixels, to check that
 * the style under test leaves out the focus frame and paints an item panel just as the application
 * style does. initTestCase has to install the base style first, since both tests take their
 * reference picture and palette from QApplication.
 */
#include "NoFocusRectangleStyle.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QStyleFactory>
#include <QStyleOptionFocusRect>
#include <QStyleOptionViewItem>
#include <QtTest>

namespace {

QImage paint(const QStyle &style, QStyle::PrimitiveElement element, const QStyleOption &option)
{
    QImage image(40, 24, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    style.drawPrimitive(element, &option, &painter, nullptr);
    // Ends painting before the image is handed back, so no painter is still active on it.
    painter.end();
    return image;
}

// Size, format and fill must match those in paint, because QImage equality would otherwise fail
// even when nothing was drawn.
QImage blank()
{
    QImage image(40, 24, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    return image;
}

} // namespace

class NoFocusRectangleStyleTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Fusion draws a visible focus frame, so a frame that slips through shows in the pixels.
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    }

    void focusFrameIsNotDrawn()
    {
        QStyleOptionFocusRect option;
        option.rect = QRect(2, 2, 36, 20);
        // Fusion skips the frame unless State_KeyboardFocusChange is set, and the reference
        // picture would then be blank.
        option.state = QStyle::State_HasFocus | QStyle::State_KeyboardFocusChange;
        option.palette = QApplication::palette();
        option.backgroundColor = Qt::white;

        QVERIFY2(paint(*QApplication::style(), QStyle::PE_FrameFocusRect, option) != blank(),
                 "the base style must draw a focus frame for this test to mean anything");
        NoFocusRectangleStyle style;
        QCOMPARE(paint(style, QStyle::PE_FrameFocusRect, option), blank());
    }

    void otherPrimitivesLookAsTheApplicationStyle()
    {
        QStyleOptionViewItem option;
        option.rect = QRect(0, 0, 40, 24);
        option.state = QStyle::State_Enabled | QStyle::State_Selected | QStyle::State_Active;
        option.palette = QApplication::palette();
        option.showDecorationSelected = true;

        NoFocusRectangleStyle style;
        const QImage expected = paint(*QApplication::style(), QStyle::PE_PanelItemViewItem, option);
        // The selected state gives the panel a visible fill; with a blank reference the next
        // comparison would also pass for a style that draws nothing.
        QVERIFY(expected != blank());
        QCOMPARE(paint(style, QStyle::PE_PanelItemViewItem, option), expected);
    }
};

QTEST_MAIN(NoFocusRectangleStyleTest)
#include "tst_NoFocusRectangleStyle.moc"
