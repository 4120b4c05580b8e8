#include "ApiLog.h"

#include "LogRedactor.h"
#include "MaskedMessage.h"

#include <QDebug>
#include <QLoggingCategory>

#include <cstring>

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
    // The line ends at a zero byte, as QString::fromUtf8(QByteArray) ends it, but found by
    // memchr: Qt looks for it a byte at a time, and a reply line is tens of kilobytes.
    if (utf8.isNull()) {
        line(QString());
        return;
    }
    const char *text = utf8.constData();
    const void *zero = std::memchr(text, 0, size_t(utf8.size()));
    const int length = zero ? int(static_cast<const char *>(zero) - text) : utf8.size();
    line(QString::fromUtf8(text, length));
}

} // namespace ApiLog
