/*
 * Holds the update settings and the package found by the last check, and takes that package from
 * manifest to verified file. A check fetches and parses the manifest, compares versions and stores
 * the package with its address; a later begin takes both, downloads into a ".part" file and
 * renames it once the digests agree. m_callMutex is held through a whole initialise, check or
 * begin, while m_stateMutex guards the shared fields for short spells; where both are needed,
 * m_callMutex is taken first. Cancelling needs neither lock, as it just moves an atomic counter
 * on.
 */
#include "UpcastLibrary.h"
#include "StrictJson.h"

#include "FileDigest.h"
#include "UpcastDownload.h"
#include "UpcastTransport.h"

#include <QDebug>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QUrl>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The download folder must be ours alone: a real folder, owned by us, closed to others.
bool folderIsPrivate(const QString &folder)
{
    struct stat st {};
    const QByteArray native = QFile::encodeName(folder);
    // lstat looks at a link itself, so a symlink to a private folder fails S_ISDIR. The mask wants
    // no group or other bits: 0700 passes, 0750 leaves 050 and fails.
    return ::lstat(native.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()
        && (st.st_mode & 077) == 0;
}

// True when the file at path is a regular file of ours whose size and digests are the package's.
bool fileMatches(const QString &path, const UpcastPackage &package)
{
    const QByteArray native = QFile::encodeName(path);
    // O_NOFOLLOW makes the open fail when the last part of the path is a link. Checks and hashing
    // then use this one descriptor, so replacing the name meanwhile cannot split them over two
    // files.
    const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()
        && st.st_size == package.size;
    FileDigest digest;
    // The content is read only after type, owner and size fit, which spares hashing a large file
    // that cannot match.
    ok = ok && digest.addDescriptor(fd);
    ::close(fd);
    return ok && digest.sha256Hex() == package.sha256 && digest.md5Hex() == package.md5;
}

}  // namespace

UpcastLibrary &UpcastLibrary::instance()
{
    // The language initialises a function-local static once, even when several threads make the
    // first call together.
    static UpcastLibrary library;
    return library;
}

bool UpcastLibrary::readDocument(const char *json, Settings *into)
{
    if (!json)
        return false;
    const QJsonDocument document = StrictJson::parse(QByteArray(json));
    if (!document.isObject())
        return false;
    const QJsonObject o = document.object();
    const QString address = o.value(QStringLiteral("configaddr")).toString();
    const QUrl url(address, QUrl::StrictMode);
    QString folder = o.value(QStringLiteral("downloadpath")).toString();
    const QString version = o.value(QStringLiteral("version")).toString();
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty()
        || folder.isEmpty() || !UpcastManifest::isVersion(version))
        return false;
    // The package path is built by plain appending, so "/a/b" has to become "/a/b/" here.
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    // Nothing is written to *into until every check has passed. The CA bundle and the callback are
    // not part of the document and stay untouched.
    into->manifestUrl = address;
    into->downloadPath = folder;
    into->version = version;
    return true;
}

int UpcastLibrary::initialize(const char *json, UpcastCallback callback)
{
    std::lock_guard<std::mutex> call(m_callMutex);
    Settings read;
    std::lock_guard<std::mutex> state(m_stateMutex);
    if (!readDocument(json, &read)) {
        // An unusable address must not leave an older one in use.
        m_settings.manifestUrl.clear();
        return kUpcastBadDocument;
    }
    // Copied field by field because read.caBundle is empty; assigning the whole struct would wipe
    // the bundle that configure() stored.
    m_settings.manifestUrl = read.manifestUrl;
    m_settings.downloadPath = read.downloadPath;
    m_settings.version = read.version;
    m_settings.callback = callback;
    return kUpcastOk;
}

// Takes no m_callMutex, so it does not wait for a running check or download; those go on with the
// settings copy they took. The callback is kept.
void UpcastLibrary::configure(const char *json, const QString &caBundle)
{
    Settings read;
    const bool usable = readDocument(json, &read);
    std::lock_guard<std::mutex> state(m_stateMutex);
    m_settings.manifestUrl.clear();
    if (usable) {
        m_settings.manifestUrl = read.manifestUrl;
        m_settings.downloadPath = read.downloadPath;
        m_settings.version = read.version;
    }
    m_settings.caBundle = caBundle;
}

UpcastLibrary::Settings UpcastLibrary::settings() const
{
    std::lock_guard<std::mutex> state(m_stateMutex);
    return m_settings;
}

UpcastPackage UpcastLibrary::checkedPackage() const
{
    std::lock_guard<std::mutex> state(m_stateMutex);
    return m_package;
}

// settings() has released m_stateMutex by the time the callback runs, so the callback may ask for
// the checked package or cancel. It must not initialise, check or begin on this thread:
// m_callMutex is held here and is not recursive. The JSON pointer is good only during the call.
void UpcastLibrary::notify(const char *event, const QByteArray &json) const
{
    const UpcastCallback callback = settings().callback;
    if (callback)
        callback(event, json.constData());
}

int UpcastLibrary::checkUpdate(QString *result)
{
    if (result)
        result->clear();
    std::lock_guard<std::mutex> call(m_callMutex);
    // One copy serves the whole check, so a configure() in between cannot mix old and new
    // settings.
    const Settings s = settings();
    if (s.manifestUrl.isEmpty() || s.downloadPath.isEmpty())
        return kUpcastNotConfigured;

    QByteArray text;
    UpcastTransport transport(s.caBundle);
    // The constant false means cancelUpdate() does not interrupt a check. A fetch or parse failure
    // returns without touching the package of an earlier check.
    if (!transport.get(s.manifestUrl, kMaxManifestBytes, &text, [] { return false; }))
        return kUpcastManifestUnreachable;
    UpcastManifest manifest;
    QString why;
    if (!UpcastManifest::parse(text, &manifest, &why)) {
        qWarning() << "update manifest refused:" << why;
        return kUpcastManifestInvalid;
    }
    // Equal counts as not newer: installed 1.2.0 against manifest 1.2 gives 0. Clearing the
    // package makes a following beginUpdate() answer kUpcastNoVersion.
    if (UpcastManifest::compareVersions(manifest.version, s.version) <= 0) {
        std::lock_guard<std::mutex> state(m_stateMutex);
        m_package = UpcastPackage();
        m_packageUrl.clear();
        return kUpcastOk;
    }

    // Naming the file by MD5 gives packages with different digests separate final and ".part"
    // names. The folder loses its slash because lstat on "dir/" would follow a link at "dir".
    UpcastPackage package;
    package.version = manifest.version;
    package.path = s.downloadPath + QString::fromLatin1(manifest.md5) + QStringLiteral(".run");
    package.folder = s.downloadPath.left(s.downloadPath.size() - 1);
    package.size = manifest.size;
    package.sha256 = manifest.sha256;
    package.md5 = manifest.md5;
    package.force = manifest.force;
    {
        // Package and address change under one lock. The download reads them in two separate
        // steps, which fits together because m_callMutex keeps another check out meanwhile.
        std::lock_guard<std::mutex> state(m_stateMutex);
        m_package = package;
        m_packageUrl = manifest.url;
    }
    QJsonObject found;
    // The key is spelled "verison" in the documented result too; readers of the JSON look it up
    // that way.
    found.insert(QStringLiteral("verison"), manifest.version);
    found.insert(QStringLiteral("filepath"), package.path);
    found.insert(QStringLiteral("force"), manifest.force);
    found.insert(QStringLiteral("des"), manifest.description);
    found.insert(QStringLiteral("updateStatus"), 1);
    const QByteArray json = QJsonDocument(found).toJson(QJsonDocument::Compact);
    notify("UPDATE_CALLBACK_NEWVERSION", json);
    if (result)
        *result = QString::fromUtf8(json);
    return kUpcastOk;
}

int UpcastLibrary::beginUpdate()
{
    // A cancel that comes while this call waits for an earlier one stops it too.
    const quint64 generation = m_cancelGeneration.load();
    std::lock_guard<std::mutex> call(m_callMutex);
    // Only a change since entry counts. With the counter at 4 on entry, a cancel during the wait
    // makes it 5 and ends this call; an earlier cancel is already in the 4.
    if (m_cancelGeneration.load() != generation)
        return kUpcastCancelled;
    UpcastPackage package;
    {
        std::lock_guard<std::mutex> state(m_stateMutex);
        package = m_package;
    }
    if (package.path.isEmpty())
        return kUpcastNoVersion;
    return placePackage(package, settings(), generation);
}

int UpcastLibrary::placePackage(const UpcastPackage &package, const Settings &s, quint64 generation)
{
    if (!folderIsPrivate(package.folder)) {
        qWarning() << "update folder refused (missing, foreign, a link or open to others):" << package.folder;
        return kUpcastFolderRefused;
    }
    const QByteArray finalName = QFile::encodeName(package.path);
    struct stat st {};
    // With lstat even a dangling link counts as present; it then fails fileMatches(), and unlink
    // removes the link, not its target.
    if (::lstat(finalName.constData(), &st) == 0) {
        if (fileMatches(package.path, package))
            return kUpcastAlreadyPresent;
        qWarning() << "update package on disk differs from the manifest; fetching it again";
        ::unlink(finalName.constData());
    }

    QString url;
    {
        std::lock_guard<std::mutex> state(m_stateMutex);
        url = m_packageUrl;
    }
    UpcastDownload::Request request;
    request.url = url;
    request.partPath = package.path + QStringLiteral(".part");
    request.size = package.size;
    request.caBundle = s.caBundle;
    // Starts at -1 so that a first report of 0 percent is still sent.
    int lastPercent = -1;
    const auto progress = [this, &lastPercent](qint64 complete, qint64 total) {
        // Whole percents thin out the events: of 1000 bytes, 10 to 19 all give 1 and send one
        // event.
        const int percent = total > 0 ? int(complete * 100 / total) : 0;
        if (percent == lastPercent)
            return;
        lastPercent = percent;
        QJsonObject status;
        status.insert(QStringLiteral("status"), 1);
        status.insert(QStringLiteral("total"), double(total));
        status.insert(QStringLiteral("complete"), double(complete));
        notify("UPDATE_CALLBACK_DOWNLOAD_STATUS", QJsonDocument(status).toJson(QJsonDocument::Compact));
    };
    const auto cancelled = [this, generation] { return m_cancelGeneration.load() != generation; };
    QByteArray sha256;
    QByteArray md5;
    UpcastDownload download;
    const UpcastDownload::Result outcome = download.run(request, progress, cancelled, &sha256, &md5);
    const QByteArray partName = QFile::encodeName(request.partPath);
    // Neither a cancel nor a failure removes the ".part" file here, so a later call can resume
    // from it.
    if (outcome == UpcastDownload::Cancelled)
        return kUpcastCancelled;
    if (outcome != UpcastDownload::Complete)
        return kUpcastDownloadFailed;
    // The wrong bytes must go, or the next attempt would resume from them and fail again.
    if (sha256 != package.sha256 || md5 != package.md5) {
        qWarning() << "update package digests differ from the manifest; discarded";
        ::unlink(partName.constData());
        return kUpcastPackageMismatch;
    }
    // Both names lie in the same folder, so the rename replaces in one step, and the final name
    // appears only after the digests matched.
    if (::rename(partName.constData(), finalName.constData()) != 0) {
        qWarning() << "update package cannot be named:" << strerror(errno);
        return kUpcastDownloadFailed;
    }
    return kUpcastOk;
}

void UpcastLibrary::cancelUpdate()
{
    m_cancelGeneration.fetch_add(1);
}
