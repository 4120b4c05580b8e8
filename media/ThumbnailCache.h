#pragma once

#include <QString>

#include "FileRecords.h"

// The on-disk cache of thumbnails of box files, a flat set of files in the client's base folder.
// A file is named by a hash of its box path, size and display time, so a changed file gets a new
// name; no part of a name ever comes from the box's text itself.
//
// Everything here is free of state and may run on any thread at once.

// <base>/<key>: the thumbnail, PNG content without an extension.
QString GetThumbnailCachePath(const QuorixPC::FileInfo &file);
// <base>/<key>temp: the picture fetched from the box that the thumbnail is made from.
QString GetTempThumbnailCachePath(const QuorixPC::FileInfo &file);
bool IsThumbnailCached(const QuorixPC::FileInfo &file);
bool IsTempThumbnailCached(const QuorixPC::FileInfo &file);

// The 16 hexadecimal digits that name a file's cache entries.
QString ThumbnailCacheKey(const QuorixPC::FileInfo &file);

// Writes a width x height letterboxed PNG thumbnail of the local picture at source to target. The
// picture is read through PictureDecoder: a format it does not allow, or a header announcing
// more pixels than its bound, is never decoded.
// gif: read the source through Qt's reader (GIF pictures). The target is replaced atomically, so a
// reader never sees half a thumbnail, and is left alone when the picture cannot be read. Returns
// whether a new thumbnail is in place.
bool MakeThumbnail(const QString &source, const QString &target, int width, int height, bool gif);

// Writes a PNG copy of the source scaled down to fit maxWidth x maxHeight, aspect ratio kept.
bool MakeScaledThumbnail(const QString &source, const QString &target, bool gif, int maxWidth,
                         int maxHeight);
// The same, from a picture already read into memory.
bool MakeScaledThumbnailOfBytes(const QByteArray &picture, const QString &target, bool gif,
                                int maxWidth, int maxHeight);
