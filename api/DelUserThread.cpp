/*
 * Runs two blocking exchanges in a row on the worker thread, the box's and then the cloud's. It
 * overrides perform() itself because the second request depends on the outcome of the first. Each
 * failing branch emits its own myerror() and returns, so control reaches the cloud request through
 * one case of the first switch.
 */
#include "DelUserThread.h"

#include "ApiExchange.h"
#include "ApiLog.h"
#include "CloudRequest.h"
#include "DeviceRequest.h"
#include "ErrorHandle.h"
#include "GlobalConfig.h"
#include "NetWorkBase.h"
#include "RequestTimeouts.h"

#include <QJsonObject>

namespace {

constexpr int kUserRemovalBoxTimeout = 10;

// The flag travels as text in both requests, so 1 is sent as "1" even inside the box's JSON.
QString cleanText(int clean)
{
    return QString::number(clean);
}

QByteArray boxBody(const QString &uid, int clean, const QString &delUuid)
{
    QJsonObject params;
    params.insert(QStringLiteral("username"), uid);
    // The key is sent in either case; with clean 0 its value is an empty text, whatever delUuid
    // holds.
    params.insert(QStringLiteral("del_uuid"), clean == 0 ? QString() : delUuid);
    params.insert(QStringLiteral("clean"), cleanText(clean));
    return DeviceRequest::body(QStringLiteral("delete"), params);
}

} // namespace

DelUserThread::DelUserThread(const QString &uid, int clean, const QString &delUuid)
    : m_uid(uid),
      m_clean(clean),
      m_delUuid(clean == 0 ? QString() : delUuid),
      m_boxUrl(DeviceRequest::url("nexum/user")),
      m_boxBody(boxBody(uid, clean, delUuid)),
      m_cloudBody(CloudRequest::form({{"token", g_config.sessionInfo.token},
                                      {"sn", g_config.sessionInfo.device.sn},
                                      {"del_uid", uid},
                                      {"is_shift", cleanText(clean)}}))
{
}

DelUserThread::~DelUserThread()
{
    ApiLog::line("DelUserThread del");
    stopAndWait();
}

void DelUserThread::perform()
{
    const ApiExchange box = ApiExchange::send(m_boxUrl, m_boxBody, kUserRemovalBoxTimeout);
    ApiLog::line(QByteArray("DelUserThread box:") + box.reply);
    switch (box.outcome) {
    case ApiExchange::Outcome::TransferFailed:
        emit myerror(box.curlCode, tr("网络连接失败"));
        return;
    case ApiExchange::Outcome::Empty:
        // No confirmation from the box is no removal: unbinding the member in the cloud now
        // would leave a member on the box whom the cloud no longer knows.
        emit myerror(0, tr("网络连接失败"));
        return;
    case ApiExchange::Outcome::Unparsable:
    case ApiExchange::Outcome::Refused: {
        // Must start at 0: handle() leaves the code alone when the reply carries none, and 0 then
        // selects the text for an unreadable reply.
        int code = 0;
        QString text;
        g_errorHandle.handle(box.root, &code, &text);
        emit myerror(code, text);
        return;
    }
    case ApiExchange::Outcome::Succeeded:
        break;
    }

    const ApiExchange cloud = ApiExchange::send(CloudRequest::url("v1/user/remove"), m_cloudBody, kCloudTimeout);
    ApiLog::line(QByteArray("DelUserThread cloud:") + cloud.reply);
    switch (cloud.outcome) {
    case ApiExchange::Outcome::TransferFailed:
        ApiLog::line(QByteArray("error msg for DelUserThread:") + NetWorkBase::describe(cloud.curlCode));
        emit myerror(cloud.curlCode, tr("服务器删除用户失败"));
        return;
    case ApiExchange::Outcome::Empty:
        emit myerror(0, tr("服务器删除用户失败"));
        return;
    case ApiExchange::Outcome::Unparsable:
    case ApiExchange::Outcome::Refused: {
        // The box has removed the member already; the text says which step failed.
        int code = 0;
        QString text;
        // The text it fills in is not shown, but the call is still needed: it reads the code for
        // myerror() and raises tokentimeout() when the cloud answers -40001.
        g_errorHandle.handle(cloud.root, &code, &text);
        emit myerror(code, tr("服务器删除用户失败"));
        return;
    }
    case ApiExchange::Outcome::Succeeded:
        emit myfinished();
        return;
    }
}
