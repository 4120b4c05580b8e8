#include <QTranslator>
#include <QtTest>

// Qt's own dialogs speak Chinese: the catalogue that start-up installs is in the resources.
class TranslationTest : public QObject
{
    Q_OBJECT
private slots:
    void qtCatalogueLoadsFromResources()
    {
        QTranslator translator;
        QVERIFY(translator.load(QStringLiteral(":/qt_zh_CN.qm")));
        QVERIFY(QCoreApplication::installTranslator(&translator));
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("取消"));
    }
};

QTEST_GUILESS_MAIN(TranslationTest)
#include "TranslationTest.moc"
