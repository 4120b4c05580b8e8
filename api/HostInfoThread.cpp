/*
 * Asks for a box's name or changes it with one thread class: whether the name is empty picks the
 * URL, the body, the failure texts and finally the pair of signals used. The helpers below work
 * this out from g_config while the constructor runs, before the base class takes over the request.
 * The outcome comes back through deliverResult() or deliverError(), which ask renaming() again to
 * choose the signal.
 */
#include "HostInfoThread.h"

#include "ApiLog.h"
#include "CloudRequest.h"
#include "GlobalConfig.h"
#include "JsonFields.h"
#include "RequestTimeouts.h"

#include <QJsonArray>
#include <QJsonObject>

namespace {

QByteArray hostInfoUrl(const QString &name, const QString &sn)
{
    if (name.isEmpty())
        return CloudRequest::url("v1/device", {{"token", g_config.sessionInfo.token}, {"sn", sn}});
    return CloudRequest::url("v1/device/info");
}

QByteArray hostInfoBody(const QString &name, const QString &sn)
{
    // The query already carries token and sn in its URL, so it has no body; a rename puts them in
    // the form instead.
    if (name.isEmpty())
        return QByteArray();
    return CloudRequest::form({{"token", g_config.sessionInfo.token}, {"sn", sn}, {"name", name}});
}

RequestReporting hostInfoReporting(const QString &name)
{
    RequestReporting r;
    const QString failure = name.isEmpty() ? HostInfoThread::tr("获取设备信息失败")
                                           : HostInfoThread::tr("修改设备名称失败");
    r.emptyReplyText = failure;
    r.unparsableReplyText = failure;
    // A rename that the cloud refuses says only that it failed, whatever the reason.
    if (!name.isEmpty())
        r.refusalText = failure;
    r.transferErrorLabel = "error msg for QueryHostInfo:";
    r.logsFailures = true;
    r.exchangeLog = RequestReporting::ExchangeLog::Reply;
    r.replyLabel = "QueryHostInfo:";
    return r;
}

} // namespace

// m_sn keeps the sn the request was built with, so the reply is matched against that box even if
// g_config changes meanwhile.
HostInfoThread::HostInfoThread(const QString &name)
    : RequestThread(hostInfoUrl(name, g_config.currentUser.device.sn), hostInfoBody(name, g_config.currentUser.device.sn),
                    kCloudTimeout, hostInfoReporting(name)),
      m_name(name),
      m_sn(g_config.currentUser.device.sn)
{
}

HostInfoThread::~HostInfoThread()
{
    ApiLog::line("HostInfoThread thread del");
    // Waits here and not only in a base destructor: once this body has ended, virtual calls no
    // longer reach the overrides below.
    stopAndWait();
}

void HostInfoThread::deliverResult(const QJsonValue &data)
{
    if (renaming()) {
        emit mySetFinished();
        return;
    }
    if (!data.isArray()) {
        // A reply we cannot read must still end the query: its receiver may be waiting for it.
        emit myQueryError(-1, tr("获取设备信息失败"));
        return;
    }
    for (const QJsonValue &element : data.toArray()) {
        const QJsonObject device = element.toObject();
        if (JsonFields::text(device.value(QStringLiteral("sn"))) == m_sn) {
            emit myQueryFinished(JsonFields::text(device.value(QStringLiteral("name"))));
            return;
        }
    }
    // Reached for an empty array as well as for one in which no element has m_sn.
    emit myQueryError(-1, tr("无此设备信息"));
}

void HostInfoThread::deliverError(int code, const QString &text)
{
    if (renaming())
        emit mySetError(code, text);
    else
        emit myQueryError(code, text);
}

