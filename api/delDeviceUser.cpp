/*
 * Builds the cloud request that unbinds one user from the box of the current session, and turns
 * its outcome into one of two signals. The token and sn are read when the object is created, so a
 * later change of session does not alter the request.
 */
#include "delDeviceUser.h"

#include "ApiLog.h"
#include "CloudRequest.h"
#include "GlobalConfig.h"
#include "RequestTimeouts.h"

namespace {

RequestReporting delDeviceUserReporting()
{
    RequestReporting r;
    r.emptyReplyText = delDeviceUser::tr("服务器删除用户失败");
    r.transferErrorLabel = "error msg for delDeviceUser:";
    r.exchangeLog = RequestReporting::ExchangeLog::Reply;
    r.replyLabel = "delDeviceUser:";
    return r;
}

} // namespace

delDeviceUser::delDeviceUser(const QString &delUid, const QString &isShift)
    : RequestThread(CloudRequest::url("v1/user/remove"),
                    CloudRequest::form({{"token", g_config.sessionInfo.token},
                                        {"sn", g_config.sessionInfo.device.sn},
                                        {"del_uid", delUid},
                                        {"is_shift", isShift}}),
                    kCloudTimeout, delDeviceUserReporting())
{
}

delDeviceUser::~delDeviceUser()
{
    ApiLog::line("delete delDeviceUser");
    stopAndWait();
}

void delDeviceUser::deliverResult(const QJsonValue &data)
{
    // Success carries no payload; the signal alone tells it.
    Q_UNUSED(data);
    emit myfinished();
}

void delDeviceUser::deliverError(int code, const QString &text)
{
    Q_UNUSED(text);
    // The code passes through, while the reply's own text gives way to the fixed one.
    emit myerror(code, tr("服务器删除用户失败"));
}

