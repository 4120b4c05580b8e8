// What a copy or cut of box files puts on the clipboard, byte for byte, through the main
// window's setClipboardFiles helper and the real (offscreen) system clipboard.
#include "ClipboardFiles.h"

#include <QApplication>
#include <QClipboard>
#include <QDataStream>
#include <QMimeData>
#include <QtTest>

using QuorixPC::FileInfo;
using QuorixPC::FileInfoList;

namespace {

// Builds a box entry whose name is the last path segment, "a b.txt" for "backup/a b.txt". The
// fixed time lets the serialized value be compared exactly.
FileInfo file(const QString &path, double size, bool dir = false)
{
    FileInfo f;
    f.path = path;
    f.name = path.section('/', -1);
    f.size = size;
    f.displayTime = 1700000000;
    f.dir = dir;
    return f;
}

// mimeData() returns null for an empty list, and the clipboard is then left alone. Otherwise
// setMimeData() takes ownership of the object, so it must not be deleted here.
void put(const FileInfoList &files, bool cut)
{
    if (QMimeData *data = ClipboardFiles::mimeData(files, cut, "127.0.0.1", "9989", "TOKEN-1"))
        QApplication::clipboard()->setMimeData(data);
}

} // namespace

class ClipboardFilesTest : public QObject
{
    Q_OBJECT

private slots:
    void oneFileLink_data();
    void oneFileLink();
    void twoFilesNoText();
    void dropEffect_data();
    void dropEffect();
    void folderFlagAndUtf8Paths();
    void emptyListLeavesTheClipboard();
};

void ClipboardFilesTest::oneFileLink_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("link");
    QTest::newRow("blank") << "backup/a b.txt" << "http://127.0.0.1:9989/backup/a%20b.txt?s=TOKEN-1";
    // Unescaped, # would start the fragment and ? the query, cutting the path short. They become
    // %23 and %3F, while the slashes between folders stay.
    QTest::newRow("hash and question mark")
        << "share/a#1?.txt" << "http://127.0.0.1:9989/share/a%231%3F.txt?s=TOKEN-1";
    QTest::newRow("chinese and plus") << "share/照+片.jpg"
                                      << "http://127.0.0.1:9989/share/%E7%85%A7%2B%E7%89%87.jpg?s=TOKEN-1";
}

void ClipboardFilesTest::oneFileLink()
{
    QFETCH(QString, path);
    QFETCH(QString, link);
    put({file(path, 10)}, false);
    const QMimeData *data = QApplication::clipboard()->mimeData();
    QVERIFY(data);
    QCOMPARE(data->text(), link);
    // The link carries the token: clipboard managers are told not to keep it.
    QCOMPARE(data->data("x-kde-passwordManagerHint"), QByteArray("secret"));
    // The URL list holds the box path itself as a file URL, without host or token.
    QCOMPARE(data->urls(), QList<QUrl>{QUrl::fromLocalFile(path)});
}

void ClipboardFilesTest::twoFilesNoText()
{
    put({file("share/a.txt", 1), file("share/b.txt", 2)}, false);
    const QMimeData *data = QApplication::clipboard()->mimeData();
    // Asks for the format instead of calling text(), which can fall back to the URL list when no
    // plain text is set.
    QVERIFY(!data->hasFormat("text/plain"));
    QVERIFY(!data->hasFormat("x-kde-passwordManagerHint"));
    // The list opens with its entry count as a big-endian 32-bit number, QDataStream's default
    // byte order.
    QCOMPARE(data->data("Quillon FileInfos").left(4), QByteArray::fromHex("00000002"));
    QCOMPARE(data->urls().size(), 2);
}

void ClipboardFilesTest::dropEffect_data()
{
    QTest::addColumn<bool>("cut");
    QTest::addColumn<QByteArray>("bytes");
    // The effect is a little-endian 32-bit number, as Windows defines it: 1 is copy, 2 is move.
    QTest::newRow("copy") << false << QByteArray::fromHex("01000000");
    QTest::newRow("cut") << true << QByteArray::fromHex("02000000");
}

void ClipboardFilesTest::dropEffect()
{
    QFETCH(bool, cut);
    QFETCH(QByteArray, bytes);
    put({file("share/a.txt", 1)}, cut);
    QCOMPARE(QApplication::clipboard()->mimeData()->data("Preferred DropEffect"), bytes);
}

void ClipboardFilesTest::folderFlagAndUtf8Paths()
{
    // Reads the fields back in the order they were written; a different order or width would shift
    // all that follow. The path is a length-prefixed UTF-8 byte array, and atEnd() proves that
    // nothing comes after the folder flag.
    const QByteArray list = ClipboardFiles::serialize({file("share/照片", 4096, true)});
    QDataStream in(list);
    quint32 count = 0;
    QByteArray path;
    double size = 0, time = 0;
    bool dir = false;
    in >> count >> path >> size >> time >> dir;
    QCOMPARE(count, 1u);
    QCOMPARE(path, QString("share/照片").toUtf8());
    QCOMPARE(size, 4096.0);
    QCOMPARE(time, 1700000000.0);
    QCOMPARE(dir, true);
    QVERIFY(in.atEnd());
    // Folder flag as the last byte, 1.
    QCOMPARE(list.right(1), QByteArray::fromHex("01"));
}

void ClipboardFilesTest::emptyListLeavesTheClipboard()
{
    // Known text goes in first, so an overwrite or a clearing would show.
    QApplication::clipboard()->setText("kept");
    put({}, true);
    QCOMPARE(QApplication::clipboard()->text(), QString("kept"));
    QVERIFY(!ClipboardFiles::mimeData({}, false, "h", "1", "t"));
}

// The clipboard needs a GUI application object, so the guiless main would not do.
QTEST_MAIN(ClipboardFilesTest)
#include "tst_clipboard_files.moc"
