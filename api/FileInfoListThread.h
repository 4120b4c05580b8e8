#pragma once

#include "ListingRules.h"
#include "RequestThread.h"

#include <QStringList>
#include <QVariant>

#include <atomic>

// One page of a folder listing ("list"), delivered as a FileInfoList with the box's page count. A
// page of more entries than the page size asked for ends with the listing's error text.
class FileInfoListThread : public RequestThread
{
    Q_OBJECT

public:
    FileInfoListThread(int area, const QStringList &clients, const QString &path,
                       const QString &clientFolder, const QString &ftype, const QString &order,
                       int page, int num);
    FileInfoListThread(int area, const QString &path, const QString &clientFolder,
                       const QString &ftype, const QString &order, int page, int num);
    ~FileInfoListThread() override;

    // Whether the page was refused for holding more entries than asked for (myerror told so);
    // read once the thread has ended.
    bool refusedOverfullPage() const { return m_refusedOverfull.load(); }

signals:
    void myfinished(QVariant list, int pages);
    void myerror(int code, QString message);

protected:
    void deliverResult(const QJsonValue &data) override;
    void deliverError(int code, const QString &text) override;
    // A page of hundreds of entries is read in one pass straight into its records.
    bool readOwnReply(const QByteArray &reply) override;
    void deliverOwnReading() override;

private:
    FileInfoListThread(int area, const QStringList *clients, const QString &path,
                       const QString &clientFolder, const QString &ftype, const QString &order,
                       int page, int num);

    // The record of one entry of the page, or nothing for an entry this view does not show.
    std::optional<QuorixPC::FileInfo> entryOf(const ListingRules::EntryFields &fields) const;
    // The page, or the listing's error when it holds more entries than were asked for.
    void deliverPage(const ListingRules::Page &page);

    const int m_area;
    const QString m_path;
    const QString m_clientFolder;
    const bool m_shareRoot;
    // Copied on the creating thread: the safebox root shows only this user's entries.
    const QString m_uid;
    // The page size asked for: a page with more entries is refused.
    const int m_num;
    std::atomic<bool> m_refusedOverfull{false};
    ListingRules::Page m_read;
};
