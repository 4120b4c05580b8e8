/*
 * Builds the settings record from environment variables and fallbacks. get() fills a
 * function-local static on its first call, so variables changed or removed later do not alter the
 * record; fromEnvironment() builds a separate one from the environment it is handed. Texts are
 * taken as they stand, while a number has to parse and lie within its range, otherwise the
 * fallback stays and the variable's name goes into rejected.
 */
#include "TessaroSettings.h"

#include "SmbiosReader.h"

#include <QStringList>

namespace {

QString text(const QProcessEnvironment &env, const char *name, const QString &fallback)
{
    const QString key = QString::fromLatin1(name);
    // A variable that is present but empty counts as set: its empty value replaces the fallback.
    return env.contains(key) ? env.value(key) : fallback;
}

int number(const QProcessEnvironment &env, const char *name, int fallback, int low, int high,
           QStringList *rejected)
{
    const QString key = QString::fromLatin1(name);
    if (!env.contains(key))
        return fallback;
    bool ok = false;
    // The whole trimmed text must be a decimal number: " 443 " gives 443, while "443x" or an empty
    // value leaves ok false.
    const int value = env.value(key).trimmed().toInt(&ok);
    // Both bounds are allowed: a port of 1 or 65535 passes, 0 or 65536 is rejected.
    if (!ok || value < low || value > high) {
        rejected->append(key);
        return fallback;
    }
    return value;
}

}  // namespace

const TessaroSettings &TessaroSettings::get()
{
    // C++ runs this initialiser once, even when several threads make the first call together.
    static const TessaroSettings settings = fromEnvironment(QProcessEnvironment::systemEnvironment());
    return settings;
}

TessaroSettings TessaroSettings::fromEnvironment(const QProcessEnvironment &env)
{
    TessaroSettings s;
    s.cloudHost = text(env, "TESSARO_CLOUD_HOST", QStringLiteral("cloud.quorix.example"));
    s.webHost = text(env, "TESSARO_WEB_HOST", QStringLiteral("www.quorix.example"));
    s.privacyUrl = text(env, "TESSARO_PRIVACY_URL",
                        QStringLiteral("https://privacy.quorix.example/products/1c1caa126242f384.html"));
    s.rightsText = text(env, "TESSARO_RIGHTS_TEXT",
                        QStringLiteral("Copyright © Quorix. All Rights Reserved."));
    s.accountServer = text(env, "TESSARO_ACCOUNT_SERVER", QStringLiteral("https://account.quorix.example"));
    s.sdkRealm = text(env, "TESSARO_SDK_REALM", QStringLiteral("tessaro.quorix.example"));
    s.updateManifestUrl = text(env, "TESSARO_UPDATE_MANIFEST_URL",
                               QStringLiteral("https://update.quorix.example/brv-pc-app-update/tessaro_pc_app.json"));
    s.caBundle = text(env, "TESSARO_CA_BUNDLE", QString());
    s.oauthAppId = text(env, "TESSARO_OAUTH_APPID", QStringLiteral("K7RW2MZQ9TPL4XVN"));
    // Issued with the application id to each deployment; no build carries one.
    s.oauthSigningKey = text(env, "TESSARO_OAUTH_SIGNING_KEY", QString());
    s.tokenKey = text(env, "TESSARO_TOKEN_KEY", QStringLiteral("vornalup-skywerbaq")).toUtf8();
    s.storePassword = text(env, "TESSARO_STORE_PASSWORD", QStringLiteral("708394"));
    s.analyticsKey = text(env, "TESSARO_ANALYTICS_KEY", QStringLiteral("PWRMTE318724"));
    s.mediaPlayer = text(env, "TESSARO_MEDIA_PLAYER", QString());

    s.tunnelLocalPort = number(env, "TESSARO_TUNNEL_LOCAL_PORT", 9989, 1, 65535, &s.rejected);
    s.boxWebPort = number(env, "TESSARO_BOX_WEB_PORT", 80, 1, 65535, &s.rejected);
    s.tunnelServerPort = number(env, "TESSARO_TUNNEL_SERVER_PORT", 443, 1, 65535, &s.rejected);
    s.natPort1 = number(env, "TESSARO_NAT_PORT1", 10240, 1, 65535, &s.rejected);
    s.natPort2 = number(env, "TESSARO_NAT_PORT2", 10241, 1, 65535, &s.rejected);
    s.natPort3 = number(env, "TESSARO_NAT_PORT3", 10242, 1, 65535, &s.rejected);
    s.shuntPort = number(env, "TESSARO_SHUNT_PORT", 10243, 1, 65535, &s.rejected);
    s.dmiFolder = text(env, "TESSARO_DMI_FOLDER", SmbiosReader::defaultDmiFolder());
    s.machineIdFiles = SmbiosReader::defaultMachineIdFiles();
    // A given list replaces the default files instead of adding to them. Empty parts are dropped,
    // so "/a::/b" gives two entries and an empty value gives none.
    if (env.contains(QStringLiteral("TESSARO_MACHINE_ID_FILES")))
        s.machineIdFiles = env.value(QStringLiteral("TESSARO_MACHINE_ID_FILES")).split(QLatin1Char(':'), Qt::SkipEmptyParts);
    // The lower bound of 1 keeps waitMs() from dividing by zero.
    s.waitDivisor = number(env, "TESSARO_TEST_WAIT_DIVISOR", 1, 1, 1000000, &s.rejected);
    s.backupFolderCheckSeconds = number(env, "TESSARO_BACKUP_FOLDER_CHECK_SECONDS", 10, 1, 86400, &s.rejected);
    return s;
}

QString TessaroSettings::cloudBaseUrl() const
{
    return QStringLiteral("https://") + cloudHost + QStringLiteral("/corehub/api/");
}

int TessaroSettings::waitMs(int ms) const
{
    // Integer division drops the remainder: with a divisor of 100, 3050 becomes 30, and 50 becomes
    // 0, which the next line lifts to 1.
    const int scaled = ms / waitDivisor;
    return scaled < 1 ? 1 : scaled;
}
