#include "FileAttributesThread.h"

#include "ApiLog.h"
#include "JsonFields.h"

#include <QJsonObject>

FileAttributesThread::FileAttributesThread(const QString &path) : AttributesRequest(path) {}

FileAttributesThread::~FileAttributesThread()
{
    stopAndWait();
}

void FileAttributesThread::deliverResult(const QJsonValue &data)
{
    const QJsonObject object = data.toObject();
    emit myfinished(JsonFields::text(object.value(QStringLiteral("path"))),
                    JsonFields::text(object.value(QStringLiteral("name"))),
                    JsonFields::numberOrText(object.value(QStringLiteral("size"))));
}

void FileAttributesThread::deliverError(int code, const QString &text)
{
    emit myerror(code, text);
}

QString FileAttributesThread::emptyReplyText() const
{
    return tr("无效的返回信息");
}

void FileAttributesThread::logExchange(const QByteArray &reply) const
{
    ApiLog::line(m_url);
    ApiLog::line(m_body);
    ApiLog::line(reply);
}
