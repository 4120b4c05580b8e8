/*
 * Builds the page addresses from the settings and hands them to the desktop's browser; tryOpen
 * does the checking and openOrTell adds a message for the user.
 */
#include "UpdateLinks.h"

#include "SMessageBox.h"
#include "TessaroSettings.h"

#include <QDebug>
#include <QDesktopServices>
#include <QUrl>

QString UpdateLinks::serviceAgreement()
{
    // The port is appended here, so webHost must be a bare host name.
    return QStringLiteral("https://%1:443/doc/allowance.html").arg(TessaroSettings::get().webHost);
}

QString UpdateLinks::privacyPolicy()
{
    return TessaroSettings::get().privacyUrl;
}

UpdateLinks::Result UpdateLinks::tryOpen(const QString &address)
{
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty()) {
        qWarning() << "link not opened: not an https address";
        return Result::NotHttps;
    }
    if (QDesktopServices::openUrl(url))
        return Result::Opened;
    qWarning() << "link not opened: no program on the desktop opens web pages";
    return Result::NoBrowser;
}

QString UpdateLinks::noBrowserText()
{
    return QStringLiteral("打开网页失败：没有可以打开网页的浏览器");
}

bool UpdateLinks::openOrTell(QWidget *parent, const QString &address)
{
    const Result result = tryOpen(address);
    if (result == Result::Opened)
        return true;
    // An address that is not https comes from a setting gone wrong, not from the network.
    const QString text = result == Result::NoBrowser ? noBrowserText() : QStringLiteral("打开网页失败：网页地址无效");
    SMessageBox::showMessage(parent, QStringLiteral("提示"), text, 0, QStringLiteral(":/common/Common/tip.png"));
    return false;
}
