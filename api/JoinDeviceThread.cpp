#include "JoinDeviceThread.h"

#include "ApiExchange.h"
#include "ApiLog.h"
#include "CloudRequest.h"
#include "ErrorHandle.h"
#include "GlobalConfig.h"
#include "JsonFields.h"

namespace {

constexpr int kCloudTimeout = 30;
// The cloud answers an unknown code with the general parameter error.
constexpr int kUnknownCode = -40002;

} // namespace

JoinDeviceThread::JoinDeviceThread(const QString &code)
    : m_url(CloudRequest::url("v1/user/invite/code/join")),
      m_form(CloudRequest::form({{"token", g_config.sessionInfo.token}, {"code", code}}))
{
}

JoinDeviceThread::~JoinDeviceThread()
{
    ApiLog::line("delete JoinDeviceThread");
    requestInterruption();
    quit();
    wait();
}

void JoinDeviceThread::run()
{
    const ApiExchange e = ApiExchange::send(m_url, m_form, kCloudTimeout);
    ApiLog::line(e.reply);
    switch (e.outcome) {
    case ApiExchange::Outcome::TransferFailed:
        emit myerror(e.curlCode, tr("网络连接失败"));
        return;
    case ApiExchange::Outcome::Empty:
        emit myerror(0, tr("邀请码加入设备失败"));
        return;
    case ApiExchange::Outcome::Unparsable:
        emit myerror(-1, tr("邀请码加入设备失败"));
        return;
    case ApiExchange::Outcome::Succeeded:
        emit myfinished(JsonFields::text(e.data().toObject().value(QStringLiteral("name"))));
        return;
    case ApiExchange::Outcome::Refused:
        break;
    }
    int code = 0;
    QString message;
    g_errorHandle.handle(e.reply, &code, &message);
    if (code == kUnknownCode)
        message = QStringLiteral("设备不存在，请确认邀请码是否正确");
    emit myerror(code, message);
}
