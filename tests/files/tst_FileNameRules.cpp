// The checks and paths of the file actions, as tables.
#include "FileNameRules.h"
#include "PlainText.h"

#include <QRegularExpressionValidator>
#include <QtTest>

// Checks the string rules behind rename, new folder, safebox and download actions, by calling
// FileNameRules functions and comparing plain values. A slot ending in _data fills a table, and Qt
// Test then runs the slot of the same name once per row, where QFETCH reads the columns by name.
// pathRoom has no table and compares directly. The tests share no state, so rows and slots can be
// added or reordered freely. The rename editor test also maps its result back through PlainText,
// because what is shown and what is stored differ in length.
class FileNameRulesTest : public QObject
{
    Q_OBJECT

private slots:
    void renameRule_data();
    void renameRule();
    void newFolderPath_data();
    void newFolderPath();
    void leadingSpaces_data();
    void leadingSpaces();
    void pathRoom();
    void fitEditorText_data();
    void fitEditorText();
    void folderNameValidator_data();
    void folderNameValidator();
    void safeboxClientFolder_data();
    void safeboxClientFolder();
    void downloadTarget_data();
    void downloadTarget();
    void hostileNamesStayInside_data();
    void hostileNamesStayInside();
};

void FileNameRulesTest::renameRule_data()
{
    // The values of a row are streamed in the order of these columns, and each type must match its
    // QFETCH. A string literal is stored as a QString, so it fits a QString column.
    QTest::addColumn<QString>("oldName");
    QTest::addColumn<QString>("newName");
    QTest::addColumn<bool>("isDir");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<bool>("asks");
    // The suffix is compared without regard to case, so txt to TXT raises no question while txt to
    // doc does.
    QTest::newRow("case of the suffix") << "a.txt" << "a.TXT" << false << false << false;
    QTest::newRow("other suffix") << "a.txt" << "a.doc" << false << false << true;
    QTest::newRow("suffix dropped") << "a.txt" << "a" << false << false << true;
    QTest::newRow("same suffix") << "a.txt" << "b.txt" << false << false << false;
    // A dot in a folder name does not start a suffix, so old to new is no change of type.
    QTest::newRow("folder") << "dir.old" << "dir.new" << true << false << false;
    // A dot at the very start does not count as a suffix either: the old name has none to lose.
    QTest::newRow("leading dot only") << ".hidden" << "shown.txt" << false << false << false;
    QTest::newRow("no suffix before") << "readme" << "readme.md" << false << false << false;
    // In the refused rows the last value is a filler, since renameRule compares the suffix
    // question just for names that pass.
    QTest::newRow("slash") << "a.txt" << "b/c.txt" << false << true << false;
    QTest::newRow("backslash") << "a.txt" << "b\\c.txt" << false << true << false;
    QTest::newRow("dot") << "a" << "." << true << true << false;
    QTest::newRow("dot dot") << "a" << ".." << true << true << false;
    QTest::newRow("colon") << "a.txt" << "a:b.txt" << false << true << false;
    QTest::newRow("star") << "a.txt" << "a*.txt" << false << true << false;
    QTest::newRow("bar") << "a.txt" << "a|.txt" << false << true << false;
    QTest::newRow("three dots is a name") << "a" << "..." << true << false << false;
}

void FileNameRulesTest::renameRule()
{
    QFETCH(QString, oldName);
    QFETCH(QString, newName);
    QFETCH(bool, isDir);
    QFETCH(bool, refused);
    QFETCH(bool, asks);
    QCOMPARE(FileNameRules::isRefusedName(newName), refused);
    if (!refused)
        QCOMPARE(FileNameRules::asksSuffixQuestion(oldName, newName, isDir), asks);
}

void FileNameRulesTest::newFolderPath_data()
{
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("path");
    // The current folder may come with backslashes or with a trailing slash; the result has
    // forward slashes and exactly one before the new name. A trailing space in the name is kept.
    QTest::newRow("backslash form") << "backup\\abc" << "x" << "backup/abc/x";
    QTest::newRow("trailing slash") << "share/" << "new" << "share/new";
    QTest::newRow("no slash") << "share/a" << "b " << "share/a/b ";
}

void FileNameRulesTest::newFolderPath()
{
    QFETCH(QString, current);
    QFETCH(QString, name);
    QFETCH(QString, path);
    QCOMPARE(FileNameRules::newFolderPath(current, name), path);
}

void FileNameRulesTest::leadingSpaces_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("name");
    QTest::newRow("only spaces") << "   " << "";
    // Spaces are dropped at the front alone: two go before abc, and the one after it stays.
    QTest::newRow("both sides") << "  abc " << "abc ";
    QTest::newRow("none") << "abc" << "abc";
}

void FileNameRulesTest::leadingSpaces()
{
    QFETCH(QString, typed);
    QFETCH(QString, name);
    QCOMPARE(FileNameRules::dropLeadingSpaces(typed), name);
}

void FileNameRulesTest::pathRoom()
{
    // The limit is 250 characters in all, so 249 used leave 1, 250 leave 0 and 245 leave 5.
    QCOMPARE(FileNameRules::pathRoom(QString(249, QLatin1Char('a'))), 1);
    QCOMPARE(FileNameRules::pathRoom(QString(250, QLatin1Char('a'))), 0);
    QCOMPARE(FileNameRules::pathRoom(QString(245, QLatin1Char('a'))), 5);
}

// A rename editor shows the name with its controls and breaks as marks; the room counts the
// name's characters, so a name that fits is never cut for its marks.
void FileNameRulesTest::fitEditorText_data()
{
    // The columns use two measures: room counts characters of the stored name, while cursor and
    // cursorAfter are positions in the shown text, where one control character takes five places.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("room");
    QTest::addColumn<int>("cursor");
    QTest::addColumn<QString>("fitted");
    QTest::addColumn<int>("cursorAfter");
    const QString rlo = QStringLiteral("invoice\u202Egnp.exe");  // 15 characters, 19 shown
    const QString shown = QStringLiteral("invoice‹RLO›gnp.exe");
    QTest::newRow("fits with its mark") << rlo << shown << 15 << 19 << shown << 19;
    QTest::newRow("one over: before the cursor") << rlo << shown << 14 << 19 << QStringLiteral("invoice‹RLO›gnp.ex") << 18;
    // Two characters too many are taken from just before the cursor: at 7, after invoice, the c
    // and e go and the cursor moves to 5.
    QTest::newRow("cursor mid-text") << rlo << shown << 13 << 7 << QStringLiteral("invoi‹RLO›gnp.exe") << 5;
    // A cut into the mark leaves its letters as text, which are then cut too.
    QTest::newRow("cut into a mark") << rlo << shown << 13 << 11 << QStringLiteral("invoi›gnp.exe") << 5;
    // With nothing before the cursor the cut falls on the end, so the last x and e go and the
    // cursor stays at 0.
    QTest::newRow("cursor at the start: the end goes") << rlo << shown << 13 << 0 << QStringLiteral("invoice‹RLO›gnp.e") << 0;
    QTest::newRow("plain name") << QStringLiteral("abcdef") << QStringLiteral("abcdefgh") << 6 << 8 << QStringLiteral("abcdef") << 6;
    QTest::newRow("no room") << rlo << shown << 0 << 19 << QString() << 0;
}

void FileNameRulesTest::fitEditorText()
{
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(int, room);
    QFETCH(int, cursor);
    QFETCH(QString, fitted);
    QFETCH(int, cursorAfter);
    // The cursor goes in and comes back through this variable, so it starts as a copy of the row's
    // value.
    int at = cursor;
    QCOMPARE(FileNameRules::fitEditorText(name, text, room, &at), fitted);
    QCOMPARE(at, cursorAfter);
    // Measures the result as a stored name: the first row shows 19 characters yet maps back to 15,
    // which fills its room of 15.
    QVERIFY(PlainText::fromShown(name, fitted).size() <= room);
}

void FileNameRulesTest::folderNameValidator_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("acceptable");
    QTest::newRow("plain") << "新建文件夹 1" << true;
    // Each forbidden character gets its own row, named after itself and placed between two
    // letters, as in a*b.
    for (const char *c : {"\\", "/", ":", "*", "?", "\"", "<", ">", "|"})
        QTest::newRow(c) << QStringLiteral("a%1b").arg(QLatin1String(c)) << false;
}

void FileNameRulesTest::folderNameValidator()
{
    QFETCH(QString, text);
    QFETCH(bool, acceptable);
    QRegularExpressionValidator validator(FileNameRules::folderNamePattern());
    int pos = 0;
    // A validator can also answer Intermediate for text that may still become valid; here that
    // counts as not acceptable, like Invalid.
    QCOMPARE(validator.validate(text, pos) == QValidator::Acceptable, acceptable);
}

void FileNameRulesTest::safeboxClientFolder_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("gate");
    // The rule holds for exactly one folder below safebox/, with or without the closing slash; the
    // root itself and deeper folders fail it.
    QTest::newRow("client folder") << "safebox/abc/" << true;
    QTest::newRow("client folder without slash") << "safebox/abc" << true;
    QTest::newRow("root") << "safebox/" << false;
    QTest::newRow("deeper") << "safebox/abc/def/" << false;
    QTest::newRow("backup") << "backup/abc/" << false;
}

void FileNameRulesTest::safeboxClientFolder()
{
    QFETCH(QString, path);
    QFETCH(bool, gate);
    QCOMPARE(FileNameRules::isSafeboxClientFolder(path), gate);
}

void FileNameRulesTest::downloadTarget_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("target");
    QTest::newRow("folder") << "/dl" << "a.txt" << "/dl/a.txt";
    QTest::newRow("folder with slash") << "/dl/" << "a.txt" << "/dl/a.txt";
    QTest::newRow("root") << "/" << "a.txt" << "/a.txt";
}

void FileNameRulesTest::downloadTarget()
{
    QFETCH(QString, folder);
    QFETCH(QString, name);
    QFETCH(QString, target);
    QCOMPARE(FileNameRules::downloadTarget(folder, name), target);
}

void FileNameRulesTest::hostileNamesStayInside_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("parent") << "..";
    QTest::newRow("dot") << ".";
    QTest::newRow("climb") << "../../etc/passwd";
    QTest::newRow("slash") << "a/b.txt";
    QTest::newRow("backslash") << "a\\..\\b";
    // Joined from parts, because a plain C string would end at the zero character.
    QTest::newRow("nul") << QStringLiteral("a") + QChar(0) + QStringLiteral("b");
}

void FileNameRulesTest::hostileNamesStayInside()
{
    QFETCH(QString, name);
    const QString target = FileNameRules::downloadTarget(QStringLiteral("/tmp/dl"), name);
    QVERIFY2(target.startsWith(QLatin1String("/tmp/dl/")), qPrintable(target));
    // Skips the 8 characters of /tmp/dl/. The prefix check alone would let /tmp/dl/../x pass, so
    // the rest must also be one non-empty component that is neither dot name.
    const QString component = target.mid(8);
    QVERIFY(!component.isEmpty());
    QVERIFY(!component.contains(QLatin1Char('/')));
    QVERIFY(!component.contains(QChar(0)));
    QVERIFY(component != QLatin1String(".") && component != QLatin1String(".."));
}

// Runs without an application object, which suffices because the checks use no widgets and no
// event loop.
QTEST_APPLESS_MAIN(FileNameRulesTest)
#include "tst_FileNameRules.moc"
