#pragma once

#include <QCache>
#include <QPixmap>
#include <QString>
#include <QtGlobal>

// Decoded and scaled thumbnails kept in memory, bounded in bytes. An entry is used only while
// the file on disk is the one it was decoded from (same inode, size and modification time), so
// what a view shows is always what reading the cache file now would give; a thumbnail written
// or replaced later is decoded at its next request.
class ThumbnailPixmapCache
{
public:
    static constexpr int kDefaultBytes = 48 * 1024 * 1024;

    explicit ThumbnailPixmapCache(int maxBytes = kDefaultBytes);

    // The picture of the cache file scaled into width x height (aspect ratio kept, smooth);
    // a null pixmap when the file is missing or cannot be decoded.
    QPixmap pixmap(const QString &path, int width, int height);

    void clear() { m_cache.clear(); }
    int usedBytes() const { return m_cache.totalCost(); }
    int maxBytes() const { return m_cache.maxCost(); }
    int decodes() const { return m_decodes; }

    // Decodes the file as the icon view does without the cache: read unchanged, converted,
    // scaled. Used by the cache and by comparisons.
    static QPixmap decode(const QString &path, int width, int height);

private:
    struct Stamp {
        quint64 inode = 0;
        qint64 size = -1;
        qint64 mtimeNs = 0;
        bool operator==(const Stamp &o) const
        {
            return inode == o.inode && size == o.size && mtimeNs == o.mtimeNs;
        }
    };
    struct Entry {
        Stamp stamp;
        QPixmap pixmap;
    };
    static bool stampOf(const QString &path, Stamp *stamp);

    QCache<QString, Entry> m_cache;
    int m_decodes = 0;
};
