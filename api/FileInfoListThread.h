#pragma once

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

private:
    FileInfoListThread(int area, const QStringList *clients, const QString &path,
                       const QString &clientFolder, const QString &ftype, const QString &order,
                       int page, int num);

    const int m_area;
    const QString m_path;
    const QString m_clientFolder;
    const bool m_shareRoot;
    // Copied on the creating thread: the safebox root shows only this user's entries.
    const QString m_uid;
};
