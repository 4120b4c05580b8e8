#pragma once
// Temporary: replaced by the core debug log once it lands.
#include <QByteArray>
#include <QString>
namespace ApiLog {
inline void debug(const char *) {}
inline void debug(const QString &) {}
inline void debug(const QByteArray &) {}
}
