/*
 * Asks the update library for a new version and turns its JSON answer into an outcome. An empty
 * answer ends the check with Nothing; the return code is only logged. A forced version is reported
 * without a download, any other only after download and verification.
 */
#include "UpdateCheck.h"
#include "StrictJson.h"

#include "PruneUpdateFolder.h"
#include "UpdateSetup.h"
#include "VerifyUpdatePackage.h"
#include "libUpcast.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>

UpdateCheck UpdateCheck::run()
{
    UpdateCheck check;
    QString result;
    const int code = lib_upcast_checkupdate(0, &result);
    qDebug() << "lib_upcast_checkupdate" << code;
    if (result.isEmpty()) {
        qDebug() << "没有检测到升级";
        return check;
    }
    qDebug() << (code == 0 ? "检测到有新版本" : "没有检测到升级");
    qDebug() << "upateInfo" << result;

    const QJsonObject info = StrictJson::parse(result.toUtf8()).object();
    const QString description = info.value(QStringLiteral("des")).toString();
    check.path = info.value(QStringLiteral("filepath")).toString();
    const int status = info.value(QStringLiteral("updateStatus")).toInt(0);
    const bool force = info.value(QStringLiteral("force")).toBool(false);
    check.version = info.value(QStringLiteral("verison")).toString();
    Q_UNUSED(description)
    Q_UNUSED(status)

    if (force) {
        check.outcome = Forced;
        return check;
    }
    const int begun = lib_upcast_beginupdate();
    qDebug() << "软件升级" << begun;
    // A package that is already present counts as downloaded and is verified again.
    if (begun != kUpcastOk && begun != kUpcastAlreadyPresent)
        return check;
    // Runs before the verification, so Ready is decided after the deletions.
    PruneUpdateFolder(UpdateSetup::downloadFolder());
    qDebug() << "upgrade filename:" << check.path;
    if (VerifyUpdatePackage(check.path))
        check.outcome = Ready;
    return check;
}
