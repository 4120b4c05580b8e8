#include "SearchFileInfoListThread.h"

#include "ApiLog.h"
#include "DeviceRequest.h"
#include "JsonFields.h"
#include "ListingRules.h"
#include "MetaTypes.h"

#include <QJsonArray>
#include <QJsonObject>

namespace {

constexpr int kListingTimeout = 30;
constexpr int kSearchPageSize = 200;

QByteArray searchBody(const QString &pattern, const QStringList &clients, const QString &path,
                      const QString &uuid, const QString &ftype, const QString &order)
{
    QJsonObject params;
    params.insert(QStringLiteral("path"), path);
    params.insert(QStringLiteral("num"), kSearchPageSize);
    params.insert(QStringLiteral("ftype"), ListingRules::documentFtype(ftype));
    if (!uuid.isEmpty() && uuid != QLatin1String("all"))
        params.insert(QStringLiteral("uuid"), uuid);
    params.insert(QStringLiteral("pattern"), pattern);
    params.insert(QStringLiteral("order"), order);
    params.insert(QStringLiteral("client"), QJsonArray::fromStringList(clients));
    return DeviceRequest::body(QStringLiteral("searchdb"), params);
}

} // namespace

SearchFileInfoListThread::SearchFileInfoListThread(const QString &pattern,
                                                   const QStringList &clients,
                                                   const QString &path, const QString &uuid,
                                                   const QString &ftype, const QString &order)
    : RequestThread(DeviceRequest::url("nexum/file"),
                    searchBody(pattern, clients, path, uuid, ftype, order), kListingTimeout)
{
    QuorixPC::registerMetaTypes();
}

SearchFileInfoListThread::~SearchFileInfoListThread()
{
    stopAndWait();
}

void SearchFileInfoListThread::deliverResult(const QJsonValue &data)
{
    const QJsonObject object = data.toObject();
    const int pages = JsonFields::integer(object.value(QStringLiteral("pages")));
    QuorixPC::FileInfoList list;
    const QJsonArray files = object.value(QStringLiteral("files")).toArray();
    list.reserve(files.size());
    for (const QJsonValue &entry : files)
        list.append(ListingRules::fileInfo(entry, ListingRules::Listing::Search));
    emit myfinished(QVariant::fromValue(list), pages);
}

void SearchFileInfoListThread::deliverError(int code, const QString &text)
{
    emit myerror(code, text);
}

QString SearchFileInfoListThread::emptyReplyText() const
{
    return tr("搜索文件失败");
}

void SearchFileInfoListThread::logExchange(const QByteArray &reply) const
{
    ApiLog::line("search " + reply);
}
