// Every tool tip of the client is readable whatever style sheet the widget under it carries: Qt
// styles a tip with the widget's sheets, and a value label's "color:#FBF9FD" drew its tip
// near-white on pale yellow. The tips are grabbed as Qt draws them and their text measured against
// their ground.
#include "ToolTipStyle.h"
#include "ToolTips.h"

#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <functional>
#include <memory>

namespace {

struct Row {
    // The sheet of the window around the widget, and the widget's own.
    QString windowSheet;
    QString ownSheet;
    std::function<QWidget *(QWidget *)> make;
    // Shown as a tip of no widget, as the transfer rows' delegates show theirs.
    bool noWidget = false;
};

QWidget *label(QWidget *parent)
{
    return new QLabel(QStringLiteral("位置"), parent);
}

} // namespace

Q_DECLARE_METATYPE(Row)

class ToolTipStyleTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void tipReadsOverEverySheet_data();
    void tipReadsOverEverySheet();
    void installingTwiceKeepsOneFilter();
};

void ToolTipStyleTest::initTestCase()
{
    ToolTipStyle::install();
    QVERIFY(contrast::ratio(ToolTipStyle::text(), ToolTipStyle::ground()) >= 7);
}

void ToolTipStyleTest::tipReadsOverEverySheet_data()
{
    QTest::addColumn<Row>("row");
    auto button = [](QWidget *parent) { return new QPushButton(QStringLiteral("确认"), parent); };
    auto list = [](QWidget *parent) {
        auto *view = new QListWidget(parent);
        view->addItem(QStringLiteral("年度报告.docx"));
        return view;
    };
    const QString dark = QStringLiteral("QWidget{background:#333134;color:#DFDCE1;}");
    QTest::newRow("the properties' value label") << Row{QString(), QStringLiteral("color:#FBF9FD;"), label};
    QTest::newRow("caption label") << Row{QString(), QStringLiteral("color:#838185;"), label};
    QTest::newRow("label in a dark window") << Row{dark, QString(), label};
    QTest::newRow("white label in a dark window") << Row{dark, QStringLiteral("QLabel{color:#FFFFFF;}"), label};
    QTest::newRow("large white text") << Row{QString(), QStringLiteral("color:#FFFFFF;font-size:28px;"), label};
    QTest::newRow("a widget's own tip rule")
        << Row{QString(), QStringLiteral("QToolTip{color:#FFFFDC;background:#FFFFDC;}"), label};
    QTest::newRow("a window's tip rule")
        << Row{QStringLiteral("QToolTip{color:#FBF9FD;border:none;}"), QString(), label};
    QTest::newRow("no sheet anywhere") << Row{QString(), QString(), label};
    QTest::newRow("blue button")
        << Row{dark, QStringLiteral("QPushButton{color:#FFFFFF;background:#4A81FD;border:none;}"), button};
    QTest::newRow("list of a dark window")
        << Row{dark, QStringLiteral("QListView{color:#FBF9FD;background:#272629;}"), list};
    QTest::newRow("tip of no widget") << Row{dark, QStringLiteral("color:#FBF9FD;"), label, true};
}

void ToolTipStyleTest::tipReadsOverEverySheet()
{
    QFETCH(Row, row);
    QWidget window;
    window.setStyleSheet(row.windowSheet);
    auto *layout = new QVBoxLayout(&window);
    QWidget *widget = row.make(&window);
    widget->setStyleSheet(row.ownSheet);
    layout->addWidget(widget);
    window.resize(300, 120);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // A text of its own per row: Qt restyles a tip it reuses only when the text or widget changes.
    const QString text = QStringLiteral("位置：服务器端共享/资料/%1").arg(QString::fromUtf8(QTest::currentDataTag()));
    QLabel *tip = tooltips::show(row.noWidget ? nullptr : widget, text);
    QVERIFY(tip);
    QImage picture;
    const contrast::InkOnGround seen = tooltips::measure(tip, &picture);
    QVERIFY2(seen.ratio >= 4.5, qPrintable(QStringLiteral("%1 on %2: %3")
                                               .arg(seen.ink.name(), seen.ground.name())
                                               .arg(seen.ratio, 0, 'f', 2)));
    // The look is the client's, not the widget's.
    QCOMPARE(seen.ground, ToolTipStyle::ground());
    QCOMPARE(seen.ink, ToolTipStyle::text());
    // The whole text fits the tip: it was sized in the look it is drawn in.
    QVERIFY(tip->width() >= tip->fontMetrics().horizontalAdvance(text));
    QToolTip::hideText();
}

void ToolTipStyleTest::installingTwiceKeepsOneFilter()
{
    ToolTipStyle::install();
    QCOMPARE(qApp->findChildren<ToolTipStyle *>(QString(), Qt::FindDirectChildrenOnly).size(), 1);
}

QTEST_MAIN(ToolTipStyleTest)

#include "tst_ToolTipStyle.moc"
