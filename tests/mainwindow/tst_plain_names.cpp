// Names that came from the box, the cloud or another member are shown as text, never as markup,
// wherever they are shown. A table of hostile names goes through every such place: the rows of
// the transfer list and the move page, the user's device rows, the device choice's box row, the
// attribute dialog; then, after a real sign-in against the doubles, the file view's tool tips of
// files the box lists with such names, the title bar's user name and the account pop-up's box
// name as the box's event channel renames the box. Each place must show the name literally, in
// its label and in the tool tip Qt really shows, without opening any file: opens of "/dev/zero"
// are refused and counted by the program's file guard, so a name read as markup fails here
// instead of reading that device for ever.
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
#include "SigninPeers.h"
#include "SMessageBox.h"
#include "TitleWidget.h"
#include "TransferItem.h"
#include "UserMsgPopup.h"

#include <QCheckBox>
#include <QHelpEvent>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextDocument>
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

// Asks widget for its tool tip at pos, as a resting pointer does, and returns the text Qt shows.
QString hoverTip(QWidget *widget, const QPoint &pos)
{
    QToolTip::hideText();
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

// Every label of widget shows its text literally; the named label shows name (or its elision),
// and its tool tip, as Qt really shows it, is name.
void checkPlace(QWidget *widget, QLabel *label, const QString &name, const QString &tip)
{
    for (QLabel *each : widget->findChildren<QLabel *>()) {
        if (each->inherits("QTipLabel"))  // the tip Qt shows is checked as it is shown, below
            continue;
        QVERIFY2(literal(each), qPrintable(each->objectName() + QLatin1String(": ") + each->text().left(80)));
    }
    QVERIFY(label);
    QVERIFY2(showsName(label, name), qPrintable(label->text().left(80)));
    QCOMPARE(rendered(label->toolTip(), Qt::AutoText), tip);
    QCOMPARE(hoverTip(label, QPoint(2, 2)), tip);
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

void addHostileNames()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("picture of /dev/zero") << QStringLiteral("<img src=/dev/zero>");
    QTest::newRow("bold") << QStringLiteral("<b>x</b>");
    QTest::newRow("entity") << QStringLiteral("&lt;");
    QTest::newRow("4096 characters") << QStringLiteral("<u>") + QString(4089, QLatin1Char('x')) + QStringLiteral("</u>");
    QTest::newRow("newline") << QStringLiteral("<b>上</b>\n<img src=/dev/zero>");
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
    void rows_data() { addHostileNames(); }
    void rows();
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
    QLabel label;
    label.setTextFormat(Qt::RichText);  // whatever the label was, it shows text from now on
    PlainText::setText(&label, name);
    QCOMPARE(label.text(), name);
    QCOMPARE(label.textFormat(), Qt::PlainText);

    QList<QUrl> resources;
    QCOMPARE(rendered(PlainText::toolTip(name), Qt::AutoText, &resources), name);
    QVERIFY(resources.isEmpty());
    // Text that Qt would not take for markup stays as it is.
    QCOMPARE(PlainText::toolTip(QStringLiteral("a < b")), QStringLiteral("a < b"));

    PlainText::setToolTip(&label, name);
    QCOMPARE(PlainText::toolTipText(&label), name);

    QLabel lines;
    PlainText::setLines(&lines, {name, QStringLiteral("第二行 <i>")});
    // A message box's lines are its own: a line break within a line reads as a space there.
    QCOMPARE(rendered(lines.text(), lines.textFormat(), &resources),
             QString(name).replace(QLatin1Char('\n'), QLatin1Char(' ')) + QStringLiteral("\n第二行 <i>"));
    QVERIFY(resources.isEmpty());
    QCOMPARE(FileReadGuard::refusals(), 0);
}

// The rows and dialogs that show one record's name, made from a record with the hostile name.
void PlainNamesTest::rows()
{
    QFETCH(QString, name);
    QWidget host;
    host.resize(900, 600);

    TransferItem transfer(&host, nullptr, 0, QStringLiteral("task"));
    transfer.setTask(name, 1024, false);
    transfer.show();
    CHECK_PLACE(&transfer, tipLabel(&transfer), name, name);

    QuorixPC::SpaceTaskInfo task;
    task.paths = QStringList{name};
    MoveItem move(&host, task);
    move.show();
    // The row shows the last part of a path, its tip the whole path as the user knows it.
    CHECK_PLACE(&move, tipLabel(&move), name.section(QLatin1Char('/'), -1), PlainText::toolTipText(tipLabel(&move)));

    QuorixPC::UserDeviceInfo device;
    device.display_name = name;
    device.client = QStringLiteral("win");
    DeviceItem deviceRow(&host, device);
    deviceRow.show();
    CHECK_PLACE(&deviceRow, named(&deviceRow, "name"), name, name);

    QuorixPC::DevInfo box;
    box.name = name;
    box.sn = QStringLiteral("SN1");
    DevItem boxRow(&host, box, LoginDevWidget::LoginUse);
    boxRow.show();
    for (QLabel *label : boxRow.findChildren<QLabel *>())
        QVERIFY(literal(label));
    QCOMPARE(boxRow.findChild<QLabel *>(QStringLiteral("name"))->text(), name);
    boxRow.showResult(false, name);  // a failure the box or the cloud reported, in its own words
    QCOMPARE(boxRow.findChild<QLabel *>(QStringLiteral("tip1"))->text(), name);
    QVERIFY(literal(boxRow.findChild<QLabel *>(QStringLiteral("tip1"))));

    QuorixPC::FileInfo file;
    file.name = name;
    file.path = QStringLiteral("share/") + name;
    AttributeDialog attributes(&host, file, QPixmap(), false);
    attributes.show();
    CHECK_PLACE(&attributes, named(&attributes, "name"), name, name);

    // A message box with the name in its text and title.
    SMessageBox message(&host);
    message.setTitle(name);
    message.setText(QStringLiteral("无法打开 ") + name);
    message.show();
    for (QLabel *label : message.findChildren<QLabel *>()) {
        QList<QUrl> resources;
        const QString shown = rendered(label->text(), label->textFormat(), &resources);
        QVERIFY(resources.isEmpty());
        // Wrapped lines: the name's characters, in order, whatever the breaks.
        static const QRegularExpression space(QStringLiteral("\\s"));
        if (label->textFormat() == Qt::RichText)
            QVERIFY(QString(shown).remove(space).contains(QString(name).remove(space).left(200)));
    }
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
                                   QStringLiteral("<u>") + QString(300, QLatin1Char('x')) + QStringLiteral("</u>")};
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
    for (const QString &name : {QStringLiteral("<img src=/dev/zero>"), QStringLiteral("<b>x</b>"), QStringLiteral("&lt;"),
                                QStringLiteral("<u>") + QString(4089, QLatin1Char('x')) + QStringLiteral("</u>"),
                                QStringLiteral("<b>上</b>\n<img src=/dev/zero>")}) {
        fileNames << asFileName(name);
        box.putFile("backup/" + uuid.toStdString() + "/上传/" + fileNames.last().toStdString(), "x");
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
        const QModelIndex index = model->index(rowOf(name), 0);
        // What the model hands the tip, before any tip is shown.
        const QString tip = rendered(model->data(index, Qt::ToolTipRole).toString(), Qt::AutoText);
        QVERIFY2(tip.startsWith(QStringLiteral("文件名:") + name + QStringLiteral("\n大小:")), qPrintable(tip.left(120)));
        view->scrollTo(index);
        QCOMPARE(hoverTip(view->viewport(), view->visualRect(index).center()), tip);
        QToolTip::hideText();
        QCOMPARE(FileReadGuard::refusals(), 0);

        // Its attribute dialog, made from the listed record.
        AttributeDialog attributes(&w, model->files().at(index.row()), QPixmap(), false);
        attributes.show();
        CHECK_PLACE(&attributes, named(&attributes, "name"), name, name);
    }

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
    for (const QString &name : {QStringLiteral("<img src=/dev/zero>"), QStringLiteral("<b>x</b>"), QStringLiteral("&lt;"),
                                QStringLiteral("<u>") + QString(4089, QLatin1Char('x')) + QStringLiteral("</u>"),
                                QStringLiteral("<b>上</b>\n<img src=/dev/zero>")}) {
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
        CHECK_PLACE(popup, popup->serverValue(), name, name);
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
    SigninPeers peers;
    if (!peers.start(10))
        qFatal("the peers did not start");
    g_peers = &peers;
    QApplication app(argc, argv);
    QFont::insertSubstitution(QStringLiteral("微软雅黑"), QStringLiteral("WenQuanYi Micro Hei"));
    QuorixPC::registerMetaTypes();
    PlainNamesTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_plain_names.moc"
