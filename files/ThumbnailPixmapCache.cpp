/*
 * Hands out scaled thumbnails and decodes a file only when no entry with its present stamp is
 * held. pixmap() stamps the file, looks the entry up by path and size, and on a miss decodes,
 * stamps again and stores the result if both stamps agree.
 */
#include "ThumbnailPixmapCache.h"

#include "OpenCVTool.h"

#include <QFile>
#include <QImage>

#include <opencv2/imgcodecs.hpp>

#include <sys/stat.h>

ThumbnailPixmapCache::ThumbnailPixmapCache(int maxBytes)
{
    m_cache.setMaxCost(maxBytes);
}

bool ThumbnailPixmapCache::stampOf(const QString &path, Stamp *stamp)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    stamp->inode = static_cast<quint64>(st.st_ino);
    stamp->size = static_cast<qint64>(st.st_size);
    stamp->mtimeNs = static_cast<qint64>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    return true;
}

QPixmap ThumbnailPixmapCache::decode(const QString &path, int width, int height)
{
    const cv::Mat mat = OpenCVTool::LoadMat(path, cv::IMREAD_UNCHANGED);
    if (mat.empty())
        return QPixmap();
    const QPixmap pixmap = QPixmap::fromImage(OpenCVTool::MatToQImage(mat));
    if (pixmap.isNull())
        return QPixmap();
    return pixmap.scaled(width, height, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

QPixmap ThumbnailPixmapCache::pixmap(const QString &path, int width, int height)
{
    Stamp stamp;
    const QString key = path + QLatin1Char('|') + QString::number(width) + QLatin1Char('x')
                        + QString::number(height);
    if (!stampOf(path, &stamp)) {
        m_cache.remove(key);
        return QPixmap();
    }
    if (Entry *entry = m_cache.object(key)) {
        if (entry->stamp == stamp)
            return entry->pixmap;
    }
    ++m_decodes;
    QPixmap decoded = decode(path, width, height);
    // A file replaced while it was read gives a picture of either version; the stamp taken
    // after decoding makes the next request check again in that case.
    Stamp after;
    if (!stampOf(path, &after) || !(after == stamp))
        return decoded;
    auto *entry = new Entry{stamp, decoded};
    // Roughly the bytes held: 100 by 50 at 32 bits costs 20000. A null pixmap costs 1 and is
    // stored too, so an unchanged file that cannot be decoded is not read again while its entry
    // stays.
    const int cost = qMax(1, decoded.width() * decoded.height() * qMax(1, decoded.depth() / 8));
    // The cache owns the entry and deletes it at once if it costs more than the limit, so the
    // local copy is returned.
    m_cache.insert(key, entry, cost);
    return decoded;
}
