#pragma once

#include <QByteArray>
#include <QString>

// The update library the client calls. On Linux it is our own: it reads a JSON manifest over
// verified HTTPS ("version", "url", "size", "sha256", "md5", "force", "description"), downloads
// the package into the download folder as "<md5>.run" (resumed with Range from "<md5>.run.part")
// and names it so only once its size, SHA-256 and MD5 match the manifest. The package is a
// program run as is. Calls are serialised; lib_upcast_cancelupdate never waits for them.

// Events go to the callback on the thread that runs lib_upcast_beginupdate; it returns 1.
using UpcastCallback = int (*)(const char *event, const char *json);

// Return codes besides 0.
enum UpcastCode {
    kUpcastOk = 0,
    kUpcastNotConfigured = 101,     // no manifest address or download folder yet
    kUpcastBadDocument = 102,       // the initialisation document is unusable
    kUpcastManifestUnreachable = 103,
    kUpcastManifestInvalid = 104,   // not JSON, a field missing or malformed, an http package
    kUpcastAlreadyPresent = 105,    // the package was already there, whole and matching
    kUpcastNoVersion = 106,         // no check found a version to download
    kUpcastDownloadFailed = 107,
    kUpcastPackageMismatch = 108,   // downloaded, but size or digests differ from the manifest
    kUpcastCancelled = 109,
    kUpcastFolderRefused = 110,     // the download folder is a symlink, foreign or not private
};

// Takes the settings of the initialisation document and the event callback.
int lib_upcast_initilize(const char *json, UpcastCallback callback);
// Fetches the manifest. 0 and a JSON text in *result ("verison", "filepath", "force", "des",
// "updateStatus") when it names a newer version; 0 and an empty *result when it does not.
int lib_upcast_checkupdate(int flag, QString *result);
// Blocks until the package of the last check's version lies verified in the download folder.
int lib_upcast_beginupdate();
// Stops a download that runs or waits to run.
int lib_upcast_cancelupdate();

// Linux additions.
// The same settings as the initialisation document, without a callback, so that a check made
// before the first initialisation uses them too; and the CA bundle for HTTPS (empty: the system's).
void upcast_configure(const char *json, const QString &caBundle);

// The package that this process's last check found (empty path when none).
struct UpcastPackage {
    QString version;
    QString path;       // <downloadpath><md5>.run
    QString folder;     // the download folder, without the trailing slash
    qint64 size = 0;
    QByteArray sha256;  // lower-case hex
    QByteArray md5;     // lower-case hex
    bool force = false;
};
UpcastPackage upcast_checkedpackage();
