/*
 * Sends the session token and the given code as a form, and reports the outcome through myfinished
 * or myerror. The reporting rules set up before the start decide which text a failure carries.
 */
#include "JoinDeviceThread.h"

#include "ApiLog.h"
#include "CloudRequest.h"
#include "GlobalConfig.h"
#include "JsonFields.h"
#include "RequestTimeouts.h"

#include <QJsonObject>

namespace {

// The cloud answers an unknown code with the general parameter error.
constexpr int kUnknownCode = -40002;

RequestReporting joinDeviceReporting()
{
    RequestReporting r;
    r.emptyReplyText = JoinDeviceThread::tr("邀请码加入设备失败");
    r.unparsableReplyText = r.emptyReplyText;
    // Only this code gets a text of its own here, one that points the user to the typed code.
    r.refusalTexts.insert(kUnknownCode, QStringLiteral("设备不存在，请确认邀请码是否正确"));
    r.exchangeLog = RequestReporting::ExchangeLog::Reply;
    return r;
}

} // namespace

JoinDeviceThread::JoinDeviceThread(const QString &code)
    : RequestThread(CloudRequest::url("v1/user/invite/code/join"),
                    CloudRequest::form({{"token", g_config.sessionInfo.token}, {"code", code}}),
                    kCloudTimeout, joinDeviceReporting())
{
}

JoinDeviceThread::~JoinDeviceThread()
{
    ApiLog::line("delete JoinDeviceThread");
    stopAndWait();
}

void JoinDeviceThread::deliverResult(const QJsonValue &data)
{
    // A missing or non-text name arrives as an empty string; the join still counts as finished.
    emit myfinished(JsonFields::text(data.toObject().value(QStringLiteral("name"))));
}

void JoinDeviceThread::deliverError(int code, const QString &text)
{
    emit myerror(code, text);
}

