/*
 * Sends a single "mkdir" command to the box's file route and passes the outcome on as a signal.
 * The whole request is built in the constructor.
 */
#include "CreateDirThread.h"

#include "ApiLog.h"
#include "DeviceRequest.h"
#include "JsonFields.h"
#include "RequestTimeouts.h"

#include <QJsonObject>

namespace {

RequestReporting createDirReporting()
{
    RequestReporting r;
    r.emptyReplyText = RequestThread::invalidResponseText();
    r.transferErrorLabel = "error msg for CreateDirThread:";
    r.logsFailures = true;
    return r;
}

} // namespace

// The box takes the new folder's path in the "/" form, unlike delete and rename.
CreateDirThread::CreateDirThread(const QString &path, int overwrite)
    : RequestThread(DeviceRequest::url("nexum/v1/file"),
                    DeviceRequest::body(QStringLiteral("manage"),
                                        QJsonObject{{QStringLiteral("cmd"), QStringLiteral("mkdir")},
                                                    {QStringLiteral("path"), path},
                                                    {QStringLiteral("overwrite"), overwrite}}),
                    kSingleItemTimeout, createDirReporting())
{
}

CreateDirThread::~CreateDirThread()
{
    ApiLog::line("CreateDirThread del");
    // Called while the object is still a CreateDirThread: after this body, virtual calls no longer
    // reach its deliver overrides.
    stopAndWait();
}

void CreateDirThread::deliverResult(const QJsonValue &data)
{
    // The path comes from the reply, not from the request; data that is no object reads as an
    // empty one.
    emit myfinished(JsonFields::text(data.toObject().value(QStringLiteral("path"))));
}

void CreateDirThread::deliverError(int code, const QString &text)
{
    emit myerror(code, text);
}
