#include "GetSpaceThread.h"
#include "StrictJson.h"

#include "ApiLog.h"
#include "ErrorHandle.h"
#include "GlobalConfig.h"
#include "NetWorkBase.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

constexpr int kSpaceTimeout = 30;

qlonglong truncatedBytes(const QJsonValue &value)
{
    return static_cast<qlonglong>(value.toDouble(0));
}

} // namespace

GetSpaceThread::GetSpaceThread() = default;

GetSpaceThread::~GetSpaceThread()
{
    ApiLog::line("delete getSpaceThread");
    requestInterruption();
    quit();
    wait();
}

void GetSpaceThread::run()
{
    // Built here rather than in the constructor: the session current when the request leaves.
    const QuorixPC::SessionInfo &session = g_config.sessionInfo;
    const QByteArray url =
        QStringLiteral("http://%1:%2/nexum/v1/sys").arg(session.ip, session.port).toUtf8();
    const QJsonObject envelope{{QStringLiteral("method"), QStringLiteral("space")},
                               {QStringLiteral("session"), session.token}};
    const QByteArray body = QJsonDocument(envelope).toJson(QJsonDocument::Indented);

    int curlCode = 0;
    int httpStatus = -1;
    const QByteArray reply = NetWorkBase::postJson(url, body, &curlCode, &httpStatus, kSpaceTimeout);
    ApiLog::line(url);
    ApiLog::line(body);
    ApiLog::line(reply);

    if (curlCode != 0) {
        ApiLog::line(NetWorkBase::describe(curlCode));
        emit myerror(curlCode, tr("网络连接失败"));
        return;
    }
    if (reply.isEmpty()) {
        emit myerror(0, QStringLiteral("获取空间失败"));
        return;
    }
    const QJsonDocument document = StrictJson::parse(reply);
    if (document.isNull()) {
        emit myerror(-1, tr("获取空间失败"));
        return;
    }
    const QJsonObject root = document.object();
    if (root.value(QStringLiteral("result")).toBool(false)) {
        const QJsonObject data = root.value(QStringLiteral("data")).toObject();
        emit myfinished(truncatedBytes(data.value(QStringLiteral("total"))),
                        truncatedBytes(data.value(QStringLiteral("used"))),
                        truncatedBytes(data.value(QStringLiteral("available"))));
        return;
    }
    int code = 0;
    QString message;
    g_errorHandle.handle(reply, &code, &message);
    // A failed reply without a usable code (no object, result or code of the wrong type).
    if (code == 0)
        message = tr("获取空间失败");
    emit myerror(code, message);
}
