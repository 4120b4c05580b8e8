// Loads arbitrary bytes as the settings file "configure.ini": the reading with its damaged-file
// handling, every user's scrambled tokens, and the backup settings read for the current user.
#include "GlobalConfig.h"
#include "ScratchFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace {

QTemporaryDir *folder = nullptr;

void messageSink(QtMsgType, const QMessageLogContext &, const QString &) {}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    qInstallMessageHandler(messageSink);
    fuzzscratch::Folder("settings-fuzz");
    static QTemporaryDir dir;
    folder = &dir;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, size_t size)
{
    QDir base(folder->path());
    // Set-aside copies and saved files of the last input go first.
    for (const QString &name : base.entryList(QDir::Files | QDir::Hidden))
        base.remove(name);
    const QString path = base.filePath(QStringLiteral("configure.ini"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return 0;
        file.write(reinterpret_cast<const char *>(data), qint64(size));
    }
    auto config = std::make_unique<GlobalConfig>();
    config->initWithPath(path);
    config->loadUserBackupSettings();
    return 0;
}
