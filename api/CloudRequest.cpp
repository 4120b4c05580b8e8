/*
 * Turns a path and name/value fields into the bytes of a cloud URL or form body, with one encoder
 * serving both queries and bodies.
 */
#include "CloudRequest.h"

#include "TessaroSettings.h"

#include <QUrl>

namespace CloudRequest {

QByteArray url(const char *path)
{
    return (TessaroSettings::get().cloudBaseUrl() + QString::fromUtf8(path)).toUtf8();
}

QByteArray url(const char *path, std::initializer_list<Field> query)
{
    return url(path) + '?' + form(query);
}

QByteArray form(std::initializer_list<Field> fields)
{
    QByteArray text;
    for (const Field &field : fields) {
        if (!text.isEmpty())
            text += '&';
        // Names go out unencoded, so they must be plain ASCII.
        text += field.first;
        text += '=';
        text += QUrl::toPercentEncoding(field.second);
    }
    return text;
}

} // namespace CloudRequest
