/*
 * Supplies the reporting options, leaves the request itself to AttributesRequest, and unpacks the
 * reply into path, name and size.
 */
#include "FileAttributesThread.h"

#include "JsonFields.h"

#include <QJsonObject>

namespace {

RequestReporting fileAttributesReporting()
{
    RequestReporting r;
    // The static tr() is qualified because this free function lies outside the class, whose
    // translation context the text needs.
    r.emptyReplyText = FileAttributesThread::tr("无效的返回信息");
    r.exchangeLog = RequestReporting::ExchangeLog::Request;
    return r;
}

} // namespace

FileAttributesThread::FileAttributesThread(const QString &path) : AttributesRequest(path, fileAttributesReporting()) {}

FileAttributesThread::~FileAttributesThread()
{
    stopAndWait();
}

void FileAttributesThread::deliverResult(const QJsonValue &data)
{
    // Data that is no object reads as empty, and myfinished() is still emitted.
    const QJsonObject object = data.toObject();
    emit myfinished(JsonFields::text(object.value(QStringLiteral("path"))),
                    JsonFields::text(object.value(QStringLiteral("name"))),
                    JsonFields::numberOrText(object.value(QStringLiteral("size"))));
}

void FileAttributesThread::deliverError(int code, const QString &text)
{
    emit myerror(code, text);
}

