/*
 * Checks a message box by building it directly, or by running it modally and comparing the
 * returned answer. The direct tests set title, picture, text and buttons, then find the child
 * widgets by object name or content and measure them. The modal tests must queue their action
 * through ModalDialogDriver before calling showMessage, because that call returns only once the
 * box has been answered or closed. Layout follows the global g_config.dpiScale, which is written
 * before a box is built and put back to 1 before each test.
 */
#include <QElapsedTimer>
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include "CommonUtils.h"
#include "GlobalConfig.h"
#include "ModalDialogDriver.h"
#include "PhraseWrap.h"
#include "MyRelaySingleton.h"
#include "SMessageBox.h"
#include "SPushButton.h"

namespace {

// The usual test picture. At scale 1 it shows 48 wide and takes 43 pixels off the text width.
const QString kTip = QStringLiteral(":/common/Common/tip.png");

// Finds the answer buttons by their object names, which are the answer indexes as text. The order
// of the result comes from the names, not from the order of the children, and missing names are
// skipped, so a box without buttons gives an empty list.
QList<QPushButton*> answerButtons(QWidget* box)
{
    QList<QPushButton*> buttons;
    for (const char* name : {"0", "1", "2"}) {
        if (auto* button = box->findChild<QPushButton*>(name))
            buttons << button;
    }
    return buttons;
}

// The text label is the one whose text was set through setText (it holds the wrapped text).
QLabel* textLabel(SMessageBox& box, const QString& marker)
{
    for (QLabel* label : box.findChildren<QLabel*>()) {
        // The text is already wrapped, so a marker cut by an inserted "<br/>" would not match.
        // Keep markers short and inside one phrase.
        if (label->text().contains(marker))
            return label;
    }
    return nullptr;
}

// Recognises the picture by its pixmap, so a picture that failed to load gives nullptr, which
// textWidthLeavesRoomForThePicture relies on.
QLabel* pictureLabel(SMessageBox& box)
{
    for (QLabel* label : box.findChildren<QLabel*>()) {
        if (!label->pixmap(Qt::ReturnByValue).isNull())
            return label;
    }
    return nullptr;
}

void pressKey(QWidget* widget, Qt::Key key)
{
    QTest::keyClick(widget, key);
}

} // namespace

class TestSMessageBox : public QObject
{
    Q_OBJECT
private:
    // Holds the PNG files that the picture test writes; the directory is removed together with the
    // test object.
    QTemporaryDir m_dir;

private slots:
    void initTestCase()
    {
        // Maps the family that the tests ask for to one font, so that the expected text widths and
        // wraps rest on known metrics.
        QFont::insertSubstitution("微软雅黑", "WenQuanYi Micro Hei");
        QVERIFY(m_dir.isValid());
    }

    void init()
    {
        // Qt Test calls this before each test function and each data row, so a scale left behind
        // by a check that failed and returned early does not reach the next row.
        g_config.dpiScale = 1.0;
    }

    // The sets 0 to 4 have texts. Numbers on either side of that range, here 5 and -1, must give
    // an empty list and not a default set.
    void buttonSets_data()
    {
        QTest::addColumn<int>("set");
        QTest::addColumn<QStringList>("texts");
        QTest::newRow("0") << 0 << QStringList{"确认"};
        QTest::newRow("1") << 1 << QStringList{"确认", "取消"};
        QTest::newRow("2") << 2 << QStringList{"是", "否"};
        QTest::newRow("3") << 3 << QStringList{"是", "否", "取消"};
        QTest::newRow("4") << 4 << QStringList{"继续下载", "取消"};
        QTest::newRow("outside") << 5 << QStringList{};
        QTest::newRow("negative") << -1 << QStringList{};
    }

    void buttonSets()
    {
        QFETCH(int, set);
        QFETCH(QStringList, texts);
        SMessageBox box;
        box.setButtons(SMessageBox::buttonTexts(set));
        QStringList seen;
        for (QPushButton* button : answerButtons(&box)) {
            seen << button->text();
            QCOMPARE(button->size(), QSize(80, 30));
            QCOMPARE(button->accessibleName(), button->text());
        }
        // Compares count and order in one go: for an empty set the loop above adds nothing and the
        // two empty lists match.
        QCOMPARE(seen, texts);
        // Buttons are made once.
        if (!texts.isEmpty()) {
            // A second call with a single text must not change the number of buttons: set 3 still
            // has three afterwards.
            box.setButtons({"again"});
            QCOMPARE(answerButtons(&box).size(), texts.size());
        }
    }

    // The press column is the object name of the button to click, and the result is that name as a
    // number. The close button has no index and gives -1 however many answers there are.
    void resultIsTheIndexOfThePressedButton_data()
    {
        QTest::addColumn<int>("set");
        QTest::addColumn<QString>("press");
        QTest::addColumn<int>("result");
        QTest::newRow("confirm") << 0 << "0" << 0;
        QTest::newRow("confirm-cancel: cancel") << 1 << "1" << 1;
        QTest::newRow("yes-no: yes") << 2 << "0" << 0;
        QTest::newRow("yes-no-cancel: cancel") << 3 << "2" << 2;
        QTest::newRow("yes-no-cancel: no") << 3 << "1" << 1;
        QTest::newRow("continue download") << 4 << "0" << 0;
        QTest::newRow("close button, one button") << 0 << "close" << -1;
        QTest::newRow("close button, three buttons") << 3 << "close" << -1;
    }

    void resultIsTheIndexOfThePressedButton()
    {
        QFETCH(int, set);
        QFETCH(QString, press);
        QFETCH(int, result);
        // Has to come before showMessage, which does not return while the box is open.
        ModalDialogDriver::clickWhenModal(press);
        QCOMPARE(SMessageBox::showMessage(nullptr, "提示", "要继续吗？", set, kTip, QString()), result);
    }

    // Escape and the quit broadcast share the result -1 with the close button, so a caller cannot
    // tell these apart from the return value.
    void escapeAndTheQuitBroadcastLeaveMinusOne()
    {
        ModalDialogDriver::pressKeyWhenModal(Qt::Key_Escape);
        QCOMPARE(SMessageBox::showMessage(nullptr, "提示", "正文", 0, kTip, QString()), -1);

        // The slot is called from inside the running modal box, so the box itself has to react and
        // end its own loop for showMessage to return.
        ModalDialogDriver::whenModal([](QWidget*) { MyRelaySingleton::instance()->OnQuitSlot(); });
        QCOMPARE(SMessageBox::showMessage(nullptr, "提示", "正文", 1, kTip, QString()), -1);
    }

    // Sends Return as soon as the box is modal, which must leave it open, then Enter 1100 ms
    // later, which must answer 0. The 100 ms above the one second limit keep the second key clear
    // of the boundary.
    void enterAnswersOnlyAfterOneSecond()
    {
        QElapsedTimer clock;
        bool stillOpenAfterEarlyEnter = false;
        ModalDialogDriver::whenModal([&](QWidget* modal) {
            pressKey(modal, Qt::Key_Return);
            stillOpenAfterEarlyEnter = modal->isVisible();
            // Passing the box as context object drops the timer if the box is destroyed first, so
            // the lambda never touches a dead pointer.
            QTimer::singleShot(1100, modal, [modal] { pressKey(modal, Qt::Key_Enter); });
        });
        clock.start();
        QCOMPARE(SMessageBox::showMessage(nullptr, "提示", "正文", 0, kTip, QString()), 0);
        QVERIFY(stillOpenAfterEarlyEnter);
        // The clock starts before the box opens, so a box closed by the first key would fall short
        // of 1000 ms.
        QVERIFY(clock.elapsed() >= 1000);
    }

    void enterDoesNothingWithTwoOrMoreButtons()
    {
        bool stillOpen = false;
        ModalDialogDriver::whenModal([&](QWidget* modal) {
            // The box pointer is copied because the parameter is gone when the timer fires.
            // stillOpen may be captured by reference, since this test function is still waiting in
            // showMessage at that time.
            QTimer::singleShot(1100, modal, [&, modal] {
                pressKey(modal, Qt::Key_Return);
                stillOpen = modal->isVisible();
                // Enter is expected to leave the box open, so it is closed here to let showMessage
                // return, with -1.
                modal->close();
            });
        });
        QCOMPARE(SMessageBox::showMessage(nullptr, "提示", "正文", 1, kTip, QString()), -1);
        QVERIFY(stillOpen);
    }

    // Set 9 has no texts and so no buttons, yet Enter still ends the box after the delay, with the
    // same 0 as a single confirm button.
    void boxWithoutButtonsAnswersEnterWithZero()
    {
        ModalDialogDriver::whenModal([](QWidget* modal) {
            QVERIFY(answerButtons(modal).isEmpty());
            QTimer::singleShot(1100, modal, [modal] { pressKey(modal, Qt::Key_Return); });
        });
        QCOMPARE(SMessageBox::showMessage(nullptr, "提示", "正文", 9, kTip, QString()), 0);
    }

    void hintVariantHasNoCloseButtonButEscapeCloses()
    {
        // Both flags start at the value that fails, so the test cannot pass if the callback never
        // runs.
        bool closeVisible = true;
        bool hintShown = false;
        ModalDialogDriver::whenModal([&](QWidget* modal) {
            closeVisible = modal->findChild<SPushButton*>("close")->isVisible();
            for (QLabel* label : modal->findChildren<QLabel*>())
                hintShown |= label->isVisible() && label->text() == "该功能可在设置中修改";
            // Must follow the visibility checks, because isVisible is false for children of a
            // closed box.
            pressKey(modal, Qt::Key_Escape);
        });
        QCOMPARE(SMessageBox::showMessageWithHint(nullptr, "提示", "关闭后最小化到托盘", "该功能可在设置中修改", 0,
                                                  kTip, QString()),
                 -1);
        QVERIFY(!closeVisible);
        QVERIFY(hintShown);
    }

    // The limit is 48 times the scale on both sides. Larger pictures shrink with their ratio kept,
    // so 100x50 becomes 48x24, and smaller ones are not enlarged: at scale 2 the limit is 96 and
    // an 88x88 picture stays as it is.
    void pictureIsFittedInto48TimesScale_data()
    {
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<double>("scale");
        QTest::addColumn<QSize>("shown");
        QTest::newRow("tip 88 at scale 1") << QSize(88, 88) << 1.0 << QSize(48, 48);
        QTest::newRow("tip 88 at scale 2") << QSize(88, 88) << 2.0 << QSize(88, 88);
        QTest::newRow("wide 100x50") << QSize(100, 50) << 1.0 << QSize(48, 24);
        QTest::newRow("tall 50x100") << QSize(50, 100) << 1.0 << QSize(24, 48);
        QTest::newRow("small 40x40") << QSize(40, 40) << 1.0 << QSize(40, 40);
        QTest::newRow("48 wide is scaled") << QSize(48, 10) << 1.0 << QSize(48, 10);
    }

    void pictureIsFittedInto48TimesScale()
    {
        QFETCH(QSize, picture);
        QFETCH(double, scale);
        QFETCH(QSize, shown);
        g_config.dpiScale = scale;
        QImage image(picture, QImage::Format_ARGB32);
        // A new QImage has undefined pixels, so it is filled before saving.
        image.fill(Qt::red);
        const QString path = m_dir.filePath(QStringLiteral("p%1x%2.png").arg(picture.width()).arg(picture.height()));
        QVERIFY(image.save(path));
        SMessageBox box;
        box.setIcon(path);
        QLabel* label = pictureLabel(box);
        QVERIFY(label);
        // The label must hug the picture: any padding would make its size differ from that of the
        // pixmap compared next.
        QCOMPARE(label->size(), shown);
        QCOMPARE(label->pixmap(Qt::ReturnByValue).size(), shown);
    }

    // At scale 1 the text may use 400 - 2 - 88 = 310 pixels. A picture 48 wide takes 48 - 5 = 43
    // of them, leaving 267. A path that does not load counts as no picture.
    void textWidthLeavesRoomForThePicture_data()
    {
        QTest::addColumn<QString>("picture");
        QTest::addColumn<int>("available");
        QTest::newRow("tip") << kTip << 267;
        QTest::newRow("no picture") << QString() << 310;
        QTest::newRow("picture that does not load") << QString(":/no/such.png") << 310;
    }

    void textWidthLeavesRoomForThePicture()
    {
        QFETCH(QString, picture);
        QFETCH(int, available);
        SMessageBox box;
        box.setIcon(picture);
        box.setText("短文本");
        QLabel* label = textLabel(box, "短文本");
        QVERIFY(label);
        // The label is 10 pixels wider and higher than the room for the text itself, so one line
        // beside the tip picture gives 277 by the line height plus 10.
        QCOMPARE(label->width(), available + 10);
        const int lineHeight = QFontMetrics(GetDpiFont(1.0, 57, "微软雅黑")).height();
        QCOMPARE(label->height(), lineHeight + 10);
        QCOMPARE(pictureLabel(box) != nullptr, picture == kTip);
    }

    void longTextsWrapWithinTheAvailableWidth()
    {
        // Mixes Chinese, which has no spaces between words, with Latin words, so that both ways of
        // breaking a line are covered.
        const QString text = QString("设备空间不足，请清理后再上传文件。").repeated(6) + " and some latin words to wrap";
        SMessageBox box;
        box.setIcon(kTip);
        box.setText(text);
        QLabel* label = textLabel(box, "设备");
        QVERIFY(label);
        const QStringList lines = label->text().split("<br/>");
        QVERIFY2(lines.size() >= 3, qPrintable(label->text()));
        const QFont font = GetDpiFont(1.0, 57, "微软雅黑");
        const QFontMetrics metrics(font);
        // Measured against the 267 pixels of room, not the 277 of the label, so the extra 10
        // pixels stay free.
        for (const QString& line : lines)
            QVERIFY2(metrics.horizontalAdvance(line) <= 267, qPrintable(line));
        QCOMPARE(label->height(), lines.size() * metrics.height() + 10);
        // Spaces are ignored on both sides, as one may be dropped where a line breaks; any other
        // character lost, added or moved still fails.
        QCOMPARE(QString(label->text()).remove("<br/>").remove(' '), QString(text).remove(' '));
    }

    // The sentence has 20 characters and the last row 21, which puts the text close to the length
    // of a line, where a stray last character would show up.
    void noCharacterIsLeftAloneOnTheLastLine_data()
    {
        QTest::addColumn<double>("scale");
        QTest::addColumn<QString>("text");
        const QString safebox = QStringLiteral("保险箱还没有创建，请先创建保险箱后再移入");
        QTest::newRow("1x") << 1.0 << safebox;
        QTest::newRow("2x") << 2.0 << safebox;
        QTest::newRow("one more character") << 1.0 << safebox + QStringLiteral("。");
    }

    // A text a character longer than a line is not wrapped with one stray character below: its
    // lines are evened out within the same number of lines.
    void noCharacterIsLeftAloneOnTheLastLine()
    {
        QFETCH(double, scale);
        QFETCH(QString, text);
        g_config.dpiScale = scale;
        SMessageBox box;
        box.setIcon(kTip);
        box.setText(text);
        QLabel* label = textLabel(box, "保险箱");
        QVERIFY(label);
        const QStringList lines = label->text().split("<br/>");
        QCOMPARE(lines.join(QString()), text);
        // A text that fits on one line is fine too, so the checks on the last line apply only
        // after a wrap.
        if (lines.size() > 1) {
            const QFontMetrics metrics(label->font());
            QVERIFY2(lines.last().size() >= 4, qPrintable(label->text()));
            for (const QString& line : lines)
                QVERIFY2(metrics.horizontalAdvance(line) < label->width(), qPrintable(line));
        }
        const int lineHeight = QFontMetrics(label->font()).height();
        // The extra height grows with the scale: 10 pixels at scale 1 and 20 at scale 2.
        QCOMPARE(label->height(), int(lines.size() * lineHeight + 10 * scale));
        g_config.dpiScale = 1.0;
    }

    // Lines break after a phrase, not inside one.
    void wrapBreaksBetweenPhrases_data()
    {
        // Widths are counted in full-width characters. The first text has phrases of 9 and 12, so
        // at 14 the line ends after the colon although 5 more would fit. In the second, phrases of
        // 5 and 6 share a line of 12. In the last, a phrase of 15 cannot fit in 8, so it starts
        // right after the colon and is cut into lines of 8, 8 and 2.
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("widthInChars");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("after the colon")
            << QStringLiteral("打开文件位置失败：没有可以打开文件夹的程序") << 14
            << QStringList{QStringLiteral("打开文件位置失败："), QStringLiteral("没有可以打开文件夹的程序")};
        QTest::newRow("two phrases on a line")
            << QStringLiteral("上传失败，请稍后重试。文件夹不存在") << 12
            << QStringList{QStringLiteral("上传失败，请稍后重试。"), QStringLiteral("文件夹不存在")};
        QTest::newRow("fits whole") << QStringLiteral("没有可以打开文件夹的程序") << 20
                                    << QStringList{QStringLiteral("没有可以打开文件夹的程序")};
        QTest::newRow("a phrase wider than a line wraps inside")
            << QStringLiteral("失败：这是一个很长很长很长很长的短语") << 8
            << QStringList{QStringLiteral("失败：这是一个很"), QStringLiteral("长很长很长很长的"), QStringLiteral("短语")};
    }

    void wrapBreaksBetweenPhrases()
    {
        QFETCH(QString, text);
        QFETCH(int, widthInChars);
        QFETCH(QStringList, lines);
        QFont font(QStringLiteral("WenQuanYi Micro Hei"));
        // A pixel size keeps the character width independent of the screen's DPI, unlike a point
        // size.
        font.setPixelSize(14);
        // Room for widthInChars characters of equal width, and less than one more.
        const int width = QFontMetrics(font).horizontalAdvance(QString(widthInChars, QChar(0x4E2D))) + 1;
        QCOMPARE(WrapPhrases(text, font, width), lines);
    }

    // The client's own message whose wrap read "…失败：没有" / "可以打开…" at scale 1 and 1.5.
    void messageBreaksAfterThePhrase_data()
    {
        QTest::addColumn<double>("scale");
        QTest::newRow("1") << 1.0;
        QTest::newRow("1.5") << 1.5;
        QTest::newRow("2") << 2.0;
    }

    void messageBreaksAfterThePhrase()
    {
        QFETCH(double, scale);
        g_config.dpiScale = scale;
        SMessageBox box;
        box.setIcon(kTip);
        const QString text = QStringLiteral("打开文件位置失败：没有可以打开文件夹的程序");
        box.setText(text);
        // The marker lies in the first phrase, so the label is found whether or not the text
        // wraps.
        QLabel* label = textLabel(box, "失败");
        QVERIFY(label);
        const QStringList lines = label->text().split("<br/>");
        QCOMPARE(lines.join(QString()), text);
        // Whether the text fits on one line depends on the font width at the scale, so both
        // outcomes pass; a break at any other place does not.
        QVERIFY2(lines.size() == 1 || lines == QStringList({QStringLiteral("打开文件位置失败："),
                                                            QStringLiteral("没有可以打开文件夹的程序")}),
                 qPrintable(label->text()));
        g_config.dpiScale = 1.0;
    }

    void sizesFollowTheScale_data()
    {
        QTest::addColumn<double>("scale");
        QTest::newRow("1") << 1.0;
        QTest::newRow("1.5") << 1.5;
        QTest::newRow("2") << 2.0;
    }

    void sizesFollowTheScale()
    {
        QFETCH(double, scale);
        g_config.dpiScale = scale;
        SMessageBox box;
        box.setTitle("提示");
        box.setIcon(kTip);
        box.setText("确定要删除吗？");
        box.setButtons(SMessageBox::buttonTexts(1));
        QCOMPARE(box.width(), int(400 * scale));
        QCOMPARE(box.accessibleName(), QString("提示"));
        for (QPushButton* button : answerButtons(&box))
            QCOMPARE(button->size(), QSize(int(80 * scale), int(30 * scale)));
        // The double-size close pictures above 1.5.
        auto* close = box.findChild<SPushButton*>("close");
        // The threshold is strict: at exactly 1.5 the close button still has its 16x16 size.
        QCOMPARE(close->size(), scale > 1.5 ? QSize(32, 32) : QSize(16, 16));
        QLabel* label = textLabel(box, "删除");
        const int shown = pictureLabel(box)->width();
        // At scale 1.5 with a picture 72 wide: 600 - 2 - 132 = 466, less 67 for the picture, plus
        // 15, gives 414.
        QCOMPARE(label->width(), int(int(400 * scale - 2 - 88 * scale) - (shown - 5) + 10 * scale));
    }

    void scaleChangeRelaysTheOpenBox()
    {
        g_config.dpiScale = 1.0;
        SMessageBox box;
        box.setIcon(kTip);
        box.setText(QString("很长的提示文字").repeated(8));
        box.setButtons(SMessageBox::buttonTexts(0));
        box.show();
        QLabel* label = textLabel(box, "很长");
        const int linesAtOne = label->text().count("<br/>");

        // The new scale is stored before the slot is called, because the open box takes its sizes
        // from it while laying itself out again.
        g_config.dpiScale = 2.0;
        MyRelaySingleton::instance()->OnDpiChangeSlot();
        QCOMPARE(box.size(), QSize(800, 410));
        QCOMPARE(answerButtons(&box).first()->size(), QSize(160, 60));
        QCOMPARE(box.findChild<SPushButton*>("close")->size(), QSize(32, 32));
        // Drawn from the double-size tip picture.
        QCOMPARE(pictureLabel(box)->size(), QSize(96, 96));
        label = textLabel(box, "很长");
        // The picture takes 96 - 5 = 91 pixels, so the label is 622 - 91 + 20 = 551 wide.
        QCOMPARE(label->width(), int(800 - 2 - 176) - 91 + 20);
        // The room for text grows from 267 to 531, slightly less than double, while the font
        // doubles, so one more break is allowed.
        QVERIFY(label->text().count("<br/>") <= linesAtOne + 1);
    }
};

// Creates the QApplication that widgets need and runs the slots. The moc file is included below
// because the Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(TestSMessageBox)
#include "tst_SMessageBox.moc"
