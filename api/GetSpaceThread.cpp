/*
 * Sends the box one "space" request with the session's token and emits the three byte counts of
 * the reply, or the failure's code and text. perform() builds the address and the envelope and
 * passes them to sendAndReport(); the outcome comes back through one of the two deliver overrides.
 */
#include "GetSpaceThread.h"

#include "ApiLog.h"
#include "GlobalConfig.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

constexpr int kSpaceTimeout = 30;

// Gives 0 for a missing or non-numeric value and drops any fraction: 1536.9 becomes 1536. The
// value passes through a double, which is exact for whole numbers up to 2^53.
qlonglong truncatedBytes(const QJsonValue &value)
{
    return static_cast<qlonglong>(value.toDouble(0));
}

RequestReporting reporting()
{
    RequestReporting r;
    r.emptyReplyText = QStringLiteral("获取空间失败");
    r.unparsableReplyText = GetSpaceThread::tr("获取空间失败");
    // The transfer library's description alone, after the exchange's three lines.
    r.transferErrorLabel = QByteArray();
    r.exchangeLog = RequestReporting::ExchangeLog::Request;
    return r;
}

} // namespace

// Address and body stay empty here because perform() supplies both.
GetSpaceThread::GetSpaceThread() : RequestThread(QByteArray(), QByteArray(), kSpaceTimeout, reporting()) {}

GetSpaceThread::~GetSpaceThread()
{
    ApiLog::line("delete getSpaceThread");
    stopAndWait();
}

void GetSpaceThread::perform()
{
    // Built here rather than in the constructor: the session current when the request leaves.
    const QuorixPC::SessionInfo &session = g_config.sessionInfo;
    const QByteArray url =
        QStringLiteral("http://%1:%2/nexum/v1/sys").arg(session.ip, session.port).toUtf8();
    const QJsonObject envelope{{QStringLiteral("method"), QStringLiteral("space")},
                               {QStringLiteral("session"), session.token}};
    sendAndReport(url, QJsonDocument(envelope).toJson(QJsonDocument::Indented), kSpaceTimeout);
}

void GetSpaceThread::deliverResult(const QJsonValue &data)
{
    const QJsonObject space = data.toObject();
    emit myfinished(truncatedBytes(space.value(QStringLiteral("total"))),
                    truncatedBytes(space.value(QStringLiteral("used"))),
                    truncatedBytes(space.value(QStringLiteral("available"))));
}

void GetSpaceThread::deliverError(int code, const QString &text)
{
    emit myerror(code, text);
}
