/*
 * Packs one command and its pid list into the body of a single "manage" request, which
 * RequestThread carries out, and turns the outcome into one of two signals.
 */
#include "operaSpaceTaskThread.h"

#include "ApiLog.h"
#include "DeviceRequest.h"

#include <QJsonArray>
#include <QJsonObject>

namespace {

constexpr int kTaskCommandTimeout = 30;

RequestReporting operaSpaceTaskReporting()
{
    RequestReporting r;
    r.emptyReplyText = RequestThread::invalidResponseText();
    r.transferErrorLabel = "error msg for operaSpaceTaskThread:";
    r.logsFailures = true;
    return r;
}

} // namespace

operaSpaceTaskThread::operaSpaceTaskThread(const QStringList &pids, const QString &cmd)
    : RequestThread(DeviceRequest::url("nexum/v1/file/task"),
                    DeviceRequest::body(QStringLiteral("manage"),
                                        QJsonObject{{QStringLiteral("pid"),
                                                     QJsonArray::fromStringList(pids)},
                                                    {QStringLiteral("cmd"), cmd}}),
                    kTaskCommandTimeout, operaSpaceTaskReporting())
{
}

operaSpaceTaskThread::~operaSpaceTaskThread()
{
    ApiLog::line("delete operaSpaceTaskThread");
    // Stops the thread while this class's overrides still exist; left to the base destructor, a
    // late result could no longer reach them.
    stopAndWait();
}

void operaSpaceTaskThread::deliverResult(const QJsonValue &)
{
    // The reply's data is dropped, so listeners learn only that the command succeeded, not what
    // became of each pid.
    emit myfinished();
}

void operaSpaceTaskThread::deliverError(int code, const QString &text)
{
    emit myerror(code, text);
}
