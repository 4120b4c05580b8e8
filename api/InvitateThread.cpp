/*
 * Sends the session's token and the sn of the box in use as a form, then turns the base class's
 * outcome into either myfinished or myerror.
 */
#include "InvitateThread.h"

#include "ApiLog.h"
#include "CloudRequest.h"
#include "GlobalConfig.h"
#include "JsonFields.h"
#include "RequestTimeouts.h"

#include <QJsonObject>

namespace {

RequestReporting invitateReporting()
{
    RequestReporting r;
    r.emptyReplyText = InvitateThread::tr("生成邀请码失败");
    // An empty and an unparsable reply give the user the same message.
    r.unparsableReplyText = r.emptyReplyText;
    r.exchangeLog = RequestReporting::ExchangeLog::Reply;
    return r;
}

} // namespace

InvitateThread::InvitateThread()
    : RequestThread(CloudRequest::url("v1/user/invite/gen/code"),
                    CloudRequest::form({{"token", g_config.sessionInfo.token},
                                        {"sn", g_config.sessionInfo.device.sn}}),
                    kCloudTimeout, invitateReporting())
{
}

InvitateThread::~InvitateThread()
{
    ApiLog::line("delete InvitateThread");
    stopAndWait();
}

void InvitateThread::deliverResult(const QJsonValue &data)
{
    // If data is no object or its code is not a text, the signal carries an empty string.
    emit myfinished(JsonFields::text(data.toObject().value(QStringLiteral("code"))));
}

void InvitateThread::deliverError(int code, const QString &text)
{
    emit myerror(code, text);
}

