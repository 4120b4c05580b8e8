/*
 * Checks free helper functions for URL escaping, size texts, file kinds, text wrapping, fonts,
 * random values, MD5 and autostart entries against fixed expectations. Qt Test runs a slot ending
 * in _data first to fill a table, then calls the slot of the same name once per row, which fetches
 * the columns by name. The slots share no fields, so each one stands alone. The autostart slot
 * works on real files under XDG_CONFIG_HOME, which it reads but does not set, so the environment
 * must provide that folder before the run.
 */
#include "CommonUtils.h"
#include "XdgAutostart.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QTemporaryDir>
#include <QtTest>

// Every private slot runs as a test or feeds one; a helper such as testFont stays outside that
// section so that it is not run.
class CommonUtilsTest : public QObject
{
    Q_OBJECT
private:
    // Sized in pixels rather than points, so the widths measured by the wrapping and eliding tests
    // do not change with the screen's DPI.
    QFont testFont() const
    {
        QFont f(QStringLiteral("WenQuanYi Micro Hei"));
        f.setPixelSize(14);
        return f;
    }

private slots:
    void urlEscape_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("escaped");
        QTest::newRow("space amp") << QByteArray("a b&c") << "a%20b%26c";
        QTest::newRow("percent plus") << QByteArray("100%+") << "100%25%2B";
        // The characters that structure a path or query stay as they are, unlike '&', '%' and '+'
        // in the rows above.
        QTest::newRow("kept") << QByteArray("/a/b?x=1#f") << "/a/b?x=1#f";
        QTest::newRow("utf8") << QStringLiteral("照片").toUtf8() << "%E7%85%A7%E7%89%87";
        // The explicit length is needed: built from the literal alone, the array would end at the
        // zero byte and hold just "a".
        QTest::newRow("nul") << QByteArray("a\0b", 3) << "a%00b";
        // This byte is not valid UTF-8. Escaping has to work on the raw bytes, as a detour through
        // QString would replace it and give %EF%BF%BD.
        QTest::newRow("high byte") << QByteArray("\xff") << "%FF";
        QTest::newRow("empty") << QByteArray() << "";
    }
    void urlEscape()
    {
        QFETCH(QByteArray, input);
        QFETCH(QString, escaped);
        QCOMPARE(UrlEscape(input), escaped);
    }

    void formatSize_data()
    {
        QTest::addColumn<quint64>("bytes");
        QTest::addColumn<int>("precision");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << quint64(0) << 1 << "0B";
        QTest::newRow("1023") << quint64(1023) << 1 << "1023B";
        QTest::newRow("1536") << quint64(1536) << 1 << "1.5KB";
        QTest::newRow("1KiB") << quint64(1024) << 0 << "1KB";
        // The unit is chosen before rounding: 1048575 is below 1 MiB, so it stays in KB, and
        // 1023.999 with no decimals becomes 1024.
        QTest::newRow("MiB-1") << quint64(1048575) << 0 << "1024KB";
        QTest::newRow("1GiB") << (quint64(1) << 30) << 2 << "1.00GB";
        QTest::newRow("2.5MiB") << quint64(2621440) << 2 << "2.50MB";
        // The cast comes before the shift because shifting a plain int by 40 would overflow.
        QTest::newRow("1TiB") << (quint64(1) << 40) << 1 << "1.0TB";
        QTest::newRow("1024TiB") << (quint64(1) << 50) << 0 << "1024TB";
        // TB is the largest unit, so the number just grows: 3 * 2^52 / 2^40 = 3 * 4096 = 12288.
        QTest::newRow("huge") << (quint64(3) << 52) << 0 << "12288TB";
    }
    void formatSize()
    {
        QFETCH(quint64, bytes);
        QFETCH(int, precision);
        QFETCH(QString, text);
        QCOMPARE(FormatSize(bytes, precision), text);
    }

    void fileKinds_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("picture");
        QTest::addColumn<bool>("audio");
        QTest::addColumn<bool>("video");
        QTest::newRow("JPG") << "a/b/PHOTO.JPG" << true << false << false;
        QTest::newRow("heic") << "x.heic" << true << false << false;
        QTest::newRow("tiff") << "x.TiFf" << true << false << false;
        QTest::newRow("flac") << "song.FLAC" << false << true << false;
        QTest::newRow("pcm") << "raw.pcm" << false << true << false;
        QTest::newRow("TIVO") << "show.TIVO" << false << false << true;
        QTest::newRow("tivo") << "show.tivo" << false << false << true;
        QTest::newRow("ts") << "clip.ts" << false << false << true;
        QTest::newRow("m2ts") << "clip.m2ts" << false << false << true;
        // A bare "mp4" is a name without a suffix and belongs to no kind.
        QTest::newRow("no dot") << "mp4" << false << false << false;
        QTest::newRow("doc") << "notes.txt" << false << false << false;
        // Just the last suffix counts, so ".mp4" in the middle of a name does not make a video.
        QTest::newRow("suffix inside") << "a.mp4.txt" << false << false << false;
        QTest::newRow("empty") << "" << false << false << false;
    }
    void fileKinds()
    {
        QFETCH(QString, name);
        QFETCH(bool, picture);
        QFETCH(bool, audio);
        QFETCH(bool, video);
        QCOMPARE(IsPictureFile(name), picture);
        QCOMPARE(IsAudioFile(name), audio);
        QCOMPARE(IsVideoFile(name), video);
    }

    void wrapFitsUnchanged()
    {
        int lines = 0;
        const QString text = QStringLiteral("one two three");
        QCOMPARE(WrapText(text, testFont(), 1000, lines, 3), text);
        QCOMPARE(lines, 1);
        // White space at both ends is dropped, so the result equals the bare text.
        QCOMPARE(WrapText(QStringLiteral("  one two three \n"), testFont(), 1000, lines, 3), text);
    }

    void wrapKeepsLinesWithinWidth()
    {
        const QFont font = testFont();
        const QFontMetrics fm(font);
        const QString text = QStringLiteral("the quick brown fox jumps over the lazy dog 网络连接失败请稍后再试一次 again and again");
        const int width = 120;
        int lines = 0;
        const QString wrapped = WrapText(text, font, width, lines, 100);
        const QStringList parts = wrapped.split(QStringLiteral("<br/>"));
        // Breaks stand between lines, so n breaks give n + 1 parts, which must match the count
        // WrapText reports through its reference argument.
        QCOMPARE(parts.size(), lines);
        // Guards the test itself: if the text fitted on one or two lines, the width checks below
        // would prove little.
        QVERIFY(lines > 2);
        // A part with three spaces may therefore measure up to 120 pixels plus three space widths,
        // plus 2 pixels of tolerance.
        for (const QString &part : parts)
            // Words are fitted without the width of the space before them, as the message boxes expect.
            QVERIFY2(fm.horizontalAdvance(part.trimmed())
                         <= width + part.count(QLatin1Char(' ')) * fm.horizontalAdvance(QLatin1Char(' ')) + 2,
                     qPrintable(part));
        // Nothing is lost: removing the breaks gives the words back in order.
        QString joined = parts.join(QLatin1Char(' ')).simplified();
        // Spaces are removed on both sides because a break can fall inside the Chinese run, where
        // the join adds a space the text never had. The text is copied first, as remove() edits in
        // place.
        QCOMPARE(joined.remove(QLatin1Char(' ')), QString(text).remove(QLatin1Char(' ')));
    }

    void wrapStopsAtMaximumWithElision()
    {
        int lines = 0;
        // Forty letters without a space exceed the width, so the word itself has to be split
        // before the tail words are reached.
        const QString text = QString(40, QLatin1Char('w')) + QStringLiteral(" tail words here and more");
        const QString wrapped = WrapText(text, testFont(), 100, lines, 2);
        QCOMPARE(lines, 2);
        QCOMPARE(wrapped.count(QStringLiteral("<br/>")), 1);
        // U+2026 is the ellipsis, which marks the text cut off at the second line.
        QVERIFY2(wrapped.endsWith(QChar(0x2026)), qPrintable(wrapped));
    }

    // A maximum of one does not limit anything: the text wraps on past two lines without an
    // ellipsis. A caller that wants a single shortened line needs ElideText instead.
    void wrapMaximumOfOneNeverStops()
    {
        int lines = 0;
        const QString wrapped = WrapText(QString(60, QLatin1Char('w')), testFont(), 100, lines, 1);
        QVERIFY(lines > 2);
        QVERIFY(!wrapped.contains(QChar(0x2026)));
    }

    void wrapKeepsDoubleSpaces()
    {
        int lines = 0;
        QCOMPARE(WrapText(QStringLiteral("a  b"), testFont(), 1000, lines, 3), QStringLiteral("a  b"));
    }

    void elideText()
    {
        const QFont font = testFont();
        QCOMPARE(ElideText(QStringLiteral("short"), 500, font, Qt::ElideRight), QStringLiteral("short"));
        const QString longText = QStringLiteral("这是一个很长很长的设备名称需要被省略显示");
        const QString right = ElideText(longText, 80, font, Qt::ElideRight);
        QVERIFY(right.endsWith(QChar(0x2026)));
        // The ellipsis counts towards the width, so the whole result has to fit in 80 pixels.
        QVERIFY(QFontMetrics(font).horizontalAdvance(right) <= 80);
        const QString middle = ElideText(longText, 80, font, Qt::ElideMiddle);
        QVERIFY(middle.startsWith(longText.left(1)));
        QVERIFY(middle.endsWith(longText.right(1)));
    }

    // Sizes follow steps, not the plain scale: 1.0 gives 14 but 2.0 gives 22, not 28. From 0.75 to
    // 2.5 each quarter adds two pixels. Scales outside the table are held at its ends, so 4 gives
    // 26 and 0 gives 9.
    void dpiFont_data()
    {
        QTest::addColumn<double>("scale");
        QTest::addColumn<int>("pixels");
        QTest::newRow("0.5") << 0.5 << 9;
        QTest::newRow("0.6") << 0.6 << 11;
        QTest::newRow("0.75") << 0.75 << 12;
        QTest::newRow("1.0") << 1.0 << 14;
        QTest::newRow("1.25") << 1.25 << 16;
        QTest::newRow("1.5") << 1.5 << 18;
        QTest::newRow("1.75") << 1.75 << 20;
        QTest::newRow("2.0") << 2.0 << 22;
        QTest::newRow("2.25") << 2.25 << 24;
        QTest::newRow("2.5") << 2.5 << 26;
        QTest::newRow("4") << 4.0 << 26;
        QTest::newRow("0") << 0.0 << 9;
    }
    void dpiFont()
    {
        QFETCH(double, scale);
        QFETCH(int, pixels);
        const QFont font = GetDpiFont(scale, 57, QStringLiteral("微软雅黑"));
        QCOMPARE(font.pixelSize(), pixels);
        QCOMPARE(font.weight(), 57);
        QCOMPARE(font.family(), QStringLiteral("微软雅黑"));
    }

    void randomDigitsAreUniform()
    {
        QHash<QChar, int> counts;
        for (int i = 0; i < 10000; ++i) {
            const QString draw = RandomDigits(6);
            QCOMPARE(draw.size(), 6);
            for (const QChar c : draw) {
                QVERIFY(c.isDigit());
                ++counts[c];
            }
        }
        // A digit that was never drawn has no entry, so the loop below could not notice it; this
        // count does.
        QCOMPARE(counts.size(), 10);
        // 10000 draws of 6 make 60000 digits, about 6000 of each. The bounds allow 10 percent,
        // some eight standard deviations, so an even generator practically never fails here.
        for (auto it = counts.cbegin(); it != counts.cend(); ++it)
            QVERIFY2(it.value() > 5400 && it.value() < 6600, qPrintable(QString(it.key())));
    }

    void randomStringAndInt()
    {
        QSet<QChar> seen;
        for (int i = 0; i < 400; ++i) {
            for (const QChar c : RandomString(16)) {
                // isLetterOrNumber accepts letters of any script; the limit of 128 narrows it to
                // ASCII.
                QVERIFY(c.isLetterOrNumber() && c.unicode() < 128);
                seen.insert(c);
            }
        }
        // 26 capitals, 26 small letters and 10 digits. With 6400 characters drawn, each is
        // expected about 103 times, so a missing one means it cannot be drawn.
        QCOMPARE(seen.size(), 62);
        QVERIFY(RandomString(0).isEmpty());
        QSet<int> values;
        for (int i = 0; i < 500; ++i) {
            const int v = RandomInt(8, 16);
            // The upper bound is excluded: 8 to 16 gives the eight values 8 to 15.
            QVERIFY(v >= 8 && v <= 15);
            values.insert(v);
        }
        QCOMPARE(values.size(), 8);
        // With a lower bound of zero or below the expected answer is a fixed 8, not a draw from
        // the range.
        QCOMPARE(RandomInt(0, 16), 8);
        QCOMPARE(RandomInt(-3, 16), 8);
    }

    void md5Hex()
    {
        QTemporaryDir dir;
        // The file is closed and flushed when f goes out of scope on return, so its content is on
        // disk before Md5Hex opens it by name.
        auto fileWith = [&](const QString &name, const QByteArray &content) {
            QFile f(dir.filePath(name));
            f.open(QIODevice::WriteOnly);
            f.write(content);
            return f.fileName();
        };
        QCOMPARE(Md5Hex(fileWith(QStringLiteral("abc"), "abc")), QStringLiteral("900150983cd24fb0d6963f7d28e17f72"));
        QCOMPARE(Md5Hex(fileWith(QStringLiteral("empty"), QByteArray())), QStringLiteral("d41d8cd98f00b204e9800998ecf8427e"));
        // Much longer than MD5's 64-byte block, so the digest has to be carried correctly across
        // many blocks.
        const QByteArray big(5000, 'z');
        QCOMPARE(Md5Hex(fileWith(QStringLiteral("big"), big)),
                 QString::fromLatin1(QCryptographicHash::hash(big, QCryptographicHash::Md5).toHex()));
        // A missing file gives an empty string while an empty file gives a real digest, so a
        // caller can tell the two apart.
        QCOMPARE(Md5Hex(dir.filePath(QStringLiteral("missing"))), QString());
    }

    void usbDriveOnOrdinaryPaths()
    {
        // Holds as long as the machine's temporary folder is not itself on a USB drive.
        QVERIFY(!IsUsbDrive(QDir::tempPath()));
        QVERIFY(!IsUsbDrive(QStringLiteral("/definitely/not/here")));
        QVERIFY(!IsUsbDrive(QString()));
    }

    void autoStartWritesOnceAndRemoves()
    {
        const QString entry = XdgAutostart::entryPath(QStringLiteral("Tessaro(客户端).desktop"));
        QVERIFY(entry.startsWith(QString::fromUtf8(qgetenv("XDG_CONFIG_HOME"))));
        QVERIFY(EnableAutoStart());
        QFile f(entry);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(f.readAll());
        // Closed each time because an open QFile cannot be opened again in another mode.
        f.close();
        QVERIFY(text.startsWith(QLatin1String("[Desktop Entry]\n")));
        QVERIFY2(text.contains(QLatin1String("/TessaroApp hide\n")), qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("Comment=Tessaro开机启动\n")));

        // Present already: left exactly as it is.
        QVERIFY(f.open(QIODevice::Append));
        f.write("# marker\n");
        f.close();
        QVERIFY(EnableAutoStart());
        QVERIFY(f.open(QIODevice::ReadOnly));
        // A rewritten entry would have lost the marker, so its presence shows that the second call
        // left the file alone.
        QVERIFY(f.readAll().endsWith("# marker\n"));
        f.close();

        QFile old(XdgAutostart::entryPath(QStringLiteral("TessaroApp.desktop")));
        // An empty file is enough, since removal goes by the name and not by the content.
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.close();
        // False comes back both here, where two files are removed, and below, where none are left.
        // The result therefore says nothing about removal; the missing files do.
        QCOMPARE(DisableAutoStart(), false);
        QVERIFY(!QFile::exists(entry));
        QVERIFY(!old.exists());
        QCOMPARE(DisableAutoStart(), false);
    }

    void execQuoting_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QString>("quoted");
        QTest::newRow("plain") << "/opt/tessaro/TessaroApp" << "/opt/tessaro/TessaroApp";
        QTest::newRow("space") << "/opt/my apps/TessaroApp" << "\"/opt/my apps/TessaroApp\"";
        // Quotes alone are not enough for '$', '"' and a backtick; each also gets a backslash
        // inside them.
        QTest::newRow("dollar") << "/x/$HOME/a" << "\"/x/\\$HOME/a\"";
        QTest::newRow("quote") << "/x/a\"b" << "\"/x/a\\\"b\"";
        QTest::newRow("backtick") << "/x/`id`" << "\"/x/\\`id\\`\"";
        // '%' starts a field code in an Exec line, so it is doubled; by itself it does not call
        // for quotes.
        QTest::newRow("percent") << "/x/100%" << "/x/100%%";
        QTest::newRow("semicolon") << "/x;rm" << "\"/x;rm\"";
        // Without the quotes an empty argument would vanish from the command line.
        QTest::newRow("empty") << "" << "\"\"";
    }
    void execQuoting()
    {
        QFETCH(QString, argument);
        QFETCH(QString, quoted);
        QCOMPARE(XdgAutostart::quoteExecArgument(argument), quoted);
    }
};

// Creates the application object that font measuring needs before the slots run. The moc include
// follows because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(CommonUtilsTest)
#include "CommonUtilsTest.moc"
