/*
 * Lists one page of a folder on the box, leaving out entries that the user should not see in it. A
 * reply can arrive as parsed data through deliverResult(), or as raw bytes through readOwnReply(),
 * which stores the page in m_read for deliverOwnReading(). Both routes filter with entryOf() and
 * finish in deliverPage(), so the rules for entries and page size have to be changed only once.
 */
#include "FileInfoListThread.h"

#include "ApiLog.h"
#include "DeviceRequest.h"
#include "GlobalConfig.h"
#include "JsonFields.h"
#include "ListingRules.h"
#include "MetaTypes.h"
#include "NavigationTypes.h"
#include "RequestTimeouts.h"

#include <QJsonArray>
#include <QJsonObject>

namespace {

QByteArray listBody(int area, const QStringList *clients, const QString &path,
                    const QString &ftype, const QString &order, int page, int num)
{
    QJsonObject params;
    // For an area's root the path is left out, and "area" alone names the place to list.
    if (!ListingRules::isAreaRoot(path))
        params.insert(QStringLiteral("path"), path);
    params.insert(QStringLiteral("area"), area);
    params.insert(QStringLiteral("ftype"), ftype);
    params.insert(QStringLiteral("order"), order);
    params.insert(QStringLiteral("num"), num);
    params.insert(QStringLiteral("page"), page);
    // Null and empty differ: null omits "client", while an empty list sends an empty array. The
    // public constructor that takes a list therefore always sends the key.
    if (clients)
        params.insert(QStringLiteral("client"), QJsonArray::fromStringList(*clients));
    return DeviceRequest::body(QStringLiteral("list"), params);
}

RequestReporting fileInfoListReporting()
{
    RequestReporting r;
    r.emptyReplyText = FileInfoListThread::tr("获取文件列表失败");
    r.transferErrorLabel = "error msg for list file:";
    r.exchangeLog = RequestReporting::ExchangeLog::Reply;
    return r;
}

} // namespace

FileInfoListThread::FileInfoListThread(int area, const QStringList &clients, const QString &path,
                                       const QString &clientFolder, const QString &ftype,
                                       const QString &order, int page, int num)
    : FileInfoListThread(area, &clients, path, clientFolder, ftype, order, page, num)
{
}

FileInfoListThread::FileInfoListThread(int area, const QString &path, const QString &clientFolder,
                                       const QString &ftype, const QString &order, int page,
                                       int num)
    : FileInfoListThread(area, nullptr, path, clientFolder, ftype, order, page, num)
{
}

// The clients pointer is read while the body is built and not kept, so the caller's list need not
// outlive the constructor. The uid is copied here, so later session changes do not affect the
// filter.
FileInfoListThread::FileInfoListThread(int area, const QStringList *clients, const QString &path,
                                       const QString &clientFolder, const QString &ftype,
                                       const QString &order, int page, int num)
    : RequestThread(DeviceRequest::url("nexum/v1/file"),
                    listBody(area, clients, path, ftype, order, page, num), kListingTimeout,
                    fileInfoListReporting()),
      m_area(area),
      m_path(path),
      m_clientFolder(clientFolder),
      m_shareRoot(clientFolder == QLatin1String("share/")),
      m_uid(g_config.sessionInfo.uid),
      m_num(num)
{
    QuorixPC::registerMetaTypes();
}

FileInfoListThread::~FileInfoListThread()
{
    stopAndWait();
}

// Returns nullopt for an entry to be left out of the page.
std::optional<QuorixPC::FileInfo> FileInfoListThread::entryOf(const ListingRules::EntryFields &fields) const
{
    using ListingRules::Field;
    const bool safeboxRoot = m_area == SafeboxStation && m_path == QLatin1String("safebox/");
    // In the safebox root only the user's own entries stay: with m_uid "12", an entry whose uid
    // reads as "15" is dropped. Deeper safebox folders are not filtered by uid.
    if (safeboxRoot && JsonFields::textOrNumber(fields.value(Field::Uid)) != m_uid)
        return std::nullopt;
    if (m_shareRoot && JsonFields::integer(fields.value(Field::Fdelete)) == 1)
        return std::nullopt;
    QuorixPC::FileInfo info = ListingRules::fileInfo(fields, ListingRules::Listing::Folder);
    // True for each path of area 0, but in other areas only at the root.
    const bool useName = m_area == 0 || ListingRules::isAreaRoot(m_path);
    info.clientPath = ListingRules::clientPath(info, m_clientFolder, useName);
    return info;
}

void FileInfoListThread::deliverPage(const ListingRules::Page &page)
{
    if (page.overfull) {
        ApiLog::line(QByteArray("list page holds more entries than asked for, refused"));
        // Set before deliverUnreadable(), so that whatever this call runs can already see why the
        // page was refused.
        m_refusedOverfull = true;
        deliverUnreadable();
        return;
    }
    emit myfinished(QVariant::fromValue(page.files), page.pages);
}

void FileInfoListThread::deliverResult(const QJsonValue &data)
{
    deliverPage(ListingRules::page(
        data, [this](const ListingRules::EntryFields &fields) { return entryOf(fields); }, m_num));
}

bool FileInfoListThread::readOwnReply(const QByteArray &reply)
{
    std::optional<ListingRules::Page> page = ListingRules::readPage(
        reply, [this](const ListingRules::EntryFields &fields) { return entryOf(fields); }, m_num);
    // On failure m_read keeps its former value, because it is assigned only once a page has been
    // read.
    if (!page)
        return false;
    m_read = std::move(*page);
    return true;
}

void FileInfoListThread::deliverOwnReading()
{
    const ListingRules::Page page = std::move(m_read);
    // A moved-from page has no specified content, so m_read is reset to an empty one before any
    // receiver runs.
    m_read = ListingRules::Page();
    deliverPage(page);
}

void FileInfoListThread::deliverError(int code, const QString &text)
{
    emit myerror(code, text);
}

