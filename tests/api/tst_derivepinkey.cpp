#include "DerivePinKey.h"

#include <QtTest>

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
    QTest::newRow("non-ASCII as UTF-8") << QStringLiteral("密码") << QStringLiteral("盐x")
                                        << "4e9ec10c69bb2a726ee4d4514bf059b8ba0f14cb391420f5d6f6fc4273de8d17";
}

void DerivePinKeyTest::knownKeys()
{
    QFETCH(QString, pin);
    QFETCH(QString, salt);
    QFETCH(QString, key);
    QCOMPARE(DerivePinKey(pin, salt), key);
}

QTEST_GUILESS_MAIN(DerivePinKeyTest)
#include "tst_derivepinkey.moc"
