/*
 * Renames one entry on the box through the "manage" command and reports the outcome as myfinished
 * or myerror. The constructor hands the whole request to the base class, and the handlers pass its
 * outcome on.
 */
#include "RenameThread.h"

#include "DeviceRequest.h"
#include "RequestTimeouts.h"

#include <QJsonObject>

namespace {

// The box refuses a rename with the general code while the file is open somewhere.
constexpr int kFileInUse = -40000;

RequestReporting renameReporting()
{
    RequestReporting r;
    r.emptyReplyText = RequestThread::invalidResponseText();
    r.refusalTexts.insert(kFileInUse, QStringLiteral("文件正在使用"));
    r.transferErrorLabel = "error msg for RenameThread:";
    r.logsFailures = true;
    return r;
}

} // namespace

// Only path is converted with boxPath; newname is a bare name and is sent as given.
RenameThread::RenameThread(const QString &path, const QString &newname)
    : RequestThread(DeviceRequest::url("nexum/v1/file"),
                    DeviceRequest::body(QStringLiteral("manage"),
                                        QJsonObject{{QStringLiteral("cmd"), QStringLiteral("rename")},
                                                    {QStringLiteral("path"), DeviceRequest::boxPath(path)},
                                                    {QStringLiteral("newname"), newname}}),
                    kSingleItemTimeout, renameReporting())
{
}

RenameThread::~RenameThread()
{
    // Waits here because the overrides below can no longer be reached once this destructor is
    // done.
    stopAndWait();
}

void RenameThread::deliverResult(const QJsonValue &)
{
    emit myfinished();
}

void RenameThread::deliverError(int code, const QString &text)
{
    // The code travels with the text, so a receiver can recognise kFileInUse without comparing
    // messages.
    emit myerror(code, text);
}

