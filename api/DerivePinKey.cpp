/*
 * Chains SHA-256 over PIN and salt into a 64-character hex key.
 */
#include "DerivePinKey.h"

#include <QCryptographicHash>

namespace {

constexpr int kRounds = 128000;

} // namespace

QString DerivePinKey(const QString &pin, const QString &salt)
{
    const QByteArray saltBytes = salt.toUtf8();
    QByteArray key = QCryptographicHash::hash(pin.toUtf8() + saltBytes, QCryptographicHash::Sha256).toHex();
    QByteArray input;
    // Starts at 1 because the hash above is round one: 1 + 127,999 = 128,000.
    for (int round = 1; round < kRounds; ++round) {
        input = key;
        input += saltBytes;
        key = QCryptographicHash::hash(input, QCryptographicHash::Sha256).toHex();
    }
    return QString::fromLatin1(key);
}
