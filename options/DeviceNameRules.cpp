/*
 * Restricts a device name in two stages. While the user types, swallowsKey and swallowsCommit look
 * for whole-string matches in two fixed lists, so they stop a single sign but not one inside a
 * longer text. Later, check judges the complete name against a character class of its own. The
 * sets differ: the hyphen is stopped at the keyboard yet accepted by check, so a change to one set
 * does not carry over to the others.
 */
#include "DeviceNameRules.h"

#include <QKeyEvent>
#include <QRegExp>
#include <QStringList>

namespace DeviceNameRules {

namespace {

// Both limits are allowed values and count UTF-16 units: "abc" passes with 3, while a character
// outside the basic plane counts as 2.
constexpr int kShortest = 3;
constexpr int kLongest = 20;

const QStringList &swallowedTexts()
{
    static const QStringList texts{
        QStringLiteral("!"), QStringLiteral("@"), QStringLiteral("#"), QStringLiteral("$"), QStringLiteral("%"),
        QStringLiteral("^"), QStringLiteral("&"), QStringLiteral("*"), QStringLiteral("("), QStringLiteral(")"),
        QStringLiteral("-"), QStringLiteral("+"), QStringLiteral("="), QStringLiteral("`"), QStringLiteral("~"),
        QStringLiteral("_"), QStringLiteral("["), QStringLiteral("]"), QStringLiteral("{"), QStringLiteral("}"),
        QStringLiteral("\""), QStringLiteral("'"), QStringLiteral(";"), QStringLiteral("."), QStringLiteral(",")};
    return texts;
}

const QStringList &swallowedCommits()
{
    static const QStringList commits{
        QStringLiteral("/"),  QStringLiteral("|"),  QStringLiteral("【"), QStringLiteral("{"),
        QStringLiteral("】"), QStringLiteral("}"),  QStringLiteral("；"), QStringLiteral("："),
        QStringLiteral("‘"),  QStringLiteral("”"),  QStringLiteral("，"), QStringLiteral("《"),
        QStringLiteral("。"), QStringLiteral("》"), QStringLiteral("？"), QStringLiteral("、"),
        QStringLiteral("！"), QStringLiteral("@"),  QStringLiteral("#"),  QStringLiteral("￥"),
        QStringLiteral("%"),  QStringLiteral("……"), QStringLiteral("&"), QStringLiteral("*"),
        QStringLiteral("（"), QStringLiteral("）"), QStringLiteral("-"),  QStringLiteral("——"),
        QStringLiteral("="),  QStringLiteral("+"),  QStringLiteral("·"),  QStringLiteral("~"),
        QStringLiteral("’"),  QStringLiteral("“")};
    return commits;
}

} // namespace

bool swallowsKey(const QKeyEvent *event)
{
    // These keys are recognised by code, whatever text they produce.
    switch (event->key()) {
    case Qt::Key_Backslash:
    case Qt::Key_Slash:
    case Qt::Key_Colon:
    case Qt::Key_Asterisk:
    case Qt::Key_Question:
    case Qt::Key_Less:
    case Qt::Key_Greater:
    case Qt::Key_QuoteLeft:
    case Qt::Key_Bar:
        return true;
    default:
        break;
    }
    // Keys without text, such as the arrows, give an empty string, which is not in the list, so
    // they pass.
    return swallowedTexts().contains(event->text());
}

bool swallowsCommit(const QString &commit)
{
    return swallowedCommits().contains(commit);
}

QString check(QString &name)
{
    if (name.isEmpty())
        return QStringLiteral("设备名不能为空！");
    // Has to come before the length test, which counts the folded name: "  a   b " becomes "a b",
    // passes with 3 and is then refused for its space.
    name = name.simplified();
    // Reached by a name made only of white space.
    if (name.isEmpty())
        return QStringLiteral("设备名不能为空！");
    if (name.size() > kLongest || name.size() < kShortest)
        return QStringLiteral("请输入3-20位的字符！");
    // Read as a character class: " - " is a range from the space to the space, so every space is
    // refused and the hyphen is not (names the box reports with a hyphen go back unchanged).
    static const QRegExp special(QStringLiteral("[/|【{ 】 }；：‘“”’，《。》？、！@#￥%……&*（） - —— = +·~]"));
    if (name.contains(special))
        return QStringLiteral("设备名称不支持特殊字符");
    return QString();
}

} // namespace DeviceNameRules
