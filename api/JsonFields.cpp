/*
 * Converts loosely typed JSON members to plain values without ever reporting an error: a form that
 * a reader does not accept becomes zero, false or an empty text. Callers therefore cannot tell a
 * bad member from a real zero.
 */
#include "JsonFields.h"

#include <cmath>
#include <limits>

namespace JsonFields {

namespace {

// The range is checked before the cast because casting an out-of-range double to int is undefined.
// 2147483647.9 is cut first and fits; 2147483648.0 gives 0.
int toIntTowardsZero(double value)
{
    if (!std::isfinite(value))
        return 0;
    const double cut = std::trunc(value);
    if (cut < double(std::numeric_limits<int>::min()) || cut > double(std::numeric_limits<int>::max()))
        return 0;
    return int(cut);
}

} // namespace

int integer(const QJsonValue &value)
{
    return value.toInt(0);
}

int integerOrText(const QJsonValue &value)
{
    if (value.isString())
        return value.toString().toInt();
    return value.toInt(0);
}

double numberOrText(const QJsonValue &value)
{
    if (value.isString()) {
        bool ok = false;
        const double number = value.toString().toDouble(&ok);
        return ok && std::isfinite(number) ? number : 0.0;
    }
    return value.toDouble(0.0);
}

int truncatedNumberOrText(const QJsonValue &value)
{
    // The text "-3.9" gives -3 here, while integerOrText() gives 0 for it.
    return toIntTowardsZero(numberOrText(value));
}

qint64 truncatedNumber(const QJsonValue &value)
{
    if (!value.isDouble())
        return 0;
    const double number = value.toDouble();
    if (!std::isfinite(number))
        return 0;
    const double cut = std::trunc(number);
    // 2^63 as a double; the upper end is exclusive, the lower end exact.
    constexpr double limit = 9223372036854775808.0;
    if (cut >= limit || cut < -limit)
        return 0;
    return qint64(cut);
}

bool flag(const QJsonValue &value)
{
    if (value.isBool())
        return value.toBool();
    if (value.isDouble())
        return value.toDouble() != 0.0;
    return false;
}

QString text(const QJsonValue &value)
{
    return value.toString();
}

QString token(const QJsonValue &value)
{
    const QString text = value.toString();
    for (const QChar c : text) {
        // One space, control or non-ASCII character rejects the whole text; nothing is stripped.
        if (c.unicode() <= 0x20 || c.unicode() >= 0x7f)
            return QString();
    }
    return text;
}

QString textOrNumber(const QJsonValue &value)
{
    if (value.isDouble()) {
        const double number = value.toDouble();
        // Below 9.0e15, under 2^53, a double holds whole numbers exactly, so 1001.0 becomes
        // "1001". Other numbers get 17 digits, enough to restore the same double.
        if (std::trunc(number) == number && std::fabs(number) < 9.0e15)
            return QString::number(qint64(number));
        return QString::number(number, 'g', 17);
    }
    return value.toString();
}

} // namespace JsonFields
