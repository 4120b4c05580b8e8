#include "ErrorHandle.h"
#include "StrictJson.h"

#include "ApiLog.h"
#include "ErrorCodeTable.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QMutexLocker>

#include <cmath>
#include <limits>

namespace {

constexpr int kInvalidSession = -40001;
constexpr int kBackupFolderMoving = -40120;

bool readCode(const QJsonValue &value, int *code)
{
    if (value.isString()) {
        *code = value.toString().toInt(); // 0 when the text is not a decimal integer
        return true;
    }
    if (value.isDouble()) {
        const double number = std::trunc(value.toDouble());
        const bool fits = number >= double(std::numeric_limits<int>::min())
            && number <= double(std::numeric_limits<int>::max());
        *code = fits ? int(number) : 0;
        return true;
    }
    return false;
}

} // namespace

ErrorHandle g_errorHandle;

ErrorHandle::ErrorHandle(QObject *parent) : QObject(parent) {}

void ErrorHandle::handle(QByteArray reply, int *code, QString *message)
{
    handle(StrictJson::parse(QString::fromUtf8(reply).toUtf8()).object(), code, message);
}

void ErrorHandle::handle(const QJsonObject &reply, int *code, QString *message)
{
    QMutexLocker lock(&m_mutex);
    const QJsonObject error = reply.value(QStringLiteral("error")).toObject();
    readCode(error.value(QStringLiteral("code")), code);
    if (*code == kInvalidSession) {
        ApiLog::line("Invalid session");
        emit tokentimeout();
    } else if (*code == kBackupFolderMoving) {
        emit bakpathmodifying();
    }
    // Code 0 is the table's "no error": a reply that failed and carries no code of its own (not
    // JSON, no "error" object, a code that is no number, or 0 itself) must not read as success.
    *message = *code == 0 ? unreadableReplyText() : ErrorCodeText(*code);
}

QString ErrorHandle::unreadableReplyText()
{
    return tr("网络连接失败");
}
