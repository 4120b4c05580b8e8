/*
 * Sends one share command with its list of paths to the box and answers with either myfinished or
 * myerror. The request is complete once the constructor has run; the two handlers only translate
 * the outcome into signals.
 */
#include "OperateShareListThread.h"

#include "DeviceRequest.h"

#include <QJsonArray>
#include <QJsonObject>

namespace {

constexpr int kShareTimeout = 30;
constexpr int kAlreadyExists = -40005;

QByteArray shareBody(const QString &cmd, const QStringList &paths, const QString &name)
{
    QJsonObject params{{QStringLiteral("cmd"), cmd},
                       {QStringLiteral("path"), QJsonArray::fromStringList(paths)}};
    // The name goes out only with "add" and only when there is one: "add" with "Docs" sends cmd,
    // path and name, while any other command drops "Docs" without notice.
    if (cmd == QLatin1String("add") && !name.isEmpty())
        params.insert(QStringLiteral("name"), name);
    return DeviceRequest::body(QStringLiteral("share"), params);
}

RequestReporting operateShareListReporting()
{
    RequestReporting r;
    r.emptyReplyText = OperateShareListThread::tr("操作分享文件失败");
    r.refusalTexts.insert(kAlreadyExists, OperateShareListThread::tr("共享文件/文件夹已经存在。"));
    r.transferErrorLabel = "error msg for OperateShareListThread:";
    r.exchangeLog = RequestReporting::ExchangeLog::Reply;
    return r;
}

} // namespace

OperateShareListThread::OperateShareListThread(const QString &cmd, const QStringList &paths,
                                               const QString &name)
    : RequestThread(DeviceRequest::url("nexum/v1/sys"), shareBody(cmd, paths, name), kShareTimeout,
                    operateShareListReporting())
{
}

OperateShareListThread::~OperateShareListThread()
{
    // Waits while the overrides below still exist for the worker to call.
    stopAndWait();
}

void OperateShareListThread::deliverResult(const QJsonValue &)
{
    emit myfinished(true);
}

void OperateShareListThread::deliverError(int code, const QString &text)
{
    emit myerror(code, text);
}

