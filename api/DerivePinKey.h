#pragma once

#include <QString>

// The key that stands for a device or safebox PIN on the wire: 128,000 rounds of SHA-256, each
// over the previous round's lower-case hex digest with the salt appended. The PIN itself never
// leaves the client. Costly by design: call it on a worker thread, never on the GUI thread.
QString DerivePinKey(const QString &pin, const QString &salt);

// The code of the cloud's refusal when the key sent does not match the PIN's.
inline constexpr int kWrongPin = -45301;
