#include "ErrorHandle.h"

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
    QMutexLocker lock(&m_mutex);
    const QJsonObject error = QJsonDocument::fromJson(QString::fromUtf8(reply).toUtf8())
                                  .object()
                                  .value(QStringLiteral("error"))
                                  .toObject();
    readCode(error.value(QStringLiteral("code")), code);
    if (*code == kInvalidSession) {
        ApiLog::line("Invalid session");
        emit tokentimeout();
    } else if (*code == kBackupFolderMoving) {
        emit bakpathmodifying();
    }
    *message = ErrorCodeText(*code);
}
