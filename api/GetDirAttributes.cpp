/*
 * Hands a folder's size and its two counts to the receiver of myfinished(), or a failure's code
 * and text to that of myerror(). The base class gets the path and the reporting settings at
 * construction.
 */
#include "GetDirAttributes.h"

#include "ApiLog.h"
#include "JsonFields.h"

#include <QJsonObject>

namespace {

RequestReporting getDirAttributesReporting()
{
    RequestReporting r;
    r.emptyReplyText = RequestThread::invalidResponseText();
    r.transferErrorLabel = "error msg for get dir attributes:";
    r.logsFailures = true;
    return r;
}

} // namespace

GetDirAttributes::GetDirAttributes(const QString &path) : AttributesRequest(path, getDirAttributesReporting()) {}

GetDirAttributes::~GetDirAttributes()
{
    ApiLog::line("get dir attributes thread del");
    // Called here because virtual calls stop reaching this class's deliver overrides once its
    // destructor has ended.
    stopAndWait();
}

void GetDirAttributes::deliverResult(const QJsonValue &data)
{
    const QJsonObject object = data.toObject();
    emit myfinished(JsonFields::numberOrText(object.value(QStringLiteral("size"))),
                    JsonFields::truncatedNumberOrText(object.value(QStringLiteral("dirs"))),
                    JsonFields::truncatedNumberOrText(object.value(QStringLiteral("files"))));
}

void GetDirAttributes::deliverError(int code, const QString &text)
{
    emit myerror(code, text);
}

