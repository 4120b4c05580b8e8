// The client's file dialog while the path completions under its name field are open: a press
// outside them closes them, and the click goes on to what it was meant for instead of being lost.
// Its own texts (buttons, columns, dates, sizes, its warnings) in the client's language under any
// locale, and its warning readable in the dialog's colours.
#include "ClientFileDialog.h"
#include "ClientLanguage.h"
#include "Contrast.h"
#include "DarkScrollBar.h"
#include "GlobalConfig.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QScrollBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>
#include <QtTest>

namespace {

QString shotPath(const QString &name)
{
    QDir().mkpath(QStringLiteral(UIKIT_SCREENSHOT_DIR));
    return QStringLiteral(UIKIT_SCREENSHOT_DIR "/") + name + QStringLiteral(".png");
}

QPushButton *acceptButton(QFileDialog &dialog)
{
    auto *box = dialog.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
    return box ? box->button(box->standardButtons() & QDialogButtonBox::Save ? QDialogButtonBox::Save
                                                                               : QDialogButtonBox::Open)
               : nullptr;
}

// "文件名称(&N)：" without its "(&N)".
QString withoutMnemonic(QString text)
{
    static const QRegularExpression mnemonic(QStringLiteral("\\(&.\\)|&"));
    return text.remove(mnemonic);
}

bool hasLatinLetter(const QString &text)
{
    for (const QChar c : text)
        if ((c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z')))
            return true;
    return false;
}

} // namespace

class ClientFileDialogTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void clickOnAcceptWhileCompletionsAreOpen();
    void qtTextsInChineseUnderAnyLocale();
    void scrollBarsDark_data();
    void scrollBarsDark();
    void missingFileWarningReadable_data();
    void missingFileWarningReadable();
    void cleanup();
};

void ClientFileDialogTest::initTestCase()
{
    // As the client starts, whatever locale the test runs under (LANG=C.UTF-8 here).
    ClientLanguage::install();
    DarkScrollBar::install();
}

void ClientFileDialogTest::cleanup()
{
    g_config.dpiScale = 1;
}

void ClientFileDialogTest::clickOnAcceptWhileCompletionsAreOpen()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    for (const char *name : {"photos", "photos-2024", "papers"})
        QVERIFY(QDir(folder.path()).mkpath(QString::fromLatin1(name)));
    ClientFileDialog dialog(nullptr, QStringLiteral("上传文件夹"));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setLabelText(QFileDialog::Accept, QStringLiteral("上传文件夹"));
    dialog.setDirectory(folder.path());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));

    auto *name = dialog.findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    QVERIFY(name && name->completer());
    QAbstractItemView *completions = name->completer()->popup();
    // The folder's listing comes from a thread; the name is typed once it is there, once, as a
    // user types it. Cleared and typed again, the name field stood empty for a moment, which
    // selects the dialog's own folder; without the field's focus (a busy machine) that selection
    // stayed and was the answer.
    auto *list = dialog.findChild<QAbstractItemView *>(QStringLiteral("listView"));
    QVERIFY(list && list->model());
    QTRY_COMPARE_WITH_TIMEOUT(list->model()->rowCount(list->rootIndex()), 3, 10000);
    QTest::keyClicks(name, QStringLiteral("photos"));
    QTRY_VERIFY_WITH_TIMEOUT(completions->isVisible(), 10000);

    QPushButton *accept = nullptr;
    for (QPushButton *button : dialog.findChildren<QPushButton *>())
        if (button->text() == QStringLiteral("上传文件夹"))
            accept = button;
    QVERIFY(accept && accept->isEnabled());
    // While the completions are open the window system hands every press to them.
    const QPoint global = accept->mapToGlobal(accept->rect().center());
    QMouseEvent press(QEvent::MouseButtonPress, completions->mapFromGlobal(global), global, Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(completions, &press);
    QVERIFY(!completions->isVisible());
    QTRY_VERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog.selectedFiles().value(0), QDir(folder.path()).filePath(QStringLiteral("photos")));
}

void ClientFileDialogTest::qtTextsInChineseUnderAnyLocale()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QVERIFY(QDir(folder.path()).mkpath(QStringLiteral("照片")));
    // Each file with its size as the column writes it: in units of 1024, as the client counts.
    const struct {
        const char *name;
        qint64 size;
        const char *shown;
    } files[] = {{"notes.txt", 999, "999 字节"},
                 {"年度报告.docx", 123456, "120.56 kB"},
                 {"holiday-video.mp4", 5 * 1024 * 1024 + 17, "5.00 MB"}};
    for (const auto &file : files) {
        QFile made(QDir(folder.path()).filePath(QString::fromUtf8(file.name)));
        QVERIFY(made.open(QIODevice::WriteOnly));
        QVERIFY(made.resize(file.size));
    }
    ClientFileDialog dialog(nullptr, QStringLiteral("上传文件"));
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setViewMode(QFileDialog::Detail);
    dialog.setDirectory(folder.path());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto *details = dialog.findChild<QTreeView *>(QStringLiteral("treeView"));
    QVERIFY(details);
    QTRY_COMPARE_WITH_TIMEOUT(details->model()->rowCount(details->rootIndex()), 4, 10000);
    QTest::qWait(200);
    QVERIFY(dialog.grab().save(shotPath(QStringLiteral("file-dialog-texts"))));

    QPushButton *accept = acceptButton(dialog);
    QVERIFY(accept);
    QCOMPARE(accept->text(), QStringLiteral("打开(&O)"));
    QStringList captions;
    for (int column = 0; column < details->header()->count(); ++column)
        captions << details->model()->headerData(column, Qt::Horizontal).toString();
    QCOMPARE(captions.value(0), QStringLiteral("名称"));
    for (const QString &caption : qAsConst(captions))
        QVERIFY2(!hasLatinLetter(caption), qPrintable(caption));
    for (QLabel *label : dialog.findChildren<QLabel *>())
        if (label->isVisible() && !label->text().isEmpty())
            QVERIFY2(!hasLatinLetter(withoutMnemonic(label->text())), qPrintable(label->text()));
    // Every size and date as the Chinese locale writes them: no "bytes", "KiB" or "Dec".
    for (int row = 0; row < 4; ++row) {
        const QModelIndex name = details->model()->index(row, 0, details->rootIndex());
        const QString size = name.siblingAtColumn(1).data().toString();
        const QString date = name.siblingAtColumn(3).data().toString();
        QVERIFY2(!date.isEmpty() && !hasLatinLetter(date), qPrintable(date));
        QVERIFY2(!size.contains(QStringLiteral("byte")) && !size.contains(QStringLiteral("iB")), qPrintable(size));
        // A folder shows no size.
        QString expected;
        for (const auto &file : files)
            if (name.data().toString() == QString::fromUtf8(file.name))
                expected = QString::fromUtf8(file.shown);
        QCOMPARE(size, expected);
    }
}

void ClientFileDialogTest::scrollBarsDark_data()
{
    QTest::addColumn<double>("scale");
    QTest::newRow("scale 1") << 1.0;
    QTest::newRow("scale 2") << 2.0;
}

// A folder of more files than the dialog shows: the lists scroll, in the dialog's dark colours.
void ClientFileDialogTest::scrollBarsDark()
{
    QFETCH(double, scale);
    g_config.dpiScale = scale;
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    for (int i = 0; i < 400; ++i) {
        QFile made(QDir(folder.path()).filePath(QStringLiteral("照片-%1.jpg").arg(i, 3, 10, QLatin1Char('0'))));
        QVERIFY(made.open(QIODevice::WriteOnly));
    }
    ClientFileDialog dialog(nullptr, QStringLiteral("上传文件"));
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setDirectory(folder.path());
    for (QFileDialog::ViewMode mode : {QFileDialog::List, QFileDialog::Detail}) {
        dialog.setViewMode(mode);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        auto *view = dialog.findChild<QAbstractItemView *>(mode == QFileDialog::List ? QStringLiteral("listView")
                                                                                     : QStringLiteral("treeView"));
        QVERIFY(view);
        QTRY_COMPARE_WITH_TIMEOUT(view->model()->rowCount(view->rootIndex()), 400, 10000);
        QScrollBar *bar = mode == QFileDialog::List ? view->horizontalScrollBar() : view->verticalScrollBar();
        QTRY_VERIFY(bar->isVisible());
        const QImage picture = bar->grab().toImage();
        const QColor groove = contrast::measure(picture).ground;
        QVERIFY2(qGray(groove.rgb()) < 100, qPrintable(groove.name()));
        // As wide as the dialog's scale asks.
        QTRY_COMPARE(mode == QFileDialog::List ? bar->height() : bar->width(), int(12 * scale));
    }
    QVERIFY(dialog.grab().save(shotPath(QStringLiteral("file-dialog-scrolling") + (scale > 1 ? QStringLiteral("@2x") : QString()))));
    dialog.reject();
}

void ClientFileDialogTest::missingFileWarningReadable_data()
{
    QTest::addColumn<double>("scale");
    QTest::newRow("scale 1") << 1.0;
    QTest::newRow("scale 2") << 2.0;
}

void ClientFileDialogTest::missingFileWarningReadable()
{
    QFETCH(double, scale);
    g_config.dpiScale = scale;
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = QDir(folder.path()).filePath(QStringLiteral("会议纪要.txt"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    ClientFileDialog dialog(nullptr, QStringLiteral("上传文件"));
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setDirectory(folder.path());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto *details = dialog.findChild<QAbstractItemView *>(QStringLiteral("listView"));
    QVERIFY(details);
    QTRY_COMPARE_WITH_TIMEOUT(details->model()->rowCount(details->rootIndex()), 1, 10000);
    const QModelIndex item = details->model()->index(0, 0, details->rootIndex());
    QTest::mouseClick(details->viewport(), Qt::LeftButton, Qt::NoModifier, details->visualRect(item).center());
    QTRY_VERIFY(acceptButton(dialog)->isEnabled());
    // The file goes while the dialog still lists it.
    QVERIFY(QFile::remove(path));

    QString text;
    contrast::InkOnGround seen;
    // The warning is modal over the dialog, itself modal: the first message box that shows.
    QTimer person;
    connect(&person, &QTimer::timeout, this, [&] {
        auto *warning = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!warning || !warning->isVisible() || !text.isEmpty())
            return;
        text = warning->text();
        QLabel *label = warning->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
        QVERIFY(label);
        const QImage picture = warning->grab().toImage();
        picture.save(shotPath(QStringLiteral("file-dialog-warning") + (scale > 1 ? QStringLiteral("@2x") : QString())));
        const qreal ratio = picture.devicePixelRatio();
        const QRect area(label->mapTo(warning, QPoint()) * ratio, label->size() * ratio);
        seen = contrast::measure(picture, area);
        warning->accept();
    });
    person.start(50);
    QTest::mouseClick(acceptButton(dialog), Qt::LeftButton);
    QTRY_VERIFY(!text.isEmpty());
    QVERIFY2(text.contains(QStringLiteral("文件未找到")), qPrintable(text));
    QVERIFY2(seen.ratio >= 4.5, qPrintable(QStringLiteral("%1 on %2: %3")
                                               .arg(seen.ink.name(), seen.ground.name())
                                               .arg(seen.ratio, 0, 'f', 2)));
    dialog.reject();
}

QTEST_MAIN(ClientFileDialogTest)

#include "tst_ClientFileDialog.moc"
