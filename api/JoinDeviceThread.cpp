#include "JoinDeviceThread.h"

#include "ApiLog.h"
#include "CloudRequest.h"
#include "GlobalConfig.h"
#include "JsonFields.h"

#include <QJsonObject>

namespace {

constexpr int kCloudTimeout = 30;
// The cloud answers an unknown code with the general parameter error.
constexpr int kUnknownCode = -40002;

} // namespace

JoinDeviceThread::JoinDeviceThread(const QString &code)
    : RequestThread(CloudRequest::url("v1/user/invite/code/join"),
                    CloudRequest::form({{"token", g_config.sessionInfo.token}, {"code", code}}),
                    kCloudTimeout)
{
}

JoinDeviceThread::~JoinDeviceThread()
{
    ApiLog::line("delete JoinDeviceThread");
    stopAndWait();
}

void JoinDeviceThread::deliverResult(const QJsonValue &data)
{
    emit myfinished(JsonFields::text(data.toObject().value(QStringLiteral("name"))));
}

void JoinDeviceThread::deliverError(int code, const QString &text)
{
    emit myerror(code, text);
}

QString JoinDeviceThread::emptyReplyText() const
{
    return tr("邀请码加入设备失败");
}

QString JoinDeviceThread::unparsableReplyText() const
{
    return tr("邀请码加入设备失败");
}

QString JoinDeviceThread::refusalText(int code, const QString &tableText) const
{
    return code == kUnknownCode ? QStringLiteral("设备不存在，请确认邀请码是否正确") : tableText;
}

void JoinDeviceThread::logExchange(const QByteArray &reply) const
{
    ApiLog::line(reply);
}
