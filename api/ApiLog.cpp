#include "ApiLog.h"

#include "LogRedactor.h"

#include <QDebug>

namespace ApiLog {

void line(const char *fixedText)
{
    qDebug().noquote() << fixedText;
}

void line(const QString &text)
{
    qDebug().noquote() << RedactSecrets(text);
}

void line(const QByteArray &utf8)
{
    line(QString::fromUtf8(utf8));
}

} // namespace ApiLog
