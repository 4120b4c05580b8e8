#include "ApiLog.h"

#include "LogRedactor.h"
#include "MaskedMessage.h"

#include <QDebug>
#include <QLoggingCategory>

namespace ApiLog {

bool keepsLines()
{
    // The same test Qt makes before it hands a debug message to any handler.
    const QLoggingCategory *category = QLoggingCategory::defaultCategory();
    return !category || category->isDebugEnabled();
}

void line(const char *fixedText)
{
    qDebug().noquote() << fixedText;
}

void line(const QString &text)
{
    if (!keepsLines())
        return;
    const QString masked = RedactSecrets(text);
    const MaskedMessage mark;
    // Straight to Qt's message output, as qDebug().noquote() hands it there with the same
    // context, without first copying a line of tens of kilobytes into a stream buffer.
    const QMessageLogContext context(QT_MESSAGELOG_FILE, QT_MESSAGELOG_LINE, QT_MESSAGELOG_FUNC,
                                     "default");
    qt_message_output(QtDebugMsg, context, masked);
}

void line(const QByteArray &utf8)
{
    if (!keepsLines())
        return;
    line(QString::fromUtf8(utf8));
}

} // namespace ApiLog
