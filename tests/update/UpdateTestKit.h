#pragma once
// Shared pieces of the update tests: the environment that points the client at the double's
// update server, a main window double, and helpers that run the update threads to their end.

#include "UpdateHost.h"
#include "UpdateSetup.h"

#include <boxsim/BoxSim.h>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

namespace updatekit {

// Before anything reads the settings: the manifest and the CA come from the double.
inline void pointAtUpdateServer(boxsim::BoxSim &sim)
{
    qputenv("TESSARO_UPDATE_MANIFEST_URL", QByteArray::fromStdString(sim.updateManifestUrl()));
    qputenv("TESSARO_CA_BUNDLE", QByteArray::fromStdString(sim.caCertFile()));
    qputenv("TESSARO_TEST_WAIT_DIVISOR", "10");
}

// The main window as the update code sees it.
class TestHost : public QWidget, public UpdateHost
{
public:
    bool online = true;
    int quits = 0;
    AppUpdateWidget *dialog = nullptr;

    bool isOnline() const override { return online; }
    void quitApp() override { ++quits; }
    AppUpdateWidget *getAppUpdateWidget() override { return dialog; }
};

// Starts a one-shot thread the way the main window does and waits for it to end.
template <typename Thread>
bool runToEnd(Thread *thread, int timeoutMs = 120000)
{
    QSignalSpy finished(thread, &QThread::finished);
    thread->start(QThread::InheritPriority);
    return finished.wait(timeoutMs) || finished.count() > 0;
}

inline QStringList packagesOnDisk()
{
    return QDir(UpdateSetup::downloadFolder()).entryList({QStringLiteral("*.run")}, QDir::Files | QDir::System);
}

inline void clearDownloadFolder()
{
    QDir folder(UpdateSetup::downloadFolder());
    for (const QString &name : folder.entryList(QDir::Files | QDir::System | QDir::Hidden))
        folder.remove(name);
}

inline QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace updatekit
