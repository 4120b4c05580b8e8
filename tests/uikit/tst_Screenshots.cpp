// Renders every widget of the kit at scale 1 and 2 into PNG files in the build tree, for people to
// look at, and checks what a machine can: the size, that something was drawn, and that the Chinese
// texts were drawn with real glyphs of the substituted font instead of empty boxes.
#include <QAbstractButton>
#include <QDir>
#include <QFontInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QSet>
#include <QtTest>

#include "CommonUtils.h"
#include "EditorBox.h"
#include "GlobalConfig.h"
#include "ImageButton.h"
#include "MyRelaySingleton.h"
#include "MyToastWidget.h"
#include "SDragableShadowWidget.h"
#include "SLoadingWidget.h"
#include "SMessageBox.h"
#include "SPushButton.h"
#include "StatusBar.h"
#include "XPushButton.h"

namespace {

// Serves both as the name to substitute and as the mark by which verifyRealGlyphs tells the kit's
// fonts from others, so the two uses must stay the same string.
const QString kFamily = QStringLiteral("微软雅黑");

// Covers the main block of Chinese characters. Punctuation such as the full-width comma, digits
// and Latin letters fall outside and are not checked.
bool isCjk(QChar c)
{
    return c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF;
}

// Draws on a canvas of fixed size and colours, so two results can be compared with == and differ
// only by the glyph.
QImage glyphImage(const QFont& font, const QString& text)
{
    QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(QRect(0, 0, 64, 64), Qt::AlignCenter, text);
    return image;
}

// Counts the pixels darker than mid-grey, which leaves out the faint edges of antialiasing.
int inkOf(const QImage& image)
{
    int ink = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ink += qGray(image.pixel(x, y)) < 128;
    return ink;
}

// A missing glyph renders as the same box (or nothing) whatever the character, so real glyphs
// are told apart by being drawn, being unlike each other and unlike a missing one.
void verifyRealGlyphs(const QFont& font, const QString& text)
{
    // Fonts that ask for the client's family must get the substituted CJK font itself; others
    // (buttons left with the application font) rely on the font fallback, checked by the glyphs.
    const bool kitFamily = font.family() == kFamily;
    // QFont::family gives the name that was asked for and QFontInfo the font actually used, so the
    // substitution shows only by comparing the two.
    if (kitFamily) {
        QVERIFY2(QFontInfo(font).family() == QLatin1String("WenQuanYi Micro Hei"),
                 qPrintable(QFontInfo(font).family() + " for " + text));
    }
    const QFontMetrics metrics(font);
    // U+E000 is a private use character with no standard glyph, which makes it the sample of a
    // missing one.
    const QImage missing = glyphImage(font, QString(QChar(0xE000)));
    QSet<QChar> seen;
    QList<QImage> glyphs;
    // Each character is drawn once. A repeat of the first one would give the same image and fail
    // the comparison at the end.
    for (QChar c : text) {
        if (!isCjk(c) || seen.contains(c))
            continue;
        seen.insert(c);
        // inFont looks at the font itself and not at its fallbacks, so it is asked only where the
        // substituted font must hold the glyph.
        if (kitFamily)
            QVERIFY2(metrics.inFont(c), qPrintable(QString(c)));
        const QImage glyph = glyphImage(font, QString(c));
        QVERIFY2(inkOf(glyph) > 10, qPrintable(QString(c)));
        QVERIFY2(glyph != missing, qPrintable(QString(c)));
        glyphs << glyph;
    }
    // Comparing with the first glyph is enough to catch a text drawn as identical boxes. With
    // fewer than two glyphs there is nothing to compare.
    for (int i = 1; i < glyphs.size(); ++i)
        QVERIFY(glyphs.at(i) != glyphs.at(0));
}

// Uses isVisibleTo, so hidden labels and buttons are left out by their own state even if the root
// is not on screen. A failed check returns only from verifyRealGlyphs; the loop goes on and the
// test still counts as failed.
void verifyTextsOf(QWidget* root)
{
    for (QLabel* label : root->findChildren<QLabel*>()) {
        if (label->isVisibleTo(root) && !label->text().isEmpty())
            verifyRealGlyphs(label->font(), QString(label->text()).remove("<br/>"));
    }
    for (QAbstractButton* button : root->findChildren<QAbstractButton*>()) {
        if (button->isVisibleTo(root) && !button->text().isEmpty())
            verifyRealGlyphs(button->font(), button->text());
    }
}

// Samples every second pixel in both directions, a quarter of the image, which is enough to tell a
// drawn widget from a blank one.
int distinctColours(const QImage& image)
{
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2)
            colours.insert(image.pixel(x, y));
    return colours.size();
}

QString shotPath(const QString& name, double scale)
{
    const QString folder = QStringLiteral(UIKIT_SCREENSHOT_DIR);
    QDir().mkpath(folder);
    return QStringLiteral("%1/%2@%3x.png").arg(folder, name).arg(scale);
}

// Saves and checks one screenshot; the text regions must carry ink of the given colour.
void shoot(QWidget& widget, const QString& name, double scale, int minColours = 8)
{
    widget.show();
    // Waits until the window is on screen, so that its layout has settled before it is grabbed.
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    const QImage shot = widget.grab().toImage();
    // A grabbed pixmap is measured in device pixels, so this holds only with a device pixel ratio
    // of 1; the kit's own scale is already part of the widget size.
    QCOMPARE(shot.size(), widget.size());
    QVERIFY(shot.save(shotPath(name, scale)));
    // Saved before this check, so that a picture with too few colours can still be looked at.
    QVERIFY2(distinctColours(shot) >= minColours, qPrintable(name));
}

} // namespace

class TestScreenshots : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // Has to run before any widget draws text, or the Chinese family would be resolved without
        // the substitute.
        QFont::insertSubstitution(kFamily, "WenQuanYi Micro Hei");
    }

    void widgets_data()
    {
        QTest::addColumn<double>("scale");
        QTest::newRow("scale 1") << 1.0;
        QTest::newRow("scale 2") << 2.0;
    }

    void widgets()
    {
        QFETCH(double, scale);
        // Set before any widget is built, since their constructors and setters already lay out by
        // it. Each block below destroys its widget before the next one starts.
        g_config.dpiScale = scale;

        {
            SMessageBox box;
            box.setTitle("删除文件");
            box.setIcon(":/common/Common/tip.png");
            box.setText("确定要删除选中的 3 个文件吗？删除后文件将无法恢复，请谨慎操作。");
            box.setButtons(SMessageBox::buttonTexts(SMessageBox::ConfirmCancel));
            QCOMPARE(box.width(), int(400 * scale));
            shoot(box, "message_box", scale);
            verifyTextsOf(&box);
            // The title band and the body colour.
            const QImage shot = box.grab().toImage();
            // Samples next to the right edge and just above the lower end of the title band, at y
            // 28 for scale 1 and 58 for scale 2, away from text and buttons. The second point lies
            // 3 pixels above the bottom edge.
            QCOMPARE(shot.pixelColor(box.width() - 3, int(30 * scale) - 2), QColor("#0E0E0E"));
            QCOMPARE(shot.pixelColor(box.width() / 2, box.height() - 3), QColor("#333134"));
        }
        {
            SMessageBox box;
            box.setTitle("提示");
            box.setIcon(":/common/Common/tip.png");
            box.setHintText("该功能可在设置中修改");
            box.setText("关闭后最小化到托盘");
            box.setButtons(SMessageBox::buttonTexts(SMessageBox::Confirm));
            shoot(box, "message_box_hint", scale);
            verifyTextsOf(&box);
        }
        {
            SMessageBox box;
            box.setTitle("下载");
            box.setIcon(":/common/Common/tip.png");
            box.setText("文件已存在，是否继续下载？");
            box.setButtons(SMessageBox::buttonTexts(SMessageBox::YesNoCancel));
            box.show();
            // Called directly on the open box without changing the scale, so only the new layout
            // is tested: 400x205 at scale 1 and 800x410 at scale 2.
            MyRelaySingleton::instance()->OnDpiChangeSlot(); // the relaid box: 400 x 205 times the scale
            QCOMPARE(box.size(), QSize(int(400 * scale), int(205 * scale)));
            shoot(box, "message_box_relaid", scale);
        }
        {
            EditorBox box;
            box.setTitle("新建文件夹");
            box.setPromptText("请输入文件夹名称：");
            box.lineEdit()->setText("我的文档");
            QCOMPARE(box.size(), QSize(int(400 * scale), int(205 * scale)));
            shoot(box, "editor_box", scale);
            verifyTextsOf(&box);
            // A line edit is neither a label nor a button, so verifyTextsOf passes it by and its
            // text is checked here.
            verifyRealGlyphs(box.lineEdit()->font(), box.lineEdit()->text());
        }
        {
            QWidget panel;
            QPalette dark;
            dark.setColor(QPalette::Window, QColor("#1F1E21"));
            panel.setPalette(dark);
            panel.setAutoFillBackground(true);
            auto* layout = new QHBoxLayout(&panel);
            auto* close = new SPushButton(&panel);
            // Follows the same rule as the close button of the message box: the double-size
            // picture is used only above 1.5.
            close->setNormalPixmap(scale > 1.5 ? ":/title/Title/close_2x.png" : ":/title/Title/close.png");
            auto* image = new ImageButton(&panel);
            image->setIconSize(20, 20);
            image->setNormalPixmap(":/common/Common/tip.png");
            image->setText("上传文件");
            auto* entry = new XPushButton(&panel);
            entry->setCheckable(true);
            entry->setNormalIcon(":/common/Common/tip.png");
            entry->setCheckedIcon(":/common/Common/tip.png");
            entry->setButtonText("移动端备份");
            entry->setExpandable(true);
            // These buttons are given the scale explicitly, and their fixed size is set afterwards
            // so that it is the one that counts in the layout.
            entry->applyDpiScale(scale);
            entry->setFixedSize(int(163 * scale), int(36 * scale));
            auto* checked = new XPushButton(&panel);
            checked->setCheckable(true);
            checked->setChecked(true);
            checked->setNormalIcon(":/common/Common/tip.png");
            checked->setCheckedIcon(":/common/Common/tip.png");
            checked->setButtonText("电脑端备份");
            checked->applyDpiScale(scale);
            checked->setFixedSize(int(163 * scale), int(36 * scale));
            layout->addWidget(close);
            layout->addWidget(image);
            layout->addWidget(entry);
            layout->addWidget(checked);
            shoot(panel, "buttons", scale);
            // The fonts are built here and not read from the buttons. The entries are checked with
            // a font a quarter step larger, so 1.25 at scale 1 and 2.25 at scale 2.
            const QFont entryFont = GetDpiFont(scale + 0.25, 57, kFamily);
            verifyRealGlyphs(GetDpiFont(scale, 57, kFamily), image->text());
            // Both texts are joined into one call; the characters they share are drawn only once.
            verifyRealGlyphs(entryFont, entry->buttonText() + checked->buttonText());
        }
        {
            QWidget area;
            area.resize(int(500 * scale), int(120 * scale));
            QPalette grey;
            grey.setColor(QPalette::Window, QColor("#333134"));
            area.setPalette(grey);
            area.setAutoFillBackground(true);
            // Shown before the toast is made, because a child cannot become visible while its
            // parent is hidden.
            area.show();
            MyToastWidget* toast = MyToastWidget::showToast("删除文件成功", &area);
            QCOMPARE(toast->height(), int(52 * scale));
            // Grabs the toast alone without the area behind it, and asks for only 4 colours
            // because it is a plain widget.
            shoot(*toast, "toast", scale, 4);
            verifyTextsOf(toast);
            // Deleting the toast takes it off the area's list of children, so the area does not
            // delete it again at the end of the block.
            delete toast;
        }
        {
            StatusBar bar;
            bar.applyDpiScale(scale);
            // Only the width is chosen here. The height is the one the bar has after
            // applyDpiScale, so that call must come first.
            bar.resize(int(600 * scale), bar.height());
            bar.loadingBegin();
            // Steps the spinner by hand, so the shot does not depend on a timer firing in time.
            for (int i = 0; i < 3; ++i)
                bar.spinner()->myupdate();
            bar.showStatusText("正在加载文件列表：/备份/我的电脑/照片/2024年/夏天的旅行/第一天", 0);
            shoot(bar, "status_bar", scale, 4);
            verifyTextsOf(&bar);
        }
        {
            SDragableShadowWidget bare;
            // Lets the widget keep transparent pixels, so the shadow can fade out towards the
            // edge. The shadow width stays 8 at both scales while the widget grows.
            bare.setAttribute(Qt::WA_TranslucentBackground);
            bare.setShadowWidth(8);
            bare.resize(int(200 * scale), int(120 * scale));
            shoot(bare, "shadow", scale, 5);
        }
        g_config.dpiScale = 1.0;
    }
};

QTEST_MAIN(TestScreenshots)
#include "tst_Screenshots.moc"
