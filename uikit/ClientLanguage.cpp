#include "ClientLanguage.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

void ClientLanguage::install()
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || app->findChild<QTranslator *>(QStringLiteral("qtCatalogue"), Qt::FindDirectChildrenOnly))
        return;
    // Numbers in the client's own texts are formatted by hand and stay as they are; what takes the
    // default locale is Qt's formatting in its own widgets.
    QLocale::setDefault(locale());
    auto *catalogue = new QTranslator(app);
    catalogue->setObjectName(QStringLiteral("qtCatalogue"));
    // The catalogue of the Qt the client runs on, else the copy built into the client.
    const QString folder = QLibraryInfo::location(QLibraryInfo::TranslationsPath);
    if (catalogue->load(locale(), QStringLiteral("qtbase"), QStringLiteral("_"), folder)
        || catalogue->load(QStringLiteral(":/qt_zh_CN.qm")))
        QCoreApplication::installTranslator(catalogue);
}
