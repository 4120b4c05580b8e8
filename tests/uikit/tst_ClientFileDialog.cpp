// The client's file dialog while the path completions under its name field are open: a press
// outside them closes them, and the click goes on to what it was meant for instead of being lost.
#include "ClientFileDialog.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QDir>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

class ClientFileDialogTest : public QObject
{
    Q_OBJECT

private slots:
    void clickOnAcceptWhileCompletionsAreOpen();
};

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
    // The folder's listing comes from a thread; typing again asks the completer once it is there.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            name->clear();
            QTest::keyClicks(name, QStringLiteral("photos"));
            return completions->isVisible();
        }(),
        10000);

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

QTEST_MAIN(ClientFileDialogTest)

#include "tst_ClientFileDialog.moc"
