/*
 * Asks the box for one page of a category and turns the reply's entries into FileInfo records. The
 * constructor fixes the request together with the two values needed later to read its reply: the
 * page size and whether shooting times apply. deliverResult() then emits either the page or an
 * error.
 */
#include "FileDBThread.h"

#include "ApiLog.h"
#include "DeviceRequest.h"
#include "ListingRules.h"
#include "MetaTypes.h"
#include "RequestTimeouts.h"

#include <QJsonArray>
#include <QJsonObject>

namespace {

QByteArray listDbBody(const QList<int> &areas, const QString &uuid, const QString &ftype,
                      const QString &order, int page, int num)
{
    QJsonArray areaArray;
    for (int area : areas)
        areaArray.append(area);
    QJsonObject params;
    params.insert(QStringLiteral("ftype"), ListingRules::documentFtype(ftype));
    params.insert(QStringLiteral("area"), areaArray);
    // An empty uuid and "all" both mean no filter by client, which is expressed by leaving the key
    // out.
    if (!uuid.isEmpty() && uuid != QLatin1String("all"))
        params.insert(QStringLiteral("uuid"), uuid);
    params.insert(QStringLiteral("num"), num);
    params.insert(QStringLiteral("page"), page);
    params.insert(QStringLiteral("order"), order);
    return DeviceRequest::body(QStringLiteral("listdb"), params);
}

RequestReporting fileDBReporting()
{
    RequestReporting r;
    r.emptyReplyText = FileDBThread::tr("获取分类文件失败");
    r.transferErrorLabel = "error msg for filedb:";
    return r;
}

} // namespace

// m_shootingTime needs both conditions: ftype "pic" with an order that begins with "sttime". Any
// other type with the same order leaves it false.
FileDBThread::FileDBThread(const QList<int> &areas, const QString &uuid, const QString &ftype,
                           const QString &order, int page, int num)
    : RequestThread(DeviceRequest::url("nexum/v1/file"),
                    listDbBody(areas, uuid, ftype, order, page, num), kListingTimeout, fileDBReporting()),
      m_shootingTime(ftype == QLatin1String("pic") && order.startsWith(QLatin1String("sttime"))),
      m_num(num)
{
    QuorixPC::registerMetaTypes();
}

FileDBThread::~FileDBThread()
{
    stopAndWait();
}

void FileDBThread::deliverResult(const QJsonValue &data)
{
    const ListingRules::Page page = ListingRules::page(data, [this](const ListingRules::EntryFields &entry) {
        // The optional is always filled, so this listing drops no entry by itself.
        return std::optional<QuorixPC::FileInfo>(
            ListingRules::fileInfo(entry, ListingRules::Listing::Category, m_shootingTime));
    }, m_num);
    // With m_num at 50, a page of 51 entries is refused as a whole, not cut to 50.
    if (page.overfull) {
        ApiLog::line(QByteArray("listdb page holds more entries than asked for, refused"));
        deliverUnreadable();
        return;
    }
    emit myfinished(QVariant::fromValue(page.files), page.pages);
}

void FileDBThread::deliverError(int code, const QString &text)
{
    emit myerror(code, text);
}

