#include "ProcessPrivacy.h"

#include "TessaroSettings.h"

#include <QtGlobal>

#include <sys/stat.h>

QStringList ProcessPrivacy::keySettingNames()
{
    return {QStringLiteral("TESSARO_OAUTH_SIGNING_KEY"), QStringLiteral("TESSARO_TOKEN_KEY"),
            QStringLiteral("TESSARO_STORE_PASSWORD"), QStringLiteral("TESSARO_ANALYTICS_KEY")};
}

void ProcessPrivacy::applyAtStart()
{
    ::umask(077);
    // The record keeps the values; children started later get an environment without them.
    TessaroSettings::get();
    for (const QString &name : keySettingNames())
        qunsetenv(name.toLatin1().constData());
}
