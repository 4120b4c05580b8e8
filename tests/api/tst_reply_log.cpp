// A reply's debug line on its whole way, against the box double: the request thread logs the
// reply, the debug log writes it to its file. Whatever secret the reply carries reaches the file
// masked, and the record is exactly the masked reply.
#include "BoxDoubleProgram.h"
#include "DebugLog.h"
#include "FileInfoListThread.h"
#include "GlobalConfig.h"
#include "MetaTypes.h"
#include "ApiLog.h"
#include "LogRedactor.h"
#include "ThreadRun.h"

#include <boxsim/BoxSim.h>

#include <QFile>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

namespace {

boxsim::BoxSim *g_sim = nullptr;
const std::string kListRoute = "/nexum/v1/file:list";

// Replies are written with single quotes for readability.
QByteArray J(const char *text)
{
    return QByteArray(text).replace('\'', '"');
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The records of the log without their times.
QList<QByteArray> recordsOf(const QByteArray &log)
{
    QList<QByteArray> records;
    for (const QByteArray &record : log.split('\n')) {
        if (record.size() > 24)
            records << record.mid(24).chopped(record.endsWith('\r') ? 1 : 0);
    }
    return records;
}

void listOnce()
{
    QVERIFY(runUntilDeleted(new FileInfoListThread(1, "share", "share", "all", "name_asc", 0, 200)));
}

// Pieces of replies: secrets in every form the masks know, listing members, non-ASCII letters
// (with the two that fold to ASCII name letters), and bytes that are no UTF-8, byte-order marks
// and a zero byte.
QList<QByteArray> replyPieces()
{
    return {J("{'result':true,'data':{'pages':1,'files':["), J("{'name':'a.txt','size':3,'type':'file'}"),
            J("'path':'share/x/'"), J(","), J("]}}"), J("'token':'SECRET'"), J("'refresh_token' : 'SECRET'"),
            J("\\'session\\':\\'SECRET\\'"), "?s=SECRET&x=1", " session=SECRET", "Bearer SECRET",
            "bearer", "key", "=", "\"", "\\", ":", " ", "\t", "\r\n", "\xe4\xbc\x9a\xe8\xaf\x9d",
            "\xc3\xa9", "\xf0\x9f\x98\x80", "\xe2\x84\xaa", "\xc5\xbf", "\xef\xbb\xbf", "\xef\xbf\xbe",
            "\xff", "\x80", "\xe4\xbd", "\xc0\x80", "\xed\xa0\x80", QByteArray("\0", 1)};
}

// A handler before the log that hands on a text of its own.
QtMessageHandler g_logHandler = nullptr;
void appendingHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    g_logHandler(type, context, message + QStringLiteral(" (seen)"));
}

} // namespace

class ReplyLogTest : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir *m_logs = nullptr;
    QString logPath() const { return m_logs->filePath(QStringLiteral("debug.log")); }

private slots:
    void init()
    {
        m_logs = new QTemporaryDir;
        QLoggingCategory::setFilterRules(QStringLiteral("default.debug=true"));
        DebugLog::setFolder(m_logs->path());
        DebugLog::install(true);
    }
    void cleanup()
    {
        DebugLog::install(false);
        g_sim->clearFault(kListRoute);
        delete m_logs;
        m_logs = nullptr;
    }

    void secretsInAReplyReachTheFileMasked_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QByteArray>("record");
        QTest::newRow("json value")
            << J("{'result':true,'data':{'pages':1,'files':[],'token':'SECRET1'}}")
            << J("Debug: {'result':true,'data':{'pages':1,'files':[],'token':'***'}}");
        QTest::newRow("url parameter in a value")
            << J("{'result':true,'data':{'pages':1,'files':[{'name':'a.txt','url':'http://h/d?path=a&session=SECRET2&x=1'}]}}")
            << J("Debug: {'result':true,'data':{'pages':1,'files':[{'name':'a.txt','url':'http://h/d?path=a&session=***&x=1'}]}}");
        QTest::newRow("bearer")
            << J("{'result':true,'data':{'pages':1,'files':[],'auth':'Bearer SECRET3'}}")
            << J("Debug: {'result':true,'data':{'pages':1,'files':[],'auth':'Bearer ***'}}");
        QTest::newRow("escaped json in a value")
            << J("{'result':true,'data':{'pages':1,'files':[],'inner':'{\\'refresh_token\\':\\'SECRET4\\'}'}}")
            << J("Debug: {'result':true,'data':{'pages':1,'files':[],'inner':'{\\'refresh_token\\':\\'***\\'}'}}");
        QTest::newRow("refusal with a ticket and other text")
            << J("{'result':false,'error':{'code':-40001,'msg':'会话已过期'},'st':'SECRET5','pin':'SECRET6'}")
            << J("Debug: {'result':false,'error':{'code':-40001,'msg':'会话已过期'},'st':'***','pin':'***'}");
        QTest::newRow("white space after the reply is kept")
            << J("{'result':true,'data':{'pages':1,'files':[]}}  ")
            << J("Debug: {'result':true,'data':{'pages':1,'files':[]}}  ");
        QTest::newRow("a zero byte ends the line")
            << J("{'result':true,'data':{'pages':1,'files':[]}}") + QByteArray("\0{'token':'SECRET8'}", 20)
            << J("Debug: {'result':true,'data':{'pages':1,'files':[]}}");
        QTest::newRow("nothing to mask")
            << J("{'result':true,'data':{'pages':1,'files':[{'name':'token.txt','size':3}]}}")
            << J("Debug: {'result':true,'data':{'pages':1,'files':[{'name':'token.txt','size':3}]}}");
    }
    void secretsInAReplyReachTheFileMasked()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QByteArray, record);
        boxsim::Fault fault;
        fault.replyBody = reply.toStdString();
        g_sim->setFault(kListRoute, fault);
        listOnce();
        const QByteArray log = readAll(logPath());
        QVERIFY2(!log.contains("SECRET"), log.constData());
        QVERIFY2(recordsOf(log).contains(record), log.constData());
    }

    // A reply's line is written from the reply's bytes when nothing in it needs masking: its
    // record is the record of the same reply read as text and masked, byte for byte, for random
    // replies of secrets, listing members, non-ASCII text and bytes that are no UTF-8.
    void replyLineRecordIsTheRecordOfItsText()
    {
        const QList<QByteArray> pieces = replyPieces();
        QFile log(logPath());
        QRandomGenerator random(20261218);
        qint64 seen = 0;
        int asIs = 0;
        for (int round = 0; round < 20000; ++round) {
            QByteArray reply;
            const int count = 1 + int(random.bounded(24));
            for (int i = 0; i < count; ++i)
                reply += pieces.at(int(random.bounded(pieces.size())));
            const int zero = reply.indexOf('\0');
            const QByteArray line = zero >= 0 ? reply.left(zero) : reply;
            asIs += Utf8LoggedAsIs(line.constData(), line.size());
            ApiLog::line(reply);
            const QByteArray expected =
                " Debug: " + RedactSecrets(QString::fromUtf8(line.constData(), line.size())).toUtf8() + "\r\n\n";
            if (!log.isOpen())
                QVERIFY(log.open(QIODevice::ReadOnly));
            QVERIFY(log.seek(seen));
            const QByteArray record = log.readAll();
            seen += record.size();
            if (record.size() != 23 + expected.size() || record.mid(23) != expected)
                QFAIL(qPrintable(QStringLiteral("reply [%1] record [%2]")
                                     .arg(QString::fromLatin1(reply.toHex()), QString::fromLatin1(record.toHex()))));
        }
        QVERIFY2(asIs > 2000, qPrintable(QString::number(asIs)));
    }

    // A handler placed before the log that hands on a text of its own: the log writes that text,
    // not the reply's bytes.
    void aHandlerBeforeTheLogDecidesTheText()
    {
        g_logHandler = qInstallMessageHandler(&appendingHandler);
        ApiLog::line(J("{'result':true,'data':{'pages':1,'files':[]}}"));
        qInstallMessageHandler(g_logHandler);
        const QByteArray log = readAll(logPath());
        QVERIFY2(log.endsWith(J(" Debug: {'result':true,'data':{'pages':1,'files':[]}} (seen)\r\n\n")), log.constData());
    }

    // With debug lines switched off the reply's line is written nowhere.
    void switchedOffDebugLinesLeaveNoReplyLine()
    {
        boxsim::Fault fault;
        fault.replyBody = J("{'result':true,'data':{'pages':1,'files':[],'token':'SECRET7'}}").toStdString();
        g_sim->setFault(kListRoute, fault);
        QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
        listOnce();
        qInfo("after the listing");
        const QByteArray log = readAll(logPath());
        QVERIFY2(log.contains("after the listing"), log.constData());
        QVERIFY2(!log.contains("'result'") && !log.contains("\"result\""), log.constData());
    }
};

int main(int argc, char **argv)
{
    BoxDoubleProgram program(argc, argv);
    boxsim::BoxSim &sim = program.sim();
    g_sim = &sim;
    sim.addUser("alice");
    const boxsim::SimSession alice = sim.signIn("alice");
    g_config.sessionInfo.ip = QStringLiteral("127.0.0.1");
    g_config.sessionInfo.port = QString::number(sim.port());
    g_config.sessionInfo.token = QString::fromStdString(alice.accessToken);

    ReplyLogTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_reply_log.moc"
