/*
 * Reduces the update library's events to the progress of a running download and passes that on as
 * a percentage; other events change nothing.
 */
#include "OnUpdateLibraryEvent.h"
#include "StrictJson.h"

#include "AppDownloadThread.h"

#include <QByteArray>
#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstring>

int OnUpdateLibraryEvent(const char *event, const char *json)
{
    if (!event)
        return 1;
    if (std::strcmp(event, "UPDATE_CALLBACK_NEWVERSION") == 0) {
        qDebug() << "update library: new version";
        return 1;
    }
    if (std::strcmp(event, "UPDATE_CALLBACK_DOWNLOAD_STATUS") != 0 || !json)
        return 1;
    // A status that is absent or not a number reads as 0 and is ignored.
    const QJsonObject status = StrictJson::parse(QByteArray(json)).object();
    if (status.value(QStringLiteral("status")).toInt() != 1)
        return 1;
    const double complete = status.value(QStringLiteral("complete")).toDouble();
    const double total = status.value(QStringLiteral("total")).toDouble();
    // Also catches a missing total, which reads as 0, before the division; 512 of 2048 gives 25.
    if (total <= 0)
        return 1;
    AppDownloadThread::reportProgress(int(complete * 100 / total));
    return 1;
}
