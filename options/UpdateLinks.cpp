#include "UpdateLinks.h"

#include "SMessageBox.h"
#include "TessaroSettings.h"

#include <QDebug>
#include <QDesktopServices>
#include <QUrl>

QString UpdateLinks::serviceAgreement()
{
    return QStringLiteral("https://%1:443/doc/allowance.html").arg(TessaroSettings::get().webHost);
}

QString UpdateLinks::privacyPolicy()
{
    return TessaroSettings::get().privacyUrl;
}

bool UpdateLinks::open(const QString &address)
{
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty()) {
        qWarning() << "link not opened: not an https address";
        return false;
    }
    return QDesktopServices::openUrl(url);
}

bool UpdateLinks::openOrTell(QWidget *parent, const QString &address)
{
    if (open(address))
        return true;
    SMessageBox::showMessage(parent, QStringLiteral("提示"), QStringLiteral("网络连接失败"), 0,
                             QStringLiteral(":/common/Common/tip.png"));
    return false;
}
