#pragma once

#include "FileRecords.h"

#include <QJsonValue>
#include <QString>

#include <functional>
#include <optional>

// How the box's listing replies become FileInfo records, shared by the folder listing, the
// category listing and the search.
namespace ListingRules {

enum class Listing { Folder, Category, Search };

// One element of "files". An element that is not an object gives a default record.
// shootingTime: a category listing of pictures ordered by shooting time shows that time.
QuorixPC::FileInfo fileInfo(const QJsonValue &entry, Listing listing, bool shootingTime = false);

// One page of a listing reply: its records in the box's order and how many pages the listing has.
struct Page
{
    QuorixPC::FileInfoList files;
    int pages = 0;
};

// The page in the "data" of a listing reply; entry makes the record of one element of "files", or
// nothing for an element the listing leaves out.
Page page(const QJsonValue &data,
          const std::function<std::optional<QuorixPC::FileInfo>(const QJsonValue &)> &entry);

// "backup/", "share/" and "safebox/": a listing of these (or of an empty path) names no folder.
bool isAreaRoot(const QString &path);

// The "ftype" member of a category listing or a search: "docall" follows the document kind of
// the category setting. Reads g_config, so it runs on the creating thread.
QJsonValue documentFtype(const QString &ftype);

// The path under which a folder listing's entry is addressed in the views.
QString clientPath(const QuorixPC::FileInfo &info, const QString &clientFolder, bool useName);

} // namespace ListingRules
