#pragma once

#include "ListingRules.h"
#include "RequestThread.h"

#include <QStringList>
#include <QVariant>

// One page of a folder listing ("list"), delivered as a FileInfoList with the box's page count.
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

    const int m_area;
    const QString m_path;
    const QString m_clientFolder;
    const bool m_shareRoot;
    // Copied on the creating thread: the safebox root shows only this user's entries.
    const QString m_uid;
    ListingRules::Page m_read;
};
