#include "ListingRules.h"

#include "GlobalConfig.h"
#include "JsonFields.h"

#include <QJsonArray>
#include <QJsonObject>

#include <cmath>

namespace ListingRules {

using QuorixPC::FileInfo;

FileInfo fileInfo(const QJsonValue &entry, Listing listing, bool shootingTime)
{
    FileInfo info;
    const QJsonObject o = entry.toObject();
    auto v = [&o](const char *key) { return o.value(QLatin1String(key)); };

    info.id = JsonFields::integer(v("id"));
    info.name = JsonFields::text(v("name"));
    info.path = JsonFields::text(v("path")).replace(QLatin1Char('\\'), QLatin1Char('/'));
    info.type = JsonFields::text(v("type"));
    info.dir = info.type == QLatin1String("dir");
    info.size = std::trunc(JsonFields::numberOrText(v("size")));
    info.uid = JsonFields::integerOrText(v("uid"));
    info.gid = JsonFields::integerOrText(v("gid"));

    switch (listing) {
    case Listing::Folder:
        info.displayTime = JsonFields::numberOrText(v("modtime"));
        info.udelete = JsonFields::integer(v("udelete"));
        break;
    case Listing::Category:
    case Listing::Search:
        info.clientPath = info.path;
        info.cttime = JsonFields::numberOrText(v("cttime"));
        info.modtime = JsonFields::numberOrText(v("modtime"));
        info.sttime = JsonFields::numberOrText(v("sttime"));
        info.duration = JsonFields::integer(v("duration"));
        if (listing == Listing::Category) {
            info.displayTime = shootingTime ? info.sttime : info.cttime;
            info.artist = JsonFields::text(v("artist"));
            info.album_name = JsonFields::text(v("album_name"));
        } else {
            info.displayTime = info.modtime;
        }
        break;
    }
    return info;
}

bool isAreaRoot(const QString &path)
{
    return path.isEmpty() || path == QLatin1String("backup/") || path == QLatin1String("safebox/")
        || path == QLatin1String("share/");
}

QJsonValue documentFtype(const QString &ftype)
{
    if (ftype != QLatin1String("docall"))
        return ftype;
    const QString setting = g_config.fileType;
    if (setting == QLatin1String("docall"))
        return QJsonArray{QStringLiteral("doc"), QStringLiteral("xls"), QStringLiteral("txt"),
                          QStringLiteral("pdf"), QStringLiteral("ppt")};
    return setting;
}

QString clientPath(const FileInfo &info, const QString &clientFolder, bool useName)
{
    // Put together in one buffer: a listing page makes one of these for each of its entries.
    QStringView component;
    if (useName) {
        component = info.name;
    } else {
        QStringView path(info.path);
        while (path.size() >= 2 && path.endsWith(QLatin1Char('/')))
            path.chop(1);
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        if (slash >= 0)
            component = path.mid(slash + 1);
    }
    QString result;
    result.reserve(clientFolder.size() + int(component.size()) + 2);
    result.append(clientFolder);
    if (!clientFolder.endsWith(QLatin1Char('/')))
        result.append(QLatin1Char('/'));
    result.append(component.data(), int(component.size()));
    if (info.dir && !result.endsWith(QLatin1Char('/')))
        result.append(QLatin1Char('/'));
    return result;
}

Page page(const QJsonValue &data,
          const std::function<std::optional<FileInfo>(const QJsonValue &)> &entry)
{
    const QJsonObject object = data.toObject();
    Page page;
    page.pages = JsonFields::integer(object.value(QStringLiteral("pages")));
    const QJsonArray files = object.value(QStringLiteral("files")).toArray();
    page.files.reserve(files.size());
    for (const QJsonValue &element : files) {
        std::optional<FileInfo> info = entry(element);
        if (info)
            page.files.append(std::move(*info));
    }
    return page;
}

} // namespace ListingRules
