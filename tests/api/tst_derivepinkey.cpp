/*
 * Checks DerivePinKey against fixed keys and against a second derivation built on OpenSSL's
 * SHA-256. Each row gives a pin, a salt and the expected key, and both functions must return that
 * key, so a mistake in one of them cannot hide behind the other.
 */
#include "DerivePinKey.h"

#include <QtTest>

#include <openssl/evp.h>

namespace {

// The derivation written again with OpenSSL, so that the fixed values are not the only check.
QString opensslKey(const QString &pin, const QString &salt)
{
    const std::string saltBytes = salt.toStdString();
    auto hexDigest = [](const std::string &input) {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_Digest(input.data(), input.size(), digest, &length, EVP_sha256(), nullptr);
        static const char hex[] = "0123456789abcdef";
        std::string out;
        for (unsigned int i = 0; i < length; ++i) {
            // High half first, in lower case: byte 0x9e becomes "9e". The case matters beyond
            // display, because this text is the input of the next round.
            out += hex[digest[i] >> 4];
            out += hex[digest[i] & 15];
        }
        return out;
    };
    std::string key = hexDigest(pin.toStdString() + saltBytes);
    // The digest above is the first round, so counting from 1 adds 127,999 more and makes 128,000
    // in total.
    for (int round = 1; round < 128000; ++round)
        key = hexDigest(key + saltBytes);
    return QString::fromStdString(key);
}

} // namespace

class DerivePinKeyTest : public QObject
{
    Q_OBJECT

private slots:
    void knownKeys_data();
    void knownKeys();
};

// Reference values computed independently (128,000 chained SHA-256 rounds over hex + salt).
void DerivePinKeyTest::knownKeys_data()
{
    QTest::addColumn<QString>("pin");
    QTest::addColumn<QString>("salt");
    QTest::addColumn<QString>("key");
    QTest::newRow("digits") << "123456" << "aB3dE5fG"
                            << "9e3cb0400fb068806d06bafb98ca73a408401eeab3fbd7f95dda0ab17ac9b1f1";
    QTest::newRow("one salt character changed") << "123456" << "aB3dE5fH"
                                                << "75a7424d8a0d82e16605ad487e8ddfa737703166166bf86a203112a34a360e14";
    // toStdString gives UTF-8, so this row fails if DerivePinKey encodes the pin or the salt in
    // another way.
    QTest::newRow("non-ASCII as UTF-8") << QStringLiteral("密码") << QStringLiteral("盐x")
                                        << "4e9ec10c69bb2a726ee4d4514bf059b8ba0f14cb391420f5d6f6fc4273de8d17";
}

void DerivePinKeyTest::knownKeys()
{
    QFETCH(QString, pin);
    QFETCH(QString, salt);
    QFETCH(QString, key);
    QCOMPARE(DerivePinKey(pin, salt), key);
    QCOMPARE(opensslKey(pin, salt), key);
}

QTEST_GUILESS_MAIN(DerivePinKeyTest)
#include "tst_derivepinkey.moc"
