/*
 * Tests the text prompt from its fixed sizes to the answers it gives through getText(). Since
 * getText() blocks until the box closes, these tests first arm an action with ModalDialogDriver,
 * which then types, presses keys or clicks inside the open box. The display scale is a global that
 * the box depends on, so it is set before a box is built and put back before each test.
 */
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QtTest>

#include "EditorBox.h"
#include "GlobalConfig.h"
#include "ModalDialogDriver.h"
#include "MyRelaySingleton.h"

namespace {

// CJK text cannot go through QTest::keyClicks; one key event carrying the whole text works.
void typeText(QWidget* target, const QString& text)
{
    // Key_unknown keeps the line edit from treating the event as a command, so it inserts the
    // text. Only the press is sent; that is the event that inserts.
    QTest::sendKeyEvent(QTest::KeyAction::Press, target, Qt::Key_unknown, text, Qt::NoModifier);
}

// Returns the first line edit below the dialog, or nullptr if it has none.
QLineEdit* editOf(QWidget* modal)
{
    return modal->findChild<QLineEdit*>();
}

} // namespace

class TestEditorBox : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QFont::insertSubstitution("微软雅黑", "WenQuanYi Micro Hei");
    }

    void init()
    {
        // Runs before every test function and data row, so a scale of 2 left by one cannot change
        // the sizes another expects.
        g_config.dpiScale = 1.0;
    }

    void construction()
    {
        EditorBox box;
        QCOMPARE(box.size(), QSize(400, 205));
        QCOMPARE(box.dragHeight(), 31);
        QCOMPARE(box.shadowWidth(), 1);
        QVERIFY(!box.testAttribute(Qt::WA_TranslucentBackground));
        QCOMPARE(box.lineEdit()->contextMenuPolicy(), Qt::NoContextMenu);
        QCOMPARE(box.lineEdit()->height(), 30);
        QCOMPARE(box.findChild<QPushButton*>("confirm")->text(), QString("确认"));
        QCOMPARE(box.findChild<QPushButton*>("cancel")->text(), QString("取消"));
        QVERIFY(box.styleSheet().contains("QLineEdit"));
        // The value before any answer is the same one a dismissed box reports in answers().
        QCOMPARE(box.result(), -1);
    }

    void promptIsNotSqueezed_data()
    {
        QTest::addColumn<double>("scale");
        QTest::newRow("1") << 1.0;
        QTest::newRow("1.25") << 1.25;
        QTest::newRow("2") << 2.0;
    }

    // At each scale the prompt must get at least the height its text needs and end above the line
    // edit.
    void promptIsNotSqueezed()
    {
        QFETCH(double, scale);
        // Set before the box is built, so that the box is laid out at this scale from the start.
        g_config.dpiScale = scale;
        EditorBox box;
        box.setTitle("新建文件夹");
        box.setPromptText("请输入文件夹名称：");
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        QLabel* prompt = nullptr;
        for (QLabel* label : box.findChildren<QLabel*>())
            prompt = label->text().startsWith("请输入") ? label : prompt;
        QVERIFY(prompt);
        QVERIFY2(prompt->height() >= prompt->minimumSizeHint().height(), qPrintable(QString::number(prompt->height())));
        QVERIFY(prompt->geometry().bottom() < box.lineEdit()->geometry().top());
    }

    // An empty text alone does not tell a dismissal from a confirmation. "confirm with nothing"
    // and "cancel" both expect "", and only the result differs: 1 for the first, -1 for the
    // second.
    void answers_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("how"); // "return", "confirm", "cancel", "close", "escape"
        QTest::addColumn<QString>("expected");
        QTest::newRow("return with a name") << "新建文件夹" << "return" << "新建文件夹";
        QTest::newRow("confirm with a name") << "报告" << "confirm" << "报告";
        QTest::newRow("confirm with nothing") << "" << "confirm" << "";
        QTest::newRow("cancel") << "报告" << "cancel" << "";
        QTest::newRow("close button") << "报告" << "close" << "";
        QTest::newRow("escape") << "报告" << "escape" << "";
    }

    void answers()
    {
        QFETCH(QString, typed);
        QFETCH(QString, how);
        QFETCH(QString, expected);
        // The captures by reference hold because getText() returns before these locals go. A
        // QVERIFY in here leaves only the lambda, not the test function.
        ModalDialogDriver::whenModal([&](QWidget* modal) {
            if (!typed.isEmpty())
                typeText(editOf(modal), typed);
            if (how == "return")
                QTest::keyClick(editOf(modal), Qt::Key_Return);
            else if (how == "escape")
                QTest::keyClick(editOf(modal), Qt::Key_Escape);
            else
                QVERIFY(ModalDialogDriver::clickButton(modal, how));
        });
        EditorBox box;
        box.setTitle("新建文件夹");
        box.setPromptText("请输入文件夹名称");
        QCOMPARE(box.getText(), expected);
        QCOMPARE(box.result(), (how == "return" || how == "confirm") ? 1 : -1);
    }

    void returnWithAnEmptyLineDoesNothing()
    {
        bool stillOpen = false;
        ModalDialogDriver::whenModal([&](QWidget* modal) {
            QTest::keyClick(editOf(modal), Qt::Key_Return);
            // The key click is handled before it returns, so this already shows whether Return
            // closed the box.
            stillOpen = modal->isVisible();
            // Return is expected to leave the box open, so something else has to close it or
            // getText() would not come back.
            QVERIFY(ModalDialogDriver::clickButton(modal, "cancel"));
        });
        EditorBox box;
        QCOMPARE(box.getText(), QString());
        QVERIFY(stillOpen);
    }

    void keypadEnterHonoursTheValidator()
    {
        // Declared before the box, so it outlives the line edit that uses it; setting a validator
        // does not hand over ownership.
        QRegularExpressionValidator threeLetters(QRegularExpression("[a-z]{3}"));
        bool openWithIntermediateText = false;
        ModalDialogDriver::whenModal([&](QWidget* modal) {
            QLineEdit* edit = editOf(modal);
            QTest::keyClicks(edit, "ab");
            // "ab" could still become a match, so it is intermediate and Enter must not accept it.
            // With "c" added the text is "abc", which matches, and the second Enter closes the
            // box.
            QTest::keyClick(edit, Qt::Key_Enter, Qt::KeypadModifier);
            openWithIntermediateText = modal->isVisible();
            QTest::keyClicks(edit, "c");
            QTest::keyClick(edit, Qt::Key_Enter, Qt::KeypadModifier);
        });
        EditorBox box;
        box.setValidator(&threeLetters);
        QCOMPARE(box.getText(), QString("abc"));
        QVERIFY(openWithIntermediateText);
    }

    void maxLengthAppliesOnlyWhenPositive_data()
    {
        QTest::addColumn<int>("requested");
        QTest::addColumn<int>("limit");
        // 32767 is QLineEdit's own default, so zero and negative requests must leave the limit
        // untouched.
        QTest::newRow("zero") << 0 << 32767;
        QTest::newRow("negative") << -5 << 32767;
        QTest::newRow("ten") << 10 << 10;
    }

    void maxLengthAppliesOnlyWhenPositive()
    {
        QFETCH(int, requested);
        QFETCH(int, limit);
        EditorBox box;
        box.setMaxLength(requested);
        QCOMPARE(box.lineEdit()->maxLength(), limit);
    }

    void scaleChange()
    {
        EditorBox box;
        QCOMPARE(box.findChild<QPushButton*>("confirm")->size(), QSize(80, 30));
        // The new scale has to be in place before the broadcast that makes the open box resize.
        g_config.dpiScale = 2.0;
        MyRelaySingleton::instance()->OnDpiChangeSlot();
        QCOMPARE(box.size(), QSize(800, 410));
        // Not every measure doubles: the drag height goes from 31 to 61 and the line edit from 30
        // to 40, while the box goes from 400 x 205 to 800 x 410.
        QCOMPARE(box.dragHeight(), 61);
        QCOMPARE(box.lineEdit()->height(), 40);
        QCOMPARE(box.findChild<QPushButton*>("confirm")->size(), QSize(160, 60));
        QCOMPARE(box.findChild<QPushButton*>("close")->size(), QSize(32, 32));
        // The quit broadcast is not for this box.
        box.show();
        MyRelaySingleton::instance()->OnQuitSlot();
        QVERIFY(box.isVisible());
    }
};

QTEST_MAIN(TestEditorBox)
#include "tst_EditorBox.moc"
