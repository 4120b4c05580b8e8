#pragma once
// Temporary: replaced by the core settings record once it lands.
#include <QByteArray>
#include <cstdlib>
namespace ApiSettings {
inline QByteArray caBundle() { return qgetenv("TESSARO_CA_BUNDLE"); }
inline long requestTimeoutMs(int seconds) { return long(seconds) * 1000L; }
}
