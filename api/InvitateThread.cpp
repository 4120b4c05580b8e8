#include "InvitateThread.h"

#include "ApiLog.h"
#include "CloudRequest.h"
#include "GlobalConfig.h"
#include "JsonFields.h"

#include <QJsonObject>

namespace {

constexpr int kCloudTimeout = 30;

} // namespace

InvitateThread::InvitateThread()
    : RequestThread(CloudRequest::url("v1/user/invite/gen/code"),
                    CloudRequest::form({{"token", g_config.sessionInfo.token},
                                        {"sn", g_config.sessionInfo.device.sn}}),
                    kCloudTimeout)
{
}

InvitateThread::~InvitateThread()
{
    ApiLog::line("delete InvitateThread");
    stopAndWait();
}

void InvitateThread::deliverResult(const QJsonValue &data)
{
    emit myfinished(JsonFields::text(data.toObject().value(QStringLiteral("code"))));
}

void InvitateThread::deliverError(int code, const QString &text)
{
    emit myerror(code, text);
}

QString InvitateThread::emptyReplyText() const
{
    return tr("生成邀请码失败");
}

QString InvitateThread::unparsableReplyText() const
{
    return tr("生成邀请码失败");
}

void InvitateThread::logExchange(const QByteArray &reply) const
{
    ApiLog::line(reply);
}
