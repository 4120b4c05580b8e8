// Feeds arbitrary listings, as a hostile box (or a careless member's folder names) could make
// them, to the folder download's walk: a box double on loopback answers every listing request with
// the input and serves a few real files, and the client downloads the folder into a chosen folder
// that already holds links to a folder outside. Whatever the listing says, nothing may be written
// outside the chosen folder or through a link, and the walk must end.
#include "ClientFolders.h"
#include "GlobalConfig.h"
#include "MyHttp.h"
#include "boxsim/BoxSim.h"
#include "ScratchFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMutexLocker>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

const std::string kListRoute = "/nexum/v1/file:list";

void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

struct World
{
    boxsim::BoxSim sim;
    QTemporaryDir scratch;
    QString chosen;
    QString outside;
};

World *g_world = nullptr;

QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    qInstallMessageHandler(quiet);
    qputenv("TESSARO_TEST_WAIT_DIVISOR", "100");
    // The box double, its test CA's key among its files, lives as long as the process: its
    // folder is made inside the process's own, which goes at exit.
    fuzzscratch::Folder("folder-walk-fuzz");
    if (!ClientFolders::ensureBase())
        std::abort();
    g_world = new World;
    World &w = *g_world;
    if (!w.scratch.isValid() || !w.sim.start())
        std::abort();
    w.sim.addUser("alice", "pw", "Alice");
    const boxsim::SimSession session = w.sim.signIn("alice", "AAAA1111-2222-3333-4444-555566667777");
    w.sim.putFile("share/w/a.txt", "0123456789");
    w.sim.putFile("share/w/sub/b.txt", std::string(3000, 'b'));
    {
        QMutexLocker lock(&g_config.mutex);
        g_config.sessionInfo.ip = QStringLiteral("127.0.0.1");
        g_config.sessionInfo.port = QString::number(w.sim.port());
        g_config.sessionInfo.token = QString::fromStdString(session.accessToken);
        g_config.isOnline = true;
    }
    w.chosen = w.scratch.filePath(QStringLiteral("chosen"));
    w.outside = w.scratch.filePath(QStringLiteral("outside"));
    QDir().mkpath(w.outside);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, size_t size)
{
    World &w = *g_world;
    boxsim::Fault listing;
    listing.replyBody = std::string(reinterpret_cast<const char *>(data), size);
    if (listing.replyBody.empty())
        return 0;
    w.sim.setFault(kListRoute, listing);

    // The chosen folder holds the download's folder with links in it named as a box folder
    // "d:" or "x" would be, both leading outside.
    const QString top = w.chosen + QStringLiteral("/h");
    QDir().mkpath(top);
    QFile::link(w.outside, top + QStringLiteral("/d:"));
    QFile::link(w.outside, top + QStringLiteral("/x"));

    {
        MyHttp engine;
        engine.downloadDir(1, QStringLiteral("share/w"), top);
    }

    if (entriesOf(w.chosen) != QStringList{QStringLiteral("h")} || !entriesOf(w.outside).isEmpty()
        || entriesOf(w.scratch.path()).size() != 2)
        std::abort();
    QDir(w.chosen).removeRecursively();
    w.sim.clearRequests();
    return 0;
}
