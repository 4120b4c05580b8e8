/*
 * Builds a "searchdb" request for the box and turns its reply into file records. The constructor
 * fixes the URL, body, timeout and reporting before the thread starts, so the query cannot change
 * afterwards. The outcome comes back through deliverResult or deliverError, which pass it on as
 * signals.
 */
#include "SearchFileInfoListThread.h"

#include "ApiLog.h"
#include "DeviceRequest.h"
#include "ListingRules.h"
#include "MetaTypes.h"
#include "RequestTimeouts.h"

#include <QJsonArray>
#include <QJsonObject>

namespace {

// Serves both as the "num" asked for and as the limit the reply is checked against, so the two
// stay equal.
constexpr int kSearchPageSize = 200;

QByteArray searchBody(const QString &pattern, const QStringList &clients, const QString &path,
                      const QString &uuid, const QString &ftype, const QString &order)
{
    QJsonObject params;
    params.insert(QStringLiteral("path"), path);
    params.insert(QStringLiteral("num"), kSearchPageSize);
    params.insert(QStringLiteral("ftype"), ListingRules::documentFtype(ftype));
    // An empty uuid or "all" sends no "uuid" key; another value goes out as it stands.
    if (!uuid.isEmpty() && uuid != QLatin1String("all"))
        params.insert(QStringLiteral("uuid"), uuid);
    params.insert(QStringLiteral("pattern"), pattern);
    params.insert(QStringLiteral("order"), order);
    params.insert(QStringLiteral("client"), QJsonArray::fromStringList(clients));
    return DeviceRequest::body(QStringLiteral("searchdb"), params);
}

RequestReporting searchFileInfoListReporting()
{
    RequestReporting r;
    r.emptyReplyText = SearchFileInfoListThread::tr("搜索文件失败");
    r.exchangeLog = RequestReporting::ExchangeLog::Reply;
    r.replyLabel = "search ";
    return r;
}

} // namespace

SearchFileInfoListThread::SearchFileInfoListThread(const QString &pattern,
                                                   const QStringList &clients,
                                                   const QString &path, const QString &uuid,
                                                   const QString &ftype, const QString &order)
    : RequestThread(DeviceRequest::url("nexum/file"),
                    searchBody(pattern, clients, path, uuid, ftype, order), kListingTimeout,
                    searchFileInfoListReporting())
{
    QuorixPC::registerMetaTypes();
}

SearchFileInfoListThread::~SearchFileInfoListThread()
{
    // Must happen here, while this class's overrides still exist: after this destructor a running
    // request could no longer reach them.
    stopAndWait();
}

void SearchFileInfoListThread::deliverResult(const QJsonValue &data)
{
    const ListingRules::Page page = ListingRules::page(data, [](const ListingRules::EntryFields &entry) {
        // The optional is always filled, so this step drops no entry.
        return std::optional<QuorixPC::FileInfo>(
            ListingRules::fileInfo(entry, ListingRules::Listing::Search));
    }, kSearchPageSize);
    // An overfull page is refused whole, not cut to 200; the return keeps myfinished from being
    // emitted.
    if (page.overfull) {
        ApiLog::line(QByteArray("search page holds more entries than asked for, refused"));
        deliverUnreadable();
        return;
    }
    emit myfinished(QVariant::fromValue(page.files), page.pages);
}

void SearchFileInfoListThread::deliverError(int code, const QString &text)
{
    emit myerror(code, text);
}

