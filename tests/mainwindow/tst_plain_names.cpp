// Names that came from the box, the cloud or another member are shown as text, never as markup,
// wherever they are shown. A table of hostile names goes through every such place: the rows of
// the transfer list and the move page, the user's device rows, the device choice's box row, the
// attribute dialog; then, after a real sign-in against the doubles, the file view's tool tips of
// files the box lists with such names, the title bar's user name and the account pop-up's box
// name as the box's event channel renames the box. Each place must show the name literally, in
// its label and in the tool tip Qt really shows, without opening any file: opens of "/dev/zero"
// are refused and counted by the program's file guard, so a name read as markup fails here
// instead of reading that device for ever. Names with bidirectional controls read in the order of
// their characters wherever they are shown (the controls as marks), in the rename editors too,
// whose unchanged text renames nothing; a name with a line break shows whole on one line.
#include "AttributeDialog.h"
#include "DeviceItem.h"
#include "DevItem.h"
#include "FileModel.h"
#include "FileReadGuard.h"
#include "FileView.h"
#include "GlobalConfig.h"
#include "IdraLoginDialog.h"
#include "LeftWidget.h"
#include "LoginDevWidget.h"
#include "LoginWidget.h"
#include "MainWidget.h"
#include "MetaTypes.h"
#include "MoveItem.h"
#include "MyRelaySingleton.h"
#include "PlainText.h"
#include "SdkListeners.h"
#include "ShellTestKit.h"
#include "SigninPeersMain.h"
#include "SMessageBox.h"
#include "StatusBar.h"
#include "TitleWidget.h"
#include "MyToastWidget.h"
#include "TransferItem.h"
#include "TreeView.h"
#include "UserMsgPopup.h"

#include <QCheckBox>
#include <QHelpEvent>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTextDocument>
#include <QTextLayout>
#include <QToolTip>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>

namespace {

SigninPeers *g_peers = nullptr;

// Renders rich text as a document would and notes every resource (picture, style sheet) it asks
// for: a name shown as text asks for none.
class ResourceNotingDocument : public QTextDocument
{
public:
    QList<QUrl> asked;

protected:
    QVariant loadResource(int type, const QUrl &name) override
    {
        asked << name;
        return QTextDocument::loadResource(type, name);
    }
};

// The text a label or a tool tip with this text and format puts on the screen, as plain text;
// resources receives what its markup asked for.
QString rendered(const QString &text, Qt::TextFormat format, QList<QUrl> *resources = nullptr)
{
    const bool rich = format == Qt::RichText || (format == Qt::AutoText && Qt::mightBeRichText(text));
    if (!rich)
        return text;
    ResourceNotingDocument document;
    document.setHtml(text);
    document.setTextWidth(400);
    (void)document.size();  // lays it out, which is when pictures are asked for
    if (resources)
        *resources = document.asked;
    return document.toPlainText();
}

// The tip label Qt shows now, or null.
QLabel *shownTip()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->inherits("QTipLabel") && w->isVisible())
            return qobject_cast<QLabel *>(w);
    return nullptr;
}

// The text reads in the order of its characters: laid out line by line as a label lays it out,
// left to right, every cursor position lies right of the one before. A bidirectional control
// that was applied (an override, an embedding, an isolate, a mark between neutrals) turns a run
// around, and a position then lies left of the one before.
bool readsInOrder(const QString &text, const QFont &font)
{
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        QTextLayout layout(line, font);
        QTextOption option;
        option.setTextDirection(Qt::LeftToRight);
        option.setWrapMode(QTextOption::NoWrap);
        layout.setTextOption(option);
        layout.beginLayout();
        QTextLine laid = layout.createLine();
        layout.endLayout();
        qreal last = -1;
        for (int i = 0; i <= line.size(); ++i) {
            if (!layout.isValidCursorPosition(i))
                continue;
            const qreal x = laid.cursorToX(i);
            if (x < last - 0.5)
                return false;
            last = x;
        }
    }
    return true;
}

// A tool tip's text without its line breaks: a long line is wrapped to the screen.
QString joined(QString text)
{
    return text.remove(QLatin1Char('\n'));
}

// The tip label Qt shows is no wider than the screen it is on.
bool tipFitsScreen()
{
    QLabel *tip = shownTip();
    if (!tip)
        return false;
    const QScreen *screen = tip->screen();
    return tip->frameGeometry().width() <= screen->geometry().width();
}

// Asks widget for its tool tip at pos, as a resting pointer does, and returns the text Qt shows.
QString hoverTip(QWidget *widget, const QPoint &pos)
{
    // A tip Qt hides fades out for a while: it is gone at once here, so it is never taken for a
    // new one.
    QToolTip::hideText();
    if (QLabel *old = shownTip())
        old->hide();
    QHelpEvent event(QEvent::ToolTip, pos, widget->mapToGlobal(pos));
    QApplication::sendEvent(widget, &event);
    QLabel *tip = shownTip();
    if (!tip)
        return QStringLiteral("<no tip shown>");
    QList<QUrl> resources;
    const QString text = rendered(tip->text(), tip->textFormat(), &resources);
    if (!resources.isEmpty())
        return QStringLiteral("<tip asked for %1>").arg(resources.first().toString());
    return text;
}

// The label shows its text as it stands: plain text, or text that Qt cannot take for markup.
bool literal(const QLabel *label)
{
    return label->textFormat() == Qt::PlainText
           || (label->textFormat() == Qt::AutoText && !Qt::mightBeRichText(label->text()));
}

// The label shows name, or name elided in the middle.
bool showsName(const QLabel *label, const QString &name)
{
    const QString text = label->text();
    if (text == name)
        return true;
    const int dots = text.indexOf(QChar(0x2026));
    return dots > 0 && name.startsWith(text.left(dots)) && name.endsWith(text.mid(dots + 1));
}

// Every label of widget shows its text literally; the named label shows the name as shown (or its
// elision), in the order of its characters, and its tool tip, as Qt really shows it, is tip, in
// the order of its characters too, and no wider than the screen.
void checkPlace(QWidget *widget, QLabel *label, const QString &shown, const QString &tip)
{
    for (QLabel *each : widget->findChildren<QLabel *>()) {
        if (each->inherits("QTipLabel"))  // the tip Qt shows is checked as it is shown, below
            continue;
        QVERIFY2(literal(each), qPrintable(each->objectName() + QLatin1String(": ") + each->text().left(80)));
    }
    QVERIFY(label);
    QVERIFY2(showsName(label, shown), qPrintable(label->text().left(80)));
    QVERIFY2(readsInOrder(label->text(), label->font()), qPrintable(label->text().left(80)));
    QCOMPARE(joined(rendered(label->toolTip(), Qt::AutoText)), joined(tip));
    const QString hovered = hoverTip(label, QPoint(2, 2));
    QCOMPARE(joined(hovered), joined(tip));
    QVERIFY(hovered.count(QLatin1Char('\n')) >= tip.count(QLatin1Char('\n')));
    QVERIFY2(readsInOrder(hovered, QToolTip::font()), qPrintable(hovered.left(80)));
    QVERIFY(tipFitsScreen());
    QToolTip::hideText();
    QCOMPARE(FileReadGuard::refusals(), 0);
}

// The label of widget that carries a tool tip (a row's name).
QLabel *tipLabel(QWidget *widget)
{
    for (QLabel *label : widget->findChildren<QLabel *>())
        if (!label->toolTip().isEmpty())
            return label;
    return nullptr;
}

QLabel *named(QWidget *widget, const char *name)
{
    return widget->findChild<QLabel *>(QLatin1String(name));
}

// A check of a place that ends the test function at its first failure.
#define CHECK_PLACE(...)                                                                                     \
    do {                                                                                                     \
        checkPlace(__VA_ARGS__);                                                                              \
        if (QTest::currentTestFailed())                                                                      \
            return;                                                                                          \
    } while (false)

struct HostileName
{
    QString name;
    QString shown;  // on one line: a label, a row, an editor
    QString tip;    // in a tool tip or a message, which keep a name's lines
};

// Each shows as it stands; bidirectional controls and line breaks show as marks of their own.
QList<HostileName> hostileNames()
{
    const QString newline = QStringLiteral("<b>上</b>\n<img src=/dev/zero>");
    const QString override = QStringLiteral("invoice\u202Egnp.exe");
    const QString overrideShown = QStringLiteral("invoice‹RLO›gnp.exe");
    const QString isolates = QStringLiteral("\u2066<b>x</b>\u2069 \u2067cod.exe\u2069 \u2068txt.scr\u2069");
    const QString isolatesShown = QStringLiteral("‹LRI›<b>x</b>‹PDI› ‹RLI›cod.exe‹PDI› ‹FSI›txt.scr‹PDI›");
    const QString marks = QStringLiteral("1\u200F2 photo\u200F.\u200Ejpg\u061C\u202B.exe\u202C\u202A\u202D");
    const QString marksShown = QStringLiteral("1‹RLM›2 photo‹RLM›.‹LRM›jpg‹ALM›‹RLE›.exe‹PDF›‹LRE›‹LRO›");
    const QString longName = QStringLiteral("<u>") + QString(4089, QLatin1Char('x')) + QStringLiteral("</u>");
    return {
        {QStringLiteral("<img src=/dev/zero>"), QStringLiteral("<img src=/dev/zero>"), QStringLiteral("<img src=/dev/zero>")},
        {QStringLiteral("<b>x</b>"), QStringLiteral("<b>x</b>"), QStringLiteral("<b>x</b>")},
        {QStringLiteral("&lt;"), QStringLiteral("&lt;"), QStringLiteral("&lt;")},
        {longName, longName, longName},
        {newline, QStringLiteral("<b>上</b>↵<img src=/dev/zero>"), newline},
        {override, overrideShown, overrideShown},
        {isolates, isolatesShown, isolatesShown},
        {marks, marksShown, marksShown},
    };
}

void addHostileNames()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("tip");
    const char *rows[] = {"picture of /dev/zero", "bold", "entity", "4096 characters", "newline",
                          "right-to-left override U+202E", "isolates U+2066", "marks U+200F"};
    const QList<HostileName> names = hostileNames();
    for (int i = 0; i < names.size(); ++i)
        QTest::newRow(rows[i]) << names.at(i).name << names.at(i).shown << names.at(i).tip;
}

// A name a box can hold as a file name: no "/" (the entity reads as one in markup), at most 255
// bytes.
QString asFileName(QString name)
{
    name.replace(QLatin1Char('/'), QStringLiteral("&#47;"));
    if (name.toUtf8().size() > 255)
        name = QStringLiteral("<u>") + QString(240, QLatin1Char('x')) + QStringLiteral("<&#47;u>");
    return name;
}

void setScale(double scale)
{
    g_config.dpiScale = scale;
    emit MyRelaySingleton::instance()->OnDpiChangeSignal();
    QCoreApplication::processEvents();
}

// A person at the screen: answers the account window and picks the default box.
class Person : public QObject
{
public:
    Person()
    {
        connect(&m_timer, &QTimer::timeout, this, [this] { look(); });
        m_timer.start(15);
    }

private:
    void look()
    {
        IdraLoginDialog *dialog = g_idraSdk->loginDialog();
        if (dialog && dialog->isVisible() && dialog->submitButton()->isEnabled()) {
            dialog->accountEdit()->setText(QStringLiteral("alice"));
            dialog->passwordEdit()->setText(QStringLiteral("pw"));
            dialog->submitButton()->click();
            return;
        }
        for (QWidget *w : QApplication::topLevelWidgets()) {
            auto *devices = qobject_cast<LoginDevWidget *>(w);
            if (!devices || !w->isVisible() || w->property("answered").toBool())
                continue;
            for (DevItem *row : devices->rows())
                if (row && row->device().sn == g_peers->serial() && row->useButton()->text() == QStringLiteral("使用")) {
                    w->setProperty("answered", true);
                    QPushButton *use = row->useButton();
                    QTimer::singleShot(0, use, [use] { QTest::mouseClick(use, Qt::LeftButton); });
                }
        }
    }

    QTimer m_timer;
};

} // namespace

class PlainNamesTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void helper_data() { addHostileNames(); }
    void helper();
    void editorText_data();
    void editorText();
    void rows_data() { addHostileNames(); }
    void rows();
    void longTips();
    void rowScreenshots();
    void road();
};

void PlainNamesTest::initTestCase()
{
    FileReadGuard::watch(QByteArrayLiteral("/dev/zero"));
    // The guard itself: an open of the watched path is refused and counted, any other goes on.
    QFile zero(QStringLiteral("/dev/zero"));
    QVERIFY(!zero.open(QIODevice::ReadOnly));
    QCOMPARE(FileReadGuard::refusals(), 1);
    QFile null(QStringLiteral("/dev/null"));
    QVERIFY(null.open(QIODevice::ReadOnly));
    FileReadGuard::watch(QByteArrayLiteral("/dev/zero"));
    QCOMPARE(FileReadGuard::refusals(), 0);
    g_config.dpiScale = 1.0;
}

void PlainNamesTest::cleanupTestCase()
{
    QCOMPARE(FileReadGuard::refusals(), 0);
}

// The helper on its own: a label and a tool tip, and lines under one another.
void PlainNamesTest::helper()
{
    QFETCH(QString, name);
    QFETCH(QString, shown);
    QFETCH(QString, tip);
    QLabel label;
    label.setTextFormat(Qt::RichText);  // whatever the label was, it shows text from now on
    PlainText::setText(&label, name);
    QCOMPARE(label.text(), tip);
    QCOMPARE(label.textFormat(), Qt::PlainText);
    QVERIFY(readsInOrder(label.text(), label.font()));
    QCOMPARE(PlainText::shown(name), shown);
    QVERIFY(readsInOrder(shown, label.font()));
    // The editor's unchanged text stands for the name itself.
    QCOMPARE(PlainText::fromShown(name, shown), name);

    QList<QUrl> resources;
    QCOMPARE(joined(rendered(PlainText::toolTip(name), Qt::AutoText, &resources)), joined(tip));
    QVERIFY(resources.isEmpty());
    // Text that Qt would not take for markup stays as it is.
    QCOMPARE(PlainText::toolTip(QStringLiteral("a < b")), QStringLiteral("a < b"));

    PlainText::setToolTip(&label, name);
    QCOMPARE(PlainText::toolTipText(&label), name);

    QLabel lines;
    PlainText::setLines(&lines, {name, QStringLiteral("第二行 <i>")});
    // A message box's lines are its own: a line break within a line reads as a space there.
    const QString text = rendered(lines.text(), lines.textFormat(), &resources);
    QCOMPARE(text, QString(tip).replace(QLatin1Char('\n'), QLatin1Char(' ')) + QStringLiteral("\n第二行 <i>"));
    QVERIFY(readsInOrder(text, lines.font()));
    QVERIFY(resources.isEmpty());
    QCOMPARE(FileReadGuard::refusals(), 0);
}

// What a rename editor's text stands for: it was filled with the name as shown, and the user
// edited it. Untouched characters keep what they stand for, typed ones are taken as typed.
void PlainNamesTest::editorText_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("edited");
    QTest::addColumn<QString>("expected");
    const QString rlo = QStringLiteral("invoice\u202Egnp.exe");
    QTest::newRow("unchanged") << rlo << QStringLiteral("invoice‹RLO›gnp.exe") << rlo;
    QTest::newRow("base renamed, control kept") << rlo << QStringLiteral("bill‹RLO›gnp.exe")
                                                << QStringLiteral("bill\u202Egnp.exe");
    QTest::newRow("mark deleted, control gone") << rlo << QStringLiteral("invoicegnp.exe") << QStringLiteral("invoicegnp.exe");
    QTest::newRow("typed into a mark: its letters") << rlo << QStringLiteral("invoice‹RLXO›gnp.exe")
                                                    << QStringLiteral("invoice‹RLXO›gnp.exe");
    QTest::newRow("mark cut short: its letters") << QStringLiteral("x\u200F") << QStringLiteral("x‹RLM")
                                                 << QStringLiteral("x‹RLM");
    QTest::newRow("a mark typed is text") << QStringLiteral("a.txt") << QStringLiteral("‹RLO›a.txt")
                                          << QStringLiteral("‹RLO›a.txt");
    QTest::newRow("a mark's text in the name, unchanged") << QStringLiteral("‹RLO›\u202E.txt")
                                                          << QStringLiteral("‹RLO›‹RLO›.txt")
                                                          << QStringLiteral("‹RLO›\u202E.txt");
    QTest::newRow("a mark's text in the name, edited after") << QStringLiteral("‹RLO›\u202E.txt")
                                                             << QStringLiteral("‹RLO›‹RLO›.md")
                                                             << QStringLiteral("‹RLO›\u202E.md");
    QTest::newRow("line break kept") << QStringLiteral("上\n下.txt") << QStringLiteral("上↵下.txt")
                                     << QStringLiteral("上\n下.txt");
    QTest::newRow("line break kept, edited after") << QStringLiteral("上\r\n下.txt") << QStringLiteral("上‹CR›↵中.txt")
                                                   << QStringLiteral("上\r\n中.txt");
    QTest::newRow("isolates, middle edited") << QStringLiteral("\u2066a\u2069b\u2067c\u2069")
                                             << QStringLiteral("‹LRI›a‹PDI›B‹RLI›c‹PDI›")
                                             << QStringLiteral("\u2066a\u2069B\u2067c\u2069");
    QTest::newRow("no-break space") << QStringLiteral("a\u00A0b.txt") << QStringLiteral("a\u00A0b.txt")
                                    << QStringLiteral("a\u00A0b.txt");
    QTest::newRow("emptied") << rlo << QString() << QString();
    QTest::newRow("all new") << rlo << QStringLiteral("new.txt") << QStringLiteral("new.txt");
}

void PlainNamesTest::editorText()
{
    QFETCH(QString, name);
    QFETCH(QString, edited);
    QFETCH(QString, expected);
    QCOMPARE(PlainText::fromShown(name, edited), expected);
}

// The rows and dialogs that show one record's name, made from a record with the hostile name.
void PlainNamesTest::rows()
{
    QFETCH(QString, name);
    QFETCH(QString, shown);
    QFETCH(QString, tip);
    QWidget host;
    host.resize(900, 600);

    TransferItem transfer(&host, nullptr, 0, QStringLiteral("task"));
    transfer.setTask(name, 1024, false);
    transfer.show();
    CHECK_PLACE(&transfer, tipLabel(&transfer), shown, tip);

    QuorixPC::SpaceTaskInfo task;
    task.paths = QStringList{name};
    MoveItem move(&host, task);
    move.show();
    // The row shows the last part of a path, its tip the whole path as the user knows it.
    CHECK_PLACE(&move, tipLabel(&move), shown.section(QLatin1Char('/'), -1),
                PlainText::inert(PlainText::toolTipText(tipLabel(&move))));

    QuorixPC::UserDeviceInfo device;
    device.display_name = name;
    device.client = QStringLiteral("win");
    DeviceItem deviceRow(&host, device);
    deviceRow.show();
    CHECK_PLACE(&deviceRow, named(&deviceRow, "name"), shown, tip);

    QuorixPC::DevInfo box;
    box.name = name;
    box.sn = QStringLiteral("SN1");
    DevItem boxRow(&host, box, LoginDevWidget::LoginUse);
    boxRow.show();
    for (QLabel *label : boxRow.findChildren<QLabel *>())
        QVERIFY(literal(label));
    QCOMPARE(boxRow.findChild<QLabel *>(QStringLiteral("name"))->text(), shown);
    boxRow.showResult(false, name);  // a failure the box or the cloud reported, in its own words
    QLabel *failure = boxRow.findChild<QLabel *>(QStringLiteral("tip1"));
    QCOMPARE(failure->text(), tip);
    QVERIFY(literal(failure));
    QVERIFY(readsInOrder(failure->text(), failure->font()));

    QuorixPC::FileInfo file;
    file.name = name;
    file.path = QStringLiteral("share/") + name;
    AttributeDialog attributes(&host, file, QPixmap(), false);
    attributes.show();
    CHECK_PLACE(&attributes, named(&attributes, "name"), shown, tip);

    // A message box with the name in its text and title.
    SMessageBox message(&host);
    message.setTitle(name);
    message.setText(QStringLiteral("无法打开 ") + name);
    message.show();
    bool textSeen = false;
    for (QLabel *label : message.findChildren<QLabel *>()) {
        QList<QUrl> resources;
        const QString rendition = rendered(label->text(), label->textFormat(), &resources);
        QVERIFY(resources.isEmpty());
        QVERIFY2(readsInOrder(rendition, label->font()), qPrintable(rendition.left(80)));
        // Wrapped lines: the name's characters, in order, whatever the breaks.
        static const QRegularExpression space(QStringLiteral("\\s"));
        if (QString(rendition).remove(space).contains(QString(QStringLiteral("无法打开") + tip).remove(space).left(200)))
            textSeen = true;
    }
    QVERIFY(textSeen);
    QCOMPARE(FileReadGuard::refusals(), 0);

    // A download's end in the status bar and as a toast: one line each.
    const QString done = QStringLiteral("下载成功：");
    StatusBar status(&host);
    status.resize(2000, 30);
    status.showStatusText(done + name, 5000);
    QLabel *statusLabel = nullptr;
    for (QLabel *each : status.findChildren<QLabel *>())
        if (!each->text().isEmpty() && each->text() == status.statusText())
            statusLabel = each;
    QVERIFY(statusLabel);
    QVERIFY(literal(statusLabel));
    QVERIFY2(showsName(statusLabel, done + shown), qPrintable(status.statusText().left(80)));
    QVERIFY(readsInOrder(status.statusText(), statusLabel->font()));
    MyToastWidget toast(&host);
    toast.setText(done + name);
    QCOMPARE(toast.text(), done + shown);
    QLabel *toastLabel = toast.findChild<QLabel *>();
    QVERIFY(literal(toastLabel));
    QVERIFY(readsInOrder(toast.text(), toastLabel->font()));
    QCOMPARE(FileReadGuard::refusals(), 0);
}

// The longest name's tool tip is wrapped to the screen at both scales, in a row and in the
// properties dialog.
void PlainNamesTest::longTips()
{
    const QString name = QStringLiteral("<u>") + QString(4089, QLatin1Char('x')) + QStringLiteral("</u>");
    const QString plain = QString(4096, QLatin1Char('y'));
    for (const double scale : {1.0, 2.0}) {
        setScale(scale);
        QWidget host;
        host.resize(900, 600);
        for (const QString &each : {name, plain}) {
            TransferItem transfer(&host, nullptr, 0, QStringLiteral("task"));
            transfer.setTask(each, 1024, false);
            transfer.show();
            QLabel *label = tipLabel(&transfer);
            QCOMPARE(joined(hoverTip(label, QPoint(2, 2))), each);
            QVERIFY2(tipFitsScreen(), qPrintable(QString::number(shownTip()->width())));
            if (each == name)
                QVERIFY(shownTip()->grab().save(
                    shellScreenshotPath(QStringLiteral("plain-names-long-tip-%1x.png").arg(int(scale)))));
            QToolTip::hideText();

            QuorixPC::FileInfo file;
            file.name = each;
            file.path = QStringLiteral("share/") + each;
            AttributeDialog attributes(&host, file, QPixmap(), false);
            attributes.show();
            QCOMPARE(joined(hoverTip(named(&attributes, "name"), QPoint(2, 2))), each);
            QVERIFY(tipFitsScreen());
            QToolTip::hideText();
        }
    }
    setScale(1.0);
    QCOMPARE(FileReadGuard::refusals(), 0);
}

// The rows with hostile names at both scales, for the eye.
void PlainNamesTest::rowScreenshots()
{
    for (const double scale : {1.0, 2.0}) {
        setScale(scale);
        QWidget sheet;
        sheet.setStyleSheet(QStringLiteral("background-color:#272629;color:#DFDCE1;"));
        auto *column = new QVBoxLayout(&sheet);
        const QStringList names = {QStringLiteral("<img src=/dev/zero>"), QStringLiteral("<b>x</b> &lt;"),
                                   QStringLiteral("<u>") + QString(300, QLatin1Char('x')) + QStringLiteral("</u>"),
                                   QStringLiteral("invoice\u202Egnp.exe"), QStringLiteral("上\n下 \u2066x\u2069\u200F")};
        for (const QString &name : names) {
            auto *transfer = new TransferItem(&sheet, nullptr, 0, QStringLiteral("task"));
            transfer->setTask(name, 1024, false);
            column->addWidget(transfer);
            QuorixPC::SpaceTaskInfo task;
            task.paths = QStringList{name};
            column->addWidget(new MoveItem(&sheet, task));
            QuorixPC::UserDeviceInfo device;
            device.display_name = name;
            device.client = QStringLiteral("win");
            column->addWidget(new DeviceItem(&sheet, device));
            QuorixPC::DevInfo box;
            box.name = name;
            column->addWidget(new DevItem(&sheet, box, LoginDevWidget::LoginUse));
        }
        sheet.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sheet));
        QVERIFY(sheet.grab().save(
            shellScreenshotPath(QStringLiteral("plain-names-rows-%1x.png").arg(int(scale)))));
    }
    setScale(1.0);
    QCOMPARE(FileReadGuard::refusals(), 0);
}

// Through the real windows after a real sign-in: the user's name, files the box lists, and the
// box's new names from its event channel.
void PlainNamesTest::road()
{
    const QString userName = QStringLiteral("<img src=/dev/zero>");
    boxsim::BoxSim &box = g_peers->box();
    const boxsim::SimUser alice = box.addUser("alice", "pw", "Alice", true);
    box.setPlatformName(alice.uid, userName.toStdString());

    g_config.isFirstUse = false;
    g_config.isFirstUseMini = false;
    QGuiApplication::setQuitOnLastWindowClosed(false);
    auto window = std::make_unique<MainWidget>();
    MainWidget &w = *window;
    w.OnNetWorkStatusChanged(true);
    w.showFirstLogin();
    Person person;
    auto *login = static_cast<LoginWidget *>(w.getLoginWidget());
    QTRY_VERIFY(login->isVisible());
    auto *agree = login->findChild<QCheckBox *>(QStringLiteral("agreeBox"));
    if (agree && !login->loginButtonWidget()->isEnabled())
        QTest::mouseClick(agree, Qt::LeftButton, Qt::NoModifier, QPoint(4, agree->height() / 2));
    QTest::mouseClick(login->loginButtonWidget(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(w.isVisible(), 60000);
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QTRY_VERIFY_WITH_TIMEOUT(!w.getFileView()->isRefreshing(), 20000);

    // The user's name in the bar.
    TitleWidget *title = w.getTitleWidget();
    QTRY_COMPARE_WITH_TIMEOUT(rendered(title->nameLabel()->toolTip(), Qt::AutoText), userName, 20000);
    CHECK_PLACE(title, title->nameLabel(), userName, userName);

    // Files with hostile names in this computer's "上传", listed by the box.
    const QString uuid = g_config.sessionInfo.uuid;
    QStringList fileNames;
    QHash<QString, QString> shownOf;  // each file name as a row shows it
    const std::string upload = "backup/" + uuid.toStdString() + "/上传/";
    for (const HostileName &each : hostileNames()) {
        fileNames << asFileName(each.name);
        shownOf.insert(fileNames.last(), asFileName(each.shown));
        box.putFile(upload + fileNames.last().toStdString(), "x");
    }
    QPushButton *thisPc = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT(([&] {
                                 for (QPushButton *b : w.getLeftWidget()->pcClientButtons())
                                     if (b->objectName() == uuid)
                                         thisPc = b;
                                 return thisPc != nullptr;
                             }()),
                             20000);
    QTest::mouseClick(thisPc, Qt::LeftButton, Qt::NoModifier, QPoint(3, thisPc->height() / 2));
    FileView *view = w.getFileView();
    FileModel *model = w.getFileModel();
    auto rowOf = [model](const QString &name) {
        const QuorixPC::FileInfoList files = model->files();
        for (int i = 0; i < files.size(); ++i)
            if (files.at(i).name == name)
                return i;
        return -1;
    };
    QTRY_VERIFY_WITH_TIMEOUT(!view->isRefreshing() && rowOf(QStringLiteral("上传")) >= 0, 20000);
    const QPoint folder = view->visualRect(model->index(rowOf(QStringLiteral("上传")), 0)).center();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, folder);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, folder);
    QTRY_VERIFY_WITH_TIMEOUT(!view->isRefreshing() && rowOf(fileNames.last()) >= 0, 20000);
    for (const QString &name : qAsConst(fileNames))
        QVERIFY2(rowOf(name) >= 0, qPrintable(name));
    QVERIFY(w.grab().save(shellScreenshotPath(QStringLiteral("plain-names-view.png"))));

    for (const QString &name : qAsConst(fileNames)) {
        const QString shown = shownOf.value(name);
        const QModelIndex index = model->index(rowOf(name), 0);
        // The icon's label: the whole name on one line, in the order of its characters.
        const QString label = model->data(index, Qt::DisplayRole).toString();
        QCOMPARE(label, shown);
        QVERIFY(!label.contains(QLatin1Char('\n')) && !label.contains(QChar::LineSeparator));
        QVERIFY2(readsInOrder(label, view->font()), qPrintable(label.left(80)));
        // What the model hands the tip, before any tip is shown: the name's line breaks are
        // marked, so each line of the tip is one of its fields.
        const QString tip = rendered(model->data(index, Qt::ToolTipRole).toString(), Qt::AutoText);
        QVERIFY2(joined(tip).startsWith(QStringLiteral("文件名:") + shown + QStringLiteral("大小:")),
                 qPrintable(tip.left(120)));
        QVERIFY2(tip.section(QLatin1Char('\n'), -1).startsWith(QStringLiteral("修改日期:"))
                     && tip.section(QLatin1Char('\n'), -2, -2).startsWith(QStringLiteral("大小:")),
                 qPrintable(tip.right(60)));
        view->scrollTo(index);
        const QString hovered = hoverTip(view->viewport(), view->visualRect(index).center());
        QCOMPARE(hovered, tip);
        QVERIFY2(readsInOrder(hovered, QToolTip::font()), qPrintable(hovered.left(80)));
        QVERIFY(tipFitsScreen());
        QToolTip::hideText();
        QCOMPARE(FileReadGuard::refusals(), 0);

        // Its attribute dialog, made from the listed record.
        AttributeDialog attributes(&w, model->files().at(index.row()), QPixmap(), false);
        attributes.show();
        CHECK_PLACE(&attributes, named(&attributes, "name"), shown, PlainText::inert(name));
    }

    // The longest name's tip is wrapped to the screen at both scales.
    const auto windowScale = [&w](double scale) {
        w.OnLogicalDotsPerInchChanged(96 * scale);
        QCoreApplication::processEvents();
    };
    const QModelIndex longest = model->index(rowOf(fileNames.at(3)), 0);
    for (const double scale : {2.0, 1.0}) {
        windowScale(scale);
        view->scrollTo(longest);
        QCOMPARE(joined(hoverTip(view->viewport(), view->visualRect(longest).center())),
                 joined(rendered(model->data(longest, Qt::ToolTipRole).toString(), Qt::AutoText)));
        QVERIFY2(tipFitsScreen(), qPrintable(QString::number(shownTip()->width())));
        QToolTip::hideText();
    }

    // The rename editor under the icon shows each name as the view does; left unchanged, it
    // renames nothing.
    const auto renames = [&box] {
        int count = 0;
        for (const boxsim::RequestRecord &request : box.requests())
            if (request.body.find("\"rename\"") != std::string::npos)
                ++count;
        return count;
    };
    const int renamesBefore = renames();
    QPlainTextEdit *editor = view->nameEditor();
    for (int i = 4; i < fileNames.size(); ++i) {
        const QString name = fileNames.at(i);
        QString editorText;
        bool inOrder = false;
        QTimer typist;
        connect(&typist, &QTimer::timeout, &w, [&] {
            if (!editor->isVisible())
                return;
            typist.stop();
            editorText = editor->toPlainText();
            inOrder = readsInOrder(editorText, editor->font());
            if (name == fileNames.at(5))
                QVERIFY(view->grab().save(shellScreenshotPath(QStringLiteral("plain-names-icon-rename.png"))));
            QTest::keyClick(editor, Qt::Key_Return);
        });
        typist.start(20);
        view->scrollTo(model->index(rowOf(name), 0));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, view->visualRect(model->index(rowOf(name), 0)).center());
        QTest::keyClick(view, Qt::Key_F2);
        QTRY_VERIFY(!editor->isVisible());
        QCOMPARE(editorText, shownOf.value(name));
        QVERIFY2(inOrder, qPrintable(editorText));
    }
    QCOMPARE(renames(), renamesBefore);
    QVERIFY(rowOf(fileNames.at(5)) >= 0);

    // An edit of the name's base keeps its control where the user left it.
    {
        const QString name = fileNames.at(5);  // invoice, U+202E, gnp.exe
        QTimer typist;
        connect(&typist, &QTimer::timeout, &w, [&] {
            if (!editor->isVisible())
                return;
            typist.stop();
            QTextCursor cursor = editor->textCursor();
            cursor.setPosition(0);
            cursor.setPosition(int(qstrlen("invoice")), QTextCursor::KeepAnchor);
            editor->setTextCursor(cursor);
            QTest::keyClicks(editor, QStringLiteral("bill"));
            QTest::keyClick(editor, Qt::Key_Return);
        });
        typist.start(20);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, view->visualRect(model->index(rowOf(name), 0)).center());
        QTest::keyClick(view, Qt::Key_F2);
        const QString renamed = QStringLiteral("bill\u202Egnp.exe");
        QTRY_VERIFY_WITH_TIMEOUT(!view->isRefreshing() && rowOf(renamed) >= 0, 20000);
        QCOMPARE(box.readFile(upload + renamed.toStdString()), std::string("x"));
        QCOMPARE(renames(), renamesBefore + 1);
        fileNames[5] = renamed;
        shownOf.insert(renamed, QStringLiteral("bill‹RLO›gnp.exe"));
    }

    // The detail view: a name its column cuts shows whole in a tip, one it does not cut shows none;
    // the editor in the cell shows the name as the row does and, left unchanged, renames nothing.
    w.onShowList();
    TreeView *tree = w.getTreeView();
    QTRY_VERIFY_WITH_TIMEOUT(tree->isVisible() && !tree->isRefreshing() && rowOf(fileNames.at(3)) >= 0, 20000);
    for (const double scale : {1.0, 2.0}) {
        windowScale(scale);
        QTRY_VERIFY(!tree->isRefreshing() && tree->columnWidth(1) == int(180 * scale));
        const QModelIndex cut = model->index(rowOf(fileNames.at(3)), 0);
        tree->scrollTo(cut);
        const QString cutTip = hoverTip(tree->viewport(), tree->visualRect(cut).center());
        QCOMPARE(joined(cutTip), shownOf.value(fileNames.at(3)));
        QVERIFY(tipFitsScreen());
        QVERIFY(shownTip()->grab().save(
            shellScreenshotPath(QStringLiteral("plain-names-list-cut-tip-%1x.png").arg(int(scale)))));
        QToolTip::hideText();
        for (int i : {1, 2}) {
            const QModelIndex whole = model->index(rowOf(fileNames.at(i)), 0);
            tree->scrollTo(whole);
            QCOMPARE(hoverTip(tree->viewport(), tree->visualRect(whole).center()), QStringLiteral("<no tip shown>"));
            QCOMPARE(model->data(whole, Qt::DisplayRole).toString(), shownOf.value(fileNames.at(i)));
        }
        QVERIFY(w.grab().save(shellScreenshotPath(QStringLiteral("plain-names-list-%1x.png").arg(int(scale)))));
    }
    windowScale(1.0);
    QTRY_VERIFY(!tree->isRefreshing() && tree->columnWidth(1) == 180);
    for (int i = 4; i < fileNames.size(); ++i) {
        const QModelIndex index = model->index(rowOf(fileNames.at(i)), 0);
        tree->scrollTo(index);
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, tree->visualRect(index).center());
        QTest::keyClick(tree, Qt::Key_F2);
        QTRY_VERIFY(tree->isEditing());
        auto *cell = tree->findChild<QLineEdit *>(QStringLiteral("nameEditor"));
        QVERIFY(cell);
        QCOMPARE(cell->text(), shownOf.value(fileNames.at(i)));
        QVERIFY(readsInOrder(cell->text(), cell->font()));
        QTest::keyClick(cell, Qt::Key_Return);
        QTRY_VERIFY(!tree->isEditing());
    }
    QTest::qWait(0);
    QCOMPARE(renames(), renamesBefore + 1);
    w.onShowIcon();
    QTRY_VERIFY_WITH_TIMEOUT(view->isVisible() && !view->isRefreshing(), 20000);

    // The account pop-up's box line, first with the box's own name, then as the box's event
    // channel renames the box.
    QTest::mouseClick(title->avatarLabel(), Qt::LeftButton);
    UserMsgPopup *popup = title->popup();
    QVERIFY(popup);
    QTRY_VERIFY(popup->isVisible());
    QTRY_COMPARE_WITH_TIMEOUT(popup->serverValue()->toolTip(), QStringLiteral("NVX-PRO"), 20000);
    CHECK_PLACE(popup, popup->userValue(), userName, userName);
    QVERIFY(popup->grab().save(shellScreenshotPath(QStringLiteral("plain-names-popup-user.png"))));
    QTRY_VERIFY_WITH_TIMEOUT(box.eventSubscribers() > 0, 20000);
    for (const HostileName &each : hostileNames()) {
        const QString &name = each.name;
        QJsonObject event;
        event.insert(QStringLiteral("channel"), QStringLiteral("sys"));
        event.insert(QStringLiteral("uid"), QStringLiteral("ALL"));
        event.insert(QStringLiteral("action"), QStringLiteral("chdevname"));
        event.insert(QStringLiteral("content"), QJsonObject{{QStringLiteral("devicename"), name}});
        // The box's own name, asked for when the session and the pop-up start, may come back after
        // an event: the event is sent again until the name it carries stays.
        for (int attempt = 0; attempt < 20 && title->hostName() != name; ++attempt) {
            box.pushEvent(QJsonDocument(event).toJson(QJsonDocument::Compact).toStdString());
            (void)QTest::qWaitFor([&] { return title->hostName() == name; }, 1000);
        }
        QCOMPARE(title->hostName(), name);
        CHECK_PLACE(popup, popup->serverValue(), each.shown, each.tip);
        if (name.startsWith(QStringLiteral("<img")))
            QVERIFY(popup->grab().save(shellScreenshotPath(QStringLiteral("plain-names-popup-box.png"))));
    }
    QCOMPARE(FileReadGuard::refusals(), 0);

    popup->hide();
    w.getLeftWidget()->stopDiskSizeTimer();
    w.quitApp();
    window.reset();
}

int main(int argc, char **argv)
{
    return runWithSigninPeers<PlainNamesTest>(argc, argv, g_peers);
}

#include "tst_plain_names.moc"
