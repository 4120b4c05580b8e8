/*
 * Deletes a list of entries with one "delete" command, after turning each path into the box's own
 * form. The reply's data is not used, so success is a bare signal.
 */
#include "DelFileThread.h"

#include "ApiLog.h"
#include "DeviceRequest.h"
#include "RequestTimeouts.h"

#include <QJsonArray>
#include <QJsonObject>

namespace {

QByteArray deleteBody(const QStringList &paths)
{
    QJsonArray boxPaths;
    // Order and duplicates are kept: "a/b" and "a/c" become the array "a\b", "a\c".
    for (const QString &path : paths)
        boxPaths.append(DeviceRequest::boxPath(path));
    return DeviceRequest::body(QStringLiteral("manage"),
                               QJsonObject{{QStringLiteral("cmd"), QStringLiteral("delete")},
                                           {QStringLiteral("path"), boxPaths}});
}

RequestReporting delFileReporting()
{
    RequestReporting r;
    r.emptyReplyText = RequestThread::invalidResponseText();
    r.transferErrorLabel = "error msg for DelFileThread:";
    r.logsFailures = true;
    return r;
}

} // namespace

DelFileThread::DelFileThread(const QStringList &paths)
    : RequestThread(DeviceRequest::url("nexum/v1/file"), deleteBody(paths), kSingleItemTimeout,
                    delFileReporting())
{
}

DelFileThread::~DelFileThread()
{
    ApiLog::line("DelFileThread del");
    // Has to happen before this class's part of the object, with its deliver overrides, is gone.
    stopAndWait();
}

void DelFileThread::deliverResult(const QJsonValue &)
{
    emit myfinished();
}

void DelFileThread::deliverError(int code, const QString &text)
{
    emit myerror(code, text);
}
