// The masked initial account and the client-name rules, as tables.
#include "DeviceNameRules.h"
#include "MaskInitialAccount.h"

#include <QKeyEvent>
#include <QtTest>

// Checks the text rules behind the options and safebox dialogs as tables: how an account is masked
// for display, and which device names, key presses and input-method commits are refused. A slot
// ending in _data fills the rows, and the slot of the same name fetches one row and compares a
// single call with it. The tests share no state and need neither a window nor the box double.
class OptionsRulesTest : public QObject
{
    Q_OBJECT

private slots:
    void maskedAccount_data();
    void maskedAccount();
    void nameCheck_data();
    void nameCheck();
    void swallowedKeys_data();
    void swallowedKeys();
    void swallowedCommits_data();
    void swallowedCommits();
};

void OptionsRulesTest::maskedAccount_data()
{
    QTest::addColumn<QString>("account");
    QTest::addColumn<QString>("shown");
    QTest::newRow("mail") << "a@b.c" << "a****a@b.c";
    QTest::newRow("longer mail") << "zhang.san@example.com" << "z****n@example.com";
    QTest::newRow("starts with @") << "@x.y" << "@****@x.y";
    // Without an "@" the length decides: ten characters stay as they are, while eleven become the
    // first three, four stars and the last four.
    QTest::newRow("ten characters") << "abcdefghij" << "abcdefghij";
    QTest::newRow("eleven digits") << "13812345678" << "138****5678";
    QTest::newRow("empty") << "" << "";
}

void OptionsRulesTest::maskedAccount()
{
    QFETCH(QString, account);
    QFETCH(QString, shown);
    QuorixPC::ClientSafeboxInfo info;
    info.ouname = account;
    QCOMPARE(MaskInitialAccount(info), shown);
}

void OptionsRulesTest::nameCheck_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("simplified");
    QTest::addColumn<QString>("refusal");
    const QString empty = QStringLiteral("设备名不能为空！");
    const QString length = QStringLiteral("请输入3-20位的字符！");
    const QString special = QStringLiteral("设备名称不支持特殊字符");
    QTest::newRow("empty") << "" << "" << empty;
    QTest::newRow("spaces only") << "   " << "" << empty;
    // The length is judged after trimming and before the signs: 6 characters typed leave 2, which
    // is below 3.
    QTest::newRow("two letters in spaces") << "  ab  " << "ab" << length;
    QTest::newRow("three") << "abc" << "abc" << "";
    QTest::newRow("twenty") << QString(20, QLatin1Char('x')) << QString(20, QLatin1Char('x')) << "";
    QTest::newRow("twenty-one") << QString(21, QLatin1Char('x')) << QString(21, QLatin1Char('x')) << length;
    // Length counts characters and not bytes: 20 of these take 60 bytes in UTF-8 and still pass.
    QTest::newRow("twenty CJK") << QString(20, QChar(0x4E2D)) << QString(20, QChar(0x4E2D)) << "";
    QTest::newRow("inner space") << "a b c" << "a b c" << special;
    // Runs of spaces fold into one before the check, and the one that remains is still refused.
    QTest::newRow("inner runs fold") << "a   bc" << "a bc" << special;
    // Hyphen and underscore pass here although the key filter below swallows them, so a name the
    // box already holds, such as "my-pc", is accepted.
    QTest::newRow("hyphen passes") << "my-pc" << "my-pc" << "";
    QTest::newRow("underscore passes") << "my_pc" << "my_pc" << "";
    QTest::newRow("full-width bang") << "你好！" << "你好！" << special;
    QTest::newRow("ellipsis") << "abc…" << "abc…" << special;
    QTest::newRow("em dash") << "ab—c" << "ab—c" << special;
    QTest::newRow("middle dot") << "ab·c" << "ab·c" << special;
    QTest::newRow("slash") << "ab/c" << "ab/c" << special;
    QTest::newRow("yen") << "ab￥c" << "ab￥c" << special;
    QTest::newRow("at") << "ab@c" << "ab@c" << special;
}

void OptionsRulesTest::nameCheck()
{
    QFETCH(QString, typed);
    QFETCH(QString, simplified);
    QFETCH(QString, refusal);
    // check rewrites its argument to the simplified name, so it gets a copy and both results are
    // compared. An empty refusal means accepted.
    QString name = typed;
    QCOMPARE(DeviceNameRules::check(name), refusal);
    QCOMPARE(name, simplified);
}

void OptionsRulesTest::swallowedKeys_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("swallowed");
    QTest::newRow("backslash") << int(Qt::Key_Backslash) << "\\" << true;
    QTest::newRow("slash") << int(Qt::Key_Slash) << "/" << true;
    QTest::newRow("colon") << int(Qt::Key_Colon) << ":" << true;
    QTest::newRow("question") << int(Qt::Key_Question) << "?" << true;
    QTest::newRow("bar") << int(Qt::Key_Bar) << "|" << true;
    QTest::newRow("less") << int(Qt::Key_Less) << "<" << true;
    QTest::newRow("quote left") << int(Qt::Key_QuoteLeft) << "`" << true;
    QTest::newRow("bang") << int(Qt::Key_Exclam) << "!" << true;
    QTest::newRow("minus") << int(Qt::Key_Minus) << "-" << true;
    QTest::newRow("underscore") << int(Qt::Key_Underscore) << "_" << true;
    QTest::newRow("dot") << int(Qt::Key_Period) << "." << true;
    QTest::newRow("comma") << int(Qt::Key_Comma) << "," << true;
    QTest::newRow("double quote") << int(Qt::Key_QuoteDbl) << "\"" << true;
    QTest::newRow("letter") << int(Qt::Key_A) << "a" << false;
    QTest::newRow("digit") << int(Qt::Key_5) << "5" << false;
    // A space can be typed; an inner one is refused later by the name check.
    QTest::newRow("space passes") << int(Qt::Key_Space) << " " << false;
    QTest::newRow("CJK") << int(Qt::Key_unknown) << "中" << false;
}

void OptionsRulesTest::swallowedKeys()
{
    QFETCH(int, key);
    QFETCH(QString, text);
    QFETCH(bool, swallowed);
    // Built on the stack and handed straight to the rule, with no widget or event loop involved.
    const QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier, text);
    QCOMPARE(DeviceNameRules::swallowsKey(&event), swallowed);
}

void OptionsRulesTest::swallowedCommits_data()
{
    QTest::addColumn<QString>("commit");
    QTest::addColumn<bool>("swallowed");
    // One row per sign, named by the sign itself. Doubled signs such as "……" and "——" count as one
    // commit, whereas a single "…" passes this filter and is left to the name check.
    for (const char *sign : {"/", "|", "【", "{", "】", "}", "；", "：", "‘", "”", "，", "《", "。", "》", "？", "、", "！",
                             "@", "#", "￥", "%", "……", "&", "*", "（", "）", "-", "——", "=", "+", "·", "~", "’", "“"})
        QTest::newRow(sign) << QString::fromUtf8(sign) << true;
    QTest::newRow("two characters and a bang") << "你好！" << false;
    QTest::newRow("word") << "你好" << false;
    QTest::newRow("one ellipsis dot") << "…" << false;
}

void OptionsRulesTest::swallowedCommits()
{
    QFETCH(QString, commit);
    QFETCH(bool, swallowed);
    QCOMPARE(DeviceNameRules::swallowsCommit(commit), swallowed);
}

// Creates a QCoreApplication without a GUI, so this test runs where there is no display.
QTEST_GUILESS_MAIN(OptionsRulesTest)
#include "tst_options_rules.moc"
