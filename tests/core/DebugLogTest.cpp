#include "DebugLog.h"
#include "DebugLogFile.h"
#include "LogClock.h"
#include "LogRedactor.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <csignal>
#include <memory>
#include <optional>
#include <cstring>


// Fixtures are written with single quotes for readability.
static QByteArray J(const char *text)
{
    return QByteArray(text).replace('\'', '"');
}

namespace {

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void makeFile(const QString &path, qint64 size)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QVERIFY(f.resize(size));
}

// Past the interval after which the log looks at its file again (removed? grown by others?).
void waitForTheNextLook()
{
    QThread::msleep(unsigned(DebugLogFile::kRecheckMs + 30));
}

const QString kStamp = QStringLiteral("\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{3}");

// What the masks must do, written as the patterns they stand for; the scanners must agree with
// them on every input.
QString redactByPatterns(const QString &message)
{
    static const QString names = QStringLiteral(
        "(?:[A-Za-z_]*token|[A-Za-z_]*session|[A-Za-z_]*key|[A-Za-z_]*code|s|st|ticket|password|passwd|pwd|pin|sign)");
    static const QRegularExpression query(QStringLiteral("(^|[?&;,\\s])(") + names + QStringLiteral(")=([^&\\s\"'<>]*)"),
                                   QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression json(
        QStringLiteral("(\\\\?\"") + names
            + QStringLiteral("\\\\?\"\\s*:\\s*)(\\\\?\")((?:[^\"\\\\]|\\\\[^\"])*)(\\\\?\")"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression bearer(QStringLiteral("(bearer\\s+)[^\\s\"']+"), QRegularExpression::CaseInsensitiveOption);
    QString out = message;
    out.replace(query, QStringLiteral("\\1\\2=***"));
    out.replace(json, QStringLiteral("\\1\\2***\\4"));
    out.replace(bearer, QStringLiteral("\\1***"));
    return out;
}

// Pieces that make and break every part of the patterns: names (with the two letters that fold
// to ASCII), separators, quotes and escapes, white space of every kind.
QStringList patternPieces()
{
    return {"session", "SESSION", "token", "refresh_token", "Key", "code", "s", "st", "S", "ticket",
            "password", "passwd", "pwd", "pin", "sign", "signs", "x", "ab", "_", "tok", "en",
            QString(QChar(0x212a)) + "ey", QString(QChar(0x017f)), "=", "==", "&", "?", ";", ",",
            " ", "\t", "\n", "\r", "\v", "\f", QString(QChar(0x00a0)), QString(QChar(0x3000)), "\"",
            "\\", "\\\"", "'", "<", ">", ":", " : ", "{", "}", "bearer", "Bearer ", "BEARER\t",
            "你好", "1", "-40001", "a.b", "/"};
}

// The pattern pieces as UTF-8, with what only bytes can hold: sequences that are no UTF-8
// (a lone lead or continuation byte, overlong and cut forms, a surrogate, a value beyond
// U+10FFFF), byte-order marks and other non-characters, and zero bytes.
QList<QByteArray> bytePieces()
{
    QList<QByteArray> pieces;
    for (const QString &piece : patternPieces())
        pieces << piece.toUtf8();
    pieces << QByteArray("\xef\xbb\xbf") << QByteArray("\xef\xbf\xbe") << QByteArray("\xf4\x8f\xbf\xbf")
           << QByteArray("\xf0\x9f\x98\x80") << QByteArray("\xc3\xa9") << QByteArray("\xff") << QByteArray("\x80")
           << QByteArray("\xc2") << QByteArray("\xe4\xbd") << QByteArray("\xc0\x80") << QByteArray("\xe0\x80\xaf")
           << QByteArray("\xed\xa0\x80") << QByteArray("\xf4\x90\x80\x80") << QByteArray("\xf8\x88\x80\x80\x80")
           << QByteArray("\0", 1) << QByteArray("a.txt\",\"size\":12,\"type\":\"file\",\"path\":\"share/x\"");
    return pieces;
}

// What the log makes of bytes read as text: their own bytes again, or not.
bool loggedUnchanged(const QByteArray &bytes)
{
    const QString text = QString::fromUtf8(bytes.constData(), bytes.size());
    return text.toUtf8() == bytes && RedactSecrets(text) == text;
}

}  // namespace

class DebugLogTest : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir *dir = nullptr;
    QString logPath() const { return dir->filePath(QStringLiteral("debug.log")); }
    QStringList rotated() const
    {
        return QDir(dir->path()).entryList({QStringLiteral("log???\?-?\?-?? ?\?-?\?-??.log")}, QDir::Files, QDir::Name);
    }

private slots:
    void init()
    {
        dir = new QTemporaryDir;
        DebugLog::setFolder(dir->filePath(QStringLiteral("debugs")));
        DebugLog::install(true);
        // The folder is created by the first record.
        QVERIFY(!QFileInfo::exists(dir->filePath(QStringLiteral("debugs"))));
        DebugLog::setFolder(dir->path());
    }
    void cleanup()
    {
        DebugLog::install(false);
        delete dir;
        dir = nullptr;
    }

    void createsFolderOnFirstRecord()
    {
        const QString sub = dir->filePath(QStringLiteral("debugs"));
        DebugLog::setFolder(sub);
        qInfo("first");
        QVERIFY(QFileInfo::exists(sub + QStringLiteral("/debug.log")));
    }

    // A record held back by a gathering thread reads as one written at once.
    void recordFormat_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("gathered");
        QTest::addColumn<QString>("expected");
        for (const bool gathered : {false, true}) {
            const char *how = gathered ? "gathered" : "at once";
            QTest::addRow("info, %s", how) << int(QtInfoMsg) << gathered << "hello 你好";
            QTest::addRow("debug, %s", how) << int(QtDebugMsg) << gathered << "Debug: hello 你好";
            QTest::addRow("warning, %s", how) << int(QtWarningMsg) << gathered << "Warning: hello 你好";
            QTest::addRow("critical, %s", how) << int(QtCriticalMsg) << gathered << "Critical: hello 你好";
        }
    }
    void recordFormat()
    {
        QFETCH(int, type);
        QFETCH(bool, gathered);
        QFETCH(QString, expected);
        {
            std::optional<DebugLog::Gathering> gathering;
            if (gathered)
                gathering.emplace();
            switch (type) {
            case QtInfoMsg: qInfo("hello 你好"); break;
            case QtDebugMsg: qDebug("hello 你好"); break;
            case QtWarningMsg: qWarning("hello 你好"); break;
            default: qCritical("hello 你好"); break;
            }
            QCOMPARE(readAll(logPath()).isEmpty(), gathered);
        }
        const QString content = QString::fromUtf8(readAll(logPath()));
        const QRegularExpression re(QStringLiteral("^") + kStamp + QStringLiteral(" ")
                                    + QRegularExpression::escape(expected) + QStringLiteral("\r\n\n$"));
        QVERIFY2(re.match(content).hasMatch(), qPrintable(content));
    }

    void appendsBelowLimit()
    {
        makeFile(logPath(), DebugLog::kRolloverBytes - 1);
        qInfo("still here");
        QVERIFY(rotated().isEmpty());
        QVERIFY(QFileInfo(logPath()).size() > DebugLog::kRolloverBytes);
    }

    void rollsOverAtLimit()
    {
        makeFile(logPath(), DebugLog::kRolloverBytes);
        qInfo("fresh start");
        const QStringList names = rotated();
        QCOMPARE(names.size(), 1);
        QCOMPARE(QFileInfo(dir->filePath(names.first())).size(), DebugLog::kRolloverBytes);
        const QByteArray fresh = readAll(logPath());
        QVERIFY(fresh.endsWith(" fresh start\r\n\n"));
        QVERIFY(fresh.size() < 100);
    }

    void keepsThirtyTwoRotatedAndSparesOtherFiles()
    {
        for (int i = 0; i < 32; ++i)
            makeFile(dir->filePath(QStringLiteral("log2001-01-%1 00-00-00.log").arg(i + 1, 2, 10, QLatin1Char('0'))), 10);
        makeFile(dir->filePath(QStringLiteral("log.dmp")), 100);
        makeFile(dir->filePath(QStringLiteral("upgrade.txt")), 100);
        makeFile(logPath(), DebugLog::kRolloverBytes);
        qInfo("roll");
        const QStringList names = rotated();
        QCOMPARE(names.size(), 32);
        QVERIFY(!names.contains(QStringLiteral("log2001-01-01 00-00-00.log")));
        QVERIFY(names.contains(QStringLiteral("log2001-01-02 00-00-00.log")));
        QVERIFY(QFileInfo::exists(dir->filePath(QStringLiteral("log.dmp"))));
        QVERIFY(QFileInfo::exists(dir->filePath(QStringLiteral("upgrade.txt"))));
    }

    void fewerRotatedLogsAreAllKept()
    {
        for (int i = 0; i < 31; ++i)
            makeFile(dir->filePath(QStringLiteral("log2001-02-%1 00-00-00.log").arg(i + 1, 2, 10, QLatin1Char('0'))), 10);
        makeFile(logPath(), DebugLog::kRolloverBytes);
        qInfo("roll");
        QCOMPARE(rotated().size(), 32);
        QVERIFY(rotated().contains(QStringLiteral("log2001-02-01 00-00-00.log")));
    }

    void concurrentRecordsStayWhole()
    {
        const int perThread = 1500;
        const QString filler(300, QLatin1Char('x'));
        auto writer = [&](char tag) {
            return QThread::create([=] {
                for (int i = 0; i < perThread; ++i)
                    qInfo("%c-%d-%s", tag, i, qPrintable(filler));
            });
        };
        QThread *a = writer('A');
        QThread *b = writer('B');
        a->start();
        b->start();
        a->wait();
        b->wait();
        delete a;
        delete b;

        const QStringList records = QString::fromUtf8(readAll(logPath())).split(QStringLiteral("\r\n\n"), Qt::SkipEmptyParts);
        QCOMPARE(records.size(), 2 * perThread);
        const QRegularExpression re(QStringLiteral("^") + kStamp + QStringLiteral(" ([AB])-(\\d+)-x{300}$"));
        QHash<QString, int> next{{QStringLiteral("A"), 0}, {QStringLiteral("B"), 0}};
        for (const QString &r : records) {
            const auto m = re.match(r);
            QVERIFY2(m.hasMatch(), qPrintable(r.left(80)));
            // Each thread's records appear in the order it wrote them.
            QCOMPARE(m.captured(2).toInt(), next[m.captured(1)]++);
        }
    }

    // Held-back records wait for the outermost gathering to end and then keep their order; the
    // records of other threads are written meanwhile, and the times in the file never go back.
    void gatheredRecordsWaitForTheOutermostEnd()
    {
        const auto otherThread = [](const char *text) {
            std::unique_ptr<QThread> other(QThread::create([text] { qInfo("%s", text); }));
            other->start();
            other->wait();
        };
        QStringList expected;
        {
            DebugLog::Gathering outer;
            qInfo("held 1");
            otherThread("other 1");
            expected << QStringLiteral("other 1");
            qWarning("held 2");
            {
                DebugLog::Gathering inner;
                qDebug("held 3");
            }
            otherThread("other 2");
            expected << QStringLiteral("other 2");
            QCOMPARE(QString::fromUtf8(readAll(logPath())).count(QStringLiteral("held")), 0);
        }
        expected << QStringLiteral("held 1") << QStringLiteral("Warning: held 2")
                 << QStringLiteral("Debug: held 3");
        qInfo("after");
        expected << QStringLiteral("after");

        const QStringList records = QString::fromUtf8(readAll(logPath())).split(QStringLiteral("\r\n\n"), Qt::SkipEmptyParts);
        QCOMPARE(records.size(), expected.size());
        const QRegularExpression re(QStringLiteral("^(") + kStamp + QStringLiteral(") (.*)$"));
        QString last;
        for (int i = 0; i < records.size(); ++i) {
            const auto m = re.match(records.at(i));
            QVERIFY2(m.hasMatch(), qPrintable(records.at(i)));
            QCOMPARE(m.captured(2), expected.at(i));
            QVERIFY2(m.captured(1) >= last, qPrintable(records.at(i)));
            last = m.captured(1);
        }
    }

    void secretsNeverReachTheFile()
    {
        qDebug("GET http://127.0.0.1:9989/nexum/file/download?session=SECRET1&path=backup/a.txt");
        qDebug("%s", J("body {'session':'SECRET2','token': 'SECRET3','refresh_token':'SECRET4','code':'SECRET5','method':'list'}").constData());
        qDebug("url http://127.0.0.1:9989/backup/a.txt?s=SECRET6");
        qDebug("form token=SECRET7&sn=SN123&key=SECRET8");
        qDebug("Authorization: Bearer SECRET9");
        qDebug("%s", J("escaped '{\\'session\\':\\'SECRET10\\'}'").constData());
        qDebug("ws://127.0.0.1:9989/nexum/v1/event/ws/sub?client=win&session=SECRET11");
        qDebug("%s", J("reply {'result':false,'error':{'code':-40001,'msg':'x'}}").constData());
        const QByteArray content = readAll(logPath());
        QVERIFY2(!content.contains("SECRET"), content.constData());
        QVERIFY(content.contains("path=backup/a.txt"));
        QVERIFY(content.contains("\"method\":\"list\""));
        QVERIFY(content.contains("sn=SN123"));
        QVERIFY(content.contains("client=win"));
        QVERIFY(content.contains("\"code\":-40001"));
    }

    void redactorLeavesOrdinaryText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("plain") << "NetWork Status: true";
        QTest::newRow("path") << "path=/a/b&type=dir";
        QTest::newRow("json") << QString::fromUtf8(J("{'name':'a','size':3}"));
        QTest::newRow("monkey business") << "status=ok";
    }
    void redactorLeavesOrdinaryText()
    {
        QFETCH(QString, text);
        QCOMPARE(RedactSecrets(text), text);
    }

    void redactorAgreesWithPatterns()
    {
        const QStringList pieces = patternPieces();
        QRandomGenerator random(20261214);
        for (int round = 0; round < 40000; ++round) {
            QString text;
            const int count = 1 + int(random.bounded(14));
            for (int i = 0; i < count; ++i)
                text += pieces.at(int(random.bounded(pieces.size())));
            const QString expected = redactByPatterns(text);
            const QString got = RedactSecrets(text);
            if (got != expected)
                QFAIL(qPrintable(QStringLiteral("input [%1] scanners [%2] patterns [%3]").arg(text, got, expected)));
        }
    }

    // The request layer masks its lines itself and the log writes them without a second scan;
    // that record is the same as a masked-twice one only while masking what is masked already
    // changes nothing.
    void maskingTwiceChangesNothing()
    {
        QStringList pieces = patternPieces();
        pieces << QStringLiteral("***") << QStringLiteral("*") << QStringLiteral("=***");
        QRandomGenerator random(20261216);
        int masked = 0;
        for (int round = 0; round < 40000; ++round) {
            QString text;
            const int count = 1 + int(random.bounded(20));
            for (int i = 0; i < count; ++i)
                text += pieces.at(int(random.bounded(pieces.size())));
            const QString once = RedactSecrets(text);
            masked += once != text;
            const QString twice = RedactSecrets(once);
            if (twice != once)
                QFAIL(qPrintable(QStringLiteral("input [%1] once [%2] twice [%3]").arg(text, once, twice)));
        }
        // The texts must reach the masks, or the check says nothing.
        QVERIFY2(masked > 10000, qPrintable(QString::number(masked)));
    }

    // Long messages, as file paths make them: the scan passes over runs of ordinary text several
    // units at a time, so every piece is met at every place of such a run.
    void redactorAgreesWithPatternsInLongText()
    {
        const QStringList pieces = patternPieces();
        const QString ordinary = QStringLiteral("/home/user/Pictures/2020-x.jpg 你好 size 12 of 12");
        QRandomGenerator random(20261215);
        for (int round = 0; round < 20000; ++round) {
            QString text;
            const int count = 1 + int(random.bounded(8));
            for (int i = 0; i < count; ++i) {
                text += ordinary.mid(int(random.bounded(ordinary.size())), int(random.bounded(24)));
                text += pieces.at(int(random.bounded(pieces.size())));
            }
            const QString expected = redactByPatterns(text);
            const QString got = RedactSecrets(text);
            if (got != expected)
                QFAIL(qPrintable(QStringLiteral("input [%1] scanners [%2] patterns [%3]").arg(text, got, expected)));
        }
    }

    // The question the request layer asks of a reply's bytes before it writes them as they are:
    // the answer on the bytes is the answer on the text they spell. Yes only where the text
    // comes out as the same bytes; no only where it does not, or where the text holds one of
    // the two letters that fold to ASCII name letters. Short texts, and texts in long runs of
    // ordinary bytes, which the scan passes over sixteen at a time.
    void bytesLoggedAsIsAgreeWithTheText()
    {
        const QList<QByteArray> pieces = bytePieces();
        const QByteArray ordinary = QByteArray("{\"name\":\"file00012.txt\",\"path\":\"share/bench\",\"size\":1} 你好");
        const QByteArray kelvin = QString(QChar(0x212a)).toUtf8();
        const QByteArray longS = QString(QChar(0x017f)).toUtf8();
        QRandomGenerator random(20261217);
        int asIs = 0;
        int changed = 0;
        for (int round = 0; round < 60000; ++round) {
            QByteArray bytes;
            const bool longText = round % 2 == 1;
            const int count = 1 + int(random.bounded(longText ? 8 : 16));
            for (int i = 0; i < count; ++i) {
                if (longText)
                    bytes += ordinary.mid(int(random.bounded(ordinary.size())), int(random.bounded(40)));
                bytes += pieces.at(int(random.bounded(pieces.size())));
            }
            const bool expected = loggedUnchanged(bytes);
            const bool got = Utf8LoggedAsIs(bytes.constData(), bytes.size());
            const bool foldingLetter = bytes.contains(kelvin) || bytes.contains(longS);
            if (got != expected && !(foldingLetter && !got))
                QFAIL(qPrintable(QStringLiteral("bytes [%1] as is: %2, by the text: %3")
                                     .arg(QString::fromLatin1(bytes.toHex()))
                                     .arg(got)
                                     .arg(expected)));
            asIs += got;
            changed += !expected;
        }
        // Both answers must come often, or the check says little.
        QVERIFY2(asIs > 5000 && changed > 5000, qPrintable(QStringLiteral("%1 %2").arg(asIs).arg(changed)));
    }

    void bytesLoggedAsIs_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("asIs");
        QTest::newRow("empty") << QByteArray() << true;
        QTest::newRow("listing") << J("{'result':true,'data':{'pages':1,'files':[{'name':'token.txt'}]}}") << true;
        QTest::newRow("json secret") << J("{'result':true,'token':'x'}") << false;
        QTest::newRow("json secret past sixteen bytes") << J("{'result':true,'data':{},'refresh_token' : 'x'}") << false;
        QTest::newRow("query secret") << QByteArray("http://h/a?path=b&session=x") << false;
        QTest::newRow("bearer") << QByteArray("Authorization: Bearer x") << false;
        QTest::newRow("chinese") << QByteArray("{\"msg\":\"\xe4\xbc\x9a\xe8\xaf\x9d\"}") << true;
        QTest::newRow("four bytes") << QByteArray("\xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf") << true;
        QTest::newRow("byte-order mark first") << QByteArray("\xef\xbb\xbf{}") << false;
        QTest::newRow("byte-order mark later") << QByteArray("{}\xef\xbb\xbf") << true;
        QTest::newRow("overlong") << QByteArray("\xc0\xaf") << false;
        QTest::newRow("surrogate") << QByteArray("\xed\xb0\x80") << false;
        QTest::newRow("beyond U+10FFFF") << QByteArray("\xf4\x90\x80\x80") << false;
        QTest::newRow("cut at the end") << QByteArray("abc\xe4\xbd") << false;
        QTest::newRow("lone continuation") << QByteArray("abc\x80" "def") << false;
        QTest::newRow("kelvin sign") << QByteArray("{\"\xe2\x84\xaa" "ey\":\"x\"}") << false;
    }
    void bytesLoggedAsIs()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, asIs);
        QCOMPARE(Utf8LoggedAsIs(bytes.constData(), bytes.size()), asIs);
        if (asIs)
            QVERIFY(loggedUnchanged(bytes));
    }

    // Every character reaches the file as QString::toUtf8 encodes it, wherever it stands among
    // the ASCII around it.
    void recordKeepsEveryCharacter_data()
    {
        QTest::addColumn<QString>("message");
        const QString run = QStringLiteral("backup check /tmp/a/b/c/");
        const QString pair = QString::fromUtf8("\xf0\x9f\x98\x80");
        for (int at = 0; at < 18; ++at) {
            const QString before = run.left(at);
            QTest::addRow("two bytes after %d", at) << before + QChar(0x00e9) + run;
            QTest::addRow("three bytes after %d", at) << before + QString::fromUtf8("你好") + run;
            QTest::addRow("pair after %d", at) << before + pair + run;
            QTest::addRow("lone surrogate after %d", at) << before + QChar(0xd800) + run;
        }
        QTest::newRow("ascii only") << run + run + run;
        QTest::newRow("empty") << QString();
    }
    void recordKeepsEveryCharacter()
    {
        QFETCH(QString, message);
        qInfo().noquote() << message;
        const QByteArray content = readAll(logPath());
        const QByteArray expected = " " + message.toUtf8() + "\r\n\n";
        QVERIFY2(content.endsWith(expected), content.constData());
        QCOMPARE(content.size(), 23 + expected.size());
    }

    void refusedBaseFolderGetsNoLog()
    {
        DebugLog::install(false);
        QTemporaryDir cache;
        QTemporaryDir elsewhere;
        QVERIFY(QFile::link(elsewhere.path(), cache.filePath(QStringLiteral("TessaroApp"))));
        const QByteArray old = qgetenv("XDG_CACHE_HOME");
        qputenv("XDG_CACHE_HOME", cache.path().toUtf8());
        DebugLog::setFolder(QString());
        DebugLog::install(true);
        qWarning("must not land behind the link");
        qputenv("XDG_CACHE_HOME", old);
        QVERIFY(QDir(elsewhere.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden).isEmpty());
    }

    void rollsOverWhileOpen()
    {
        qInfo("opens the log");
        QFile grow(logPath());
        QVERIFY(grow.open(QIODevice::WriteOnly | QIODevice::Append));
        QVERIFY(grow.resize(DebugLog::kRolloverBytes - 10));
        grow.close();
        waitForTheNextLook();
        qInfo("crosses the limit");
        QVERIFY(rotated().isEmpty());
        qInfo("lands in a new log");
        QCOMPARE(rotated().size(), 1);
        QVERIFY(readAll(dir->filePath(rotated().first())).endsWith(" crosses the limit\r\n\n"));
        QVERIFY(readAll(logPath()).endsWith(" lands in a new log\r\n\n"));
        QVERIFY(QFileInfo(logPath()).size() < 100);
    }

    // The log counts its own bytes between looks at the file: the record that reaches the limit
    // is the last of the old log however fast the records come, and nothing is lost or doubled.
    void ownRecordsRollOverAtTheLimit()
    {
        qInfo("opens the log");
        const QString filler(1000, QLatin1Char('x'));
        int logged = 0;
        while (rotated().isEmpty() && logged < 10000)
            qInfo("%d %s", logged++, qPrintable(filler));
        QCOMPARE(rotated().size(), 1);
        const QByteArray old = readAll(dir->filePath(rotated().first()));
        const QByteArray fresh = readAll(logPath());
        QVERIFY(old.size() >= DebugLog::kRolloverBytes);
        const int lastStart = old.lastIndexOf("\r\n\n", old.size() - 4) + 3;
        QVERIFY2(lastStart < DebugLog::kRolloverBytes, "the old log ran past the limit by a whole record");
        QCOMPARE(fresh.count("\r\n\n"), 1);
        QVERIFY(fresh.endsWith(QByteArray::number(logged - 1) + ' ' + filler.toLatin1() + "\r\n\n"));
        QCOMPARE(old.count("\r\n\n") + 1, 1 + logged);
    }

    // The rotated name of this second is taken: the log grows on, and a record of a later second
    // rolls it over.
    void takenRotatedNameHoldsTheRolloverForItsSecond()
    {
        // The file's second is the clock's last stamp: it moves only when the test stamps again,
        // however slowly the machine runs.
        LogClock clock;
        char recordStamp[23];
        char second[19];
        clock.recordStamp(recordStamp);
        clock.fileStamp(second);
        const QString taken = QStringLiteral("log") + QString::fromLatin1(second, int(sizeof second)) + QStringLiteral(".log");
        makeFile(dir->filePath(taken), 1);
        makeFile(logPath(), DebugLogFile::kRolloverBytes);

        DebugLogFile file;
        file.setFolder(dir->path());
        file.append("grows the full log\n", clock);
        waitForTheNextLook();
        file.append("still the full log\n", clock);
        QCOMPARE(rotated(), QStringList{taken});
        const QByteArray full = readAll(logPath());
        QCOMPARE(full.size(), DebugLogFile::kRolloverBytes + qint64(sizeof "grows the full log\nstill the full log\n") - 1);
        QVERIFY(full.endsWith("grows the full log\nstill the full log\n"));

        // The next second's first record rolls the log over into that second's name.
        char next[19];
        do {
            QThread::msleep(20);
            clock.recordStamp(recordStamp);
            clock.fileStamp(next);
        } while (std::memcmp(next, second, sizeof second) == 0);
        file.append("lands in a new log\n", clock);
        QCOMPARE(rotated().size(), 2);
        QVERIFY(rotated().contains(taken));
        QCOMPARE(readAll(logPath()), QByteArray("lands in a new log\n"));
    }

    void removedLogIsMadeAgain()
    {
        const QString sub = dir->filePath(QStringLiteral("debugs"));
        DebugLog::setFolder(sub);
        qInfo("before");
        QVERIFY(QDir(sub).removeRecursively());
        waitForTheNextLook();
        qInfo("after");
        const QByteArray content = readAll(sub + QStringLiteral("/debug.log"));
        QVERIFY2(content.endsWith(" after\r\n\n") && !content.contains("before"), content.constData());
    }

    void uninstalledHandlerWritesNothing()
    {
        DebugLog::install(false);
        qDebug("not in the file");
        QVERIFY(!QFileInfo::exists(logPath()));
    }

    // A child process logs and dies at once: by qFatal's abort, or by a crash right after an
    // ordinary record. The record is in the file either way; a fatal record of a gathering
    // thread comes after the records it held back.
    void lastRecordSurvivesTheProcess_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<QByteArray>("before");
        QTest::newRow("fatal") << "--fatal" << QByteArray(" Fatal: the end is near\r\n\n") << QByteArray();
        QTest::newRow("segfault") << "--crash" << QByteArray(" Warning: last words\r\n\n") << QByteArray();
        QTest::newRow("fatal while gathering")
            << "--gathered-fatal" << QByteArray(" Fatal: the end is near\r\n\n")
            << QByteArray(" Warning: held back\r\n\n");
    }
    void lastRecordSurvivesTheProcess()
    {
        QFETCH(QString, how);
        QFETCH(QByteArray, record);
        QFETCH(QByteArray, before);
        QProcess child;
        child.setProgram(QCoreApplication::applicationFilePath());
        child.setArguments({how, dir->path()});
        child.start();
        QVERIFY(child.waitForFinished(20000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        const QByteArray content = readAll(logPath());
        QVERIFY(content.endsWith(record));
        if (!before.isEmpty()) {
            const int at = content.indexOf(before);
            QVERIFY2(at > 0, content.constData());
            // The held-back record, then the stamp of the fatal one and the fatal record.
            QCOMPARE(at + before.size() + 23 + record.size(), content.size());
        }
    }
};

int main(int argc, char **argv)
{
    if (argc == 3 && qstrcmp(argv[1], "--fatal") == 0) {
        QCoreApplication app(argc, argv);
        DebugLog::setFolder(QString::fromLocal8Bit(argv[2]));
        DebugLog::install(true);
        qFatal("the end is near");
    }
    if (argc == 3 && qstrcmp(argv[1], "--gathered-fatal") == 0) {
        QCoreApplication app(argc, argv);
        DebugLog::setFolder(QString::fromLocal8Bit(argv[2]));
        DebugLog::install(true);
        DebugLog::Gathering gathering;
        qWarning("held back");
        qFatal("the end is near");
    }
    if (argc == 3 && qstrcmp(argv[1], "--crash") == 0) {
        QCoreApplication app(argc, argv);
        DebugLog::setFolder(QString::fromLocal8Bit(argv[2]));
        DebugLog::install(true);
        qWarning("last words");
        std::signal(SIGSEGV, SIG_DFL);
        std::raise(SIGSEGV);
    }
    QCoreApplication app(argc, argv);
    DebugLogTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "DebugLogTest.moc"
