// Feeds arbitrary texts, as the update server (or anyone posing as it) could send them, to the
// update manifest's reader: a package is only ever fetched from an https address, with a size
// inside the limit and digests of the right form.
#include "UpcastManifest.h"

#include <QByteArray>
#include <QUrl>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char *>(data), int(size));
    UpcastManifest manifest;
    QString why;
    if (!UpcastManifest::parse(text, &manifest, &why))
        return 0;
    const QUrl url(manifest.url, QUrl::StrictMode);
    if (url.scheme() != QLatin1String("https") || manifest.size <= 0
        || manifest.size > UpcastManifest::kMaxPackageBytes || manifest.sha256.size() != 64
        || manifest.md5.size() != 32 || !UpcastManifest::isVersion(manifest.version))
        std::abort();
    return 0;
}
