#pragma once

// Runs the real client program with folders of its own: home, cache, config, runtime and data
// live in one temporary folder, so a test never meets the user's settings, log or lock files, and
// two processes started from one sandbox share them as two starts on one account would.

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

class ClientSandbox
{
public:
    ClientSandbox()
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

    // The client's base folder and its debug log.
    QString base() const { return dir.filePath(QStringLiteral("cache/TessaroApp")); }
    QString logPath() const { return base() + QStringLiteral("/debugs/debug.log"); }
    QByteArray log() const
    {
        QFile f(logPath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // Waits until the log holds `text` at least `count` times.
    bool waitForLog(const QByteArray &text, int count = 1, int timeoutMs = 20000) const
    {
        QDeadlineTimer deadline(timeoutMs);
        while (log().count(text) < count) {
            if (deadline.hasExpired())
                return false;
            QTest::qWait(50);
        }
        return true;
    }

    void start(QProcess &p, const QStringList &args, const QString &program) const
    {
        p.setProcessEnvironment(env);
        p.setProgram(program);
        p.setArguments(args);
        p.start();
    }

    QTemporaryDir dir;
    QProcessEnvironment env;
};
