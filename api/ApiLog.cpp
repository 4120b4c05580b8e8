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

namespace {

// Straight to Qt's message output, as qDebug().noquote() hands it there with the same context,
// without first copying a line of tens of kilobytes into a stream buffer.
void output(const QString &masked)
{
    const QMessageLogContext context(QT_MESSAGELOG_FILE, QT_MESSAGELOG_LINE, QT_MESSAGELOG_FUNC,
                                     "default");
    qt_message_output(QtDebugMsg, context, masked);
}

} // namespace

void line(const QString &text)
{
    if (!keepsLines())
        return;
    const QString masked = RedactSecrets(text);
    const MaskedMessage mark;
    output(masked);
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
    // A reply with nothing to mask, in UTF-8 that reads back as it is, is its own record: the
    // masks look at the bytes, and the log writes them without encoding the text again. Qt's
    // message output still gets the text, for any handler before the log.
    if (!Utf8LoggedAsIs(text, length)) {
        line(QString::fromUtf8(text, length));
        return;
    }
    const QString message = QString::fromUtf8(text, length);
    const MaskedMessage mark(message, text, length);
    output(message);
}

} // namespace ApiLog
