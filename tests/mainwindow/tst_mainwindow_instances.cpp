// A second start of the client hands over to the running one and ends; the running one brings
// its window up. Two real processes, each with the same private home, cache and runtime folders.
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

class Sandbox
{
public:
    Sandbox()
    {
        for (const char *sub : {"home", "cache", "config", "runtime", "data"})
            QDir().mkpath(dir.filePath(QString::fromLatin1(sub)));
        QFile::setPermissions(dir.filePath(QStringLiteral("runtime")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), dir.filePath(QStringLiteral("home")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), dir.filePath(QStringLiteral("cache")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.filePath(QStringLiteral("runtime")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    }
    QByteArray log() const
    {
        QFile f(dir.filePath(QStringLiteral("cache/TessaroApp/debugs/debug.log")));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    bool waitForLog(const QByteArray &text, int timeoutMs = 20000) const
    {
        QDeadlineTimer deadline(timeoutMs);
        while (!log().contains(text)) {
            if (deadline.hasExpired())
                return false;
            QTest::qWait(50);
        }
        return true;
    }
    void start(QProcess &p, const QStringList &args) const
    {
        p.setProcessEnvironment(env);
        p.setProgram(QStringLiteral(TESSARO_APP));
        p.setArguments(args);
        p.start();
    }

    QTemporaryDir dir;
    QProcessEnvironment env;
};

} // namespace

class MainWindowInstancesTest : public QObject
{
    Q_OBJECT

private slots:
    void secondStartRaisesTheRunningWindow()
    {
        Sandbox box;
        QProcess first;
        box.start(first, {QStringLiteral("hide")});
        QVERIFY(first.waitForStarted());
        QVERIFY2(box.waitForLog(" Debug: MyFirstLoginShow: return"), box.log().constData());
        QVERIFY(!box.log().contains("LoginWidget: Show"));

        QProcess second;
        box.start(second, {});
        QVERIFY(second.waitForFinished(20000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        // The running client, signed out, brings its login window up.
        QVERIFY2(box.waitForLog(" Debug: messageReceived no login"), box.log().constData());
        QVERIFY(box.waitForLog(" Debug: LoginWidget: Show"));
        QCOMPARE(first.state(), QProcess::Running);

        first.terminate();
        QVERIFY(first.waitForFinished(20000));
    }
};

QTEST_GUILESS_MAIN(MainWindowInstancesTest)
#include "tst_mainwindow_instances.moc"
