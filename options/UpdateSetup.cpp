/*
 * Builds the update library's settings as a JSON document from the client's version, its folders
 * and TessaroSettings, and hands them over in prepareLibrary, which readies the folders first.
 */
#include "UpdateSetup.h"

#include "ClientFolders.h"
#include "TessaroSettings.h"
#include "libUpcast.h"

#include <QJsonDocument>
#include <QJsonObject>

QString UpdateSetup::clientVersion()
{
    return QStringLiteral("1.0.0.5");
}

QString UpdateSetup::downloadFolder()
{
    return ClientFolders::basePath() + QStringLiteral("/AppUpdate");
}

QString UpdateSetup::upgradeLogPath()
{
    return ClientFolders::debugPath() + QStringLiteral("/upgrade.txt");
}

QByteArray UpdateSetup::initDocument()
{
    QJsonObject document;
    document.insert(QStringLiteral("appid"), QStringLiteral("tessaro_pc_app"));
    document.insert(QStringLiteral("version"), clientVersion());
    document.insert(QStringLiteral("autocheck"), false);
    document.insert(QStringLiteral("autodownload"), false);
    document.insert(QStringLiteral("breakpoint"), true);
    document.insert(QStringLiteral("configaddr"), TessaroSettings::get().updateManifestUrl);
    document.insert(QStringLiteral("channel"), QStringLiteral("rc"));
    document.insert(QStringLiteral("downloadpath"), downloadFolder() + QLatin1Char('/'));
    return QJsonDocument(document).toJson();
}

bool UpdateSetup::prepareLibrary()
{
    // A refused base folder ends the test early, so the download folder is then not attempted.
    const bool folders = ClientFolders::ensureBase() && ClientFolders::ensurePrivateFolder(downloadFolder(), nullptr);
    // Runs even when a folder was refused. The temporary byte array behind constData() lives only
    // until this call returns.
    upcast_configure(initDocument().constData(), TessaroSettings::get().caBundle);
    return folders;
}
