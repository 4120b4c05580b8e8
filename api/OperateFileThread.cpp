/*
 * Moves or copies one entry on the box and reports success and failure through one signal. The
 * constructor fixes address, body and reporting before the thread runs, so the outcome handlers
 * need only m_move to tell the receiver which operation has ended.
 */
#include "OperateFileThread.h"

#include "ApiLog.h"
#include "DeviceRequest.h"
#include "JsonFields.h"

#include <QJsonObject>

namespace {

constexpr int kMoveCopyTimeout = 30;

QByteArray operateBody(const QString &path, const QString &todir, bool move)
{
    return DeviceRequest::body(
        QStringLiteral("manage"),
        QJsonObject{{QStringLiteral("cmd"), move ? QStringLiteral("move") : QStringLiteral("copy")},
                    {QStringLiteral("path"), DeviceRequest::boxPath(path)},
                    {QStringLiteral("todir"), DeviceRequest::boxPath(todir)}});
}

RequestReporting operateFileReporting()
{
    RequestReporting r;
    r.emptyReplyText = OperateFileThread::tr("无效的返回信息");
    r.exchangeLog = RequestReporting::ExchangeLog::Request;
    return r;
}

} // namespace

OperateFileThread::OperateFileThread(const QString &path, const QString &todir, bool move, int)
    : RequestThread(DeviceRequest::url("nexum/v1/file"), operateBody(path, todir, move),
                    kMoveCopyTimeout, operateFileReporting()),
      m_move(move)
{
}

OperateFileThread::~OperateFileThread()
{
    ApiLog::line("delete OperateFileThread");
    // Has to happen in this destructor: once it returns, m_move and the overrides below are gone,
    // and a worker still running could not use them.
    stopAndWait();
}

void OperateFileThread::deliverResult(const QJsonValue &data)
{
    // Only a move passes on the id from the reply; a successful copy reports an empty text.
    if (m_move)
        emit OnOperateFileResultSignal(true, true,
                                       JsonFields::text(data.toObject().value(QStringLiteral("id"))));
    else
        emit OnOperateFileResultSignal(false, true, QString());
}

void OperateFileThread::deliverError(int, const QString &text)
{
    emit OnOperateFileResultSignal(m_move, false, text);
}

