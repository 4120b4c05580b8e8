#include "InvitateThread.h"

#include "ApiExchange.h"
#include "ApiLog.h"
#include "CloudRequest.h"
#include "ErrorHandle.h"
#include "GlobalConfig.h"
#include "JsonFields.h"

namespace {

constexpr int kCloudTimeout = 30;

} // namespace

InvitateThread::InvitateThread()
    : m_url(CloudRequest::url("v1/user/invite/gen/code")),
      m_form(CloudRequest::form({{"token", g_config.sessionInfo.token},
                                 {"sn", g_config.sessionInfo.device.sn}}))
{
}

InvitateThread::~InvitateThread()
{
    ApiLog::line("delete InvitateThread");
    requestInterruption();
    quit();
    wait();
}

void InvitateThread::run()
{
    const ApiExchange e = ApiExchange::send(m_url, m_form, kCloudTimeout);
    ApiLog::line(e.reply);
    switch (e.outcome) {
    case ApiExchange::Outcome::TransferFailed:
        emit myerror(e.curlCode, tr("网络连接失败"));
        return;
    case ApiExchange::Outcome::Empty:
        emit myerror(0, tr("生成邀请码失败"));
        return;
    case ApiExchange::Outcome::Unparsable:
        emit myerror(-1, tr("生成邀请码失败"));
        return;
    case ApiExchange::Outcome::Succeeded:
        emit myfinished(JsonFields::text(e.data().toObject().value(QStringLiteral("code"))));
        return;
    case ApiExchange::Outcome::Refused:
        break;
    }
    int code = 0;
    QString message;
    g_errorHandle.handle(e.reply, &code, &message);
    emit myerror(code, message);
}
