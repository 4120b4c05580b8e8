/*
 * Wraps the vistra library so that events leave the client in one fixed form. Initialisation ends
 * with tracking switched off, and it stays off until EnableAnalyticsTracking turns it on and
 * reports the app's start. Event pairs are sorted and flattened into an array before sending, and
 * durations are blurred before they become text.
 */
#include "Analytics.h"

#include "CommonUtils.h"
#include "TessaroSettings.h"
#include "vistra.h"

#include <algorithm>
#include <vector>

int StartAnalytics(quintptr mainWindowHandle)
{
    const int code = vistra::initialize(mainWindowHandle, TessaroSettings::get().analyticsKey, QStringLiteral("1.0.0.5"),
                                        1000005, QStringLiteral("C:\\ProgramData\\Quorix\\TessaroApp"),
                                        QStringLiteral("PRELOAD"), QString(), 0, 2, 0);
    qDebug("%s", qUtf8Printable(vistra::getDeviceID()));
    qDebug("vistra init:%d code:%d", int(vistra::isTrackerInitialized()), code);
    vistra::disableTrack();
    return code;
}

void EnableAnalyticsTracking()
{
    vistra::enableTrack();
    vistra::trackAppStart();
}

void DisableAnalyticsTracking()
{
    vistra::disableTrack();
}

void StopAnalytics(bool joinPlan)
{
    if (joinPlan)
        vistra::trackAppStop();
    vistra::finish(1);
}

void TrackAnalyticsEvent(const QString &name1, const QString &name2, QList<QPair<QString, QString>> pairs)
{
    // The list is this function's own copy, so the caller's order is untouched. Pairs with equal
    // keys keep their given order.
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const QPair<QString, QString> &a, const QPair<QString, QString> &b) { return a.first < b.first; });
    std::vector<vistra::KeyValue> flat;
    flat.reserve(size_t(pairs.size()));
    for (const auto &pair : qAsConst(pairs))
        flat.push_back(vistra::KeyValue{pair.first, pair.second});
    vistra::trackEvent2(name1, name2, 0, 1, int(flat.size()), flat.data());
}

QString AnalyticsTimeText(qint64 activeMs, int blur)
{
    // An odd blur is added, an even one subtracted: 1000 gives "1037" with 37 and "962" with 38.
    // With 10 and 38 the result is -28, shown as "28".
    const qint64 value = (blur % 2 != 0) ? activeMs + blur : activeMs - blur;
    return QString::number(double(qAbs(value)), 'g', 6);
}

QString AnalyticsTimeText(qint64 activeMs)
{
    return AnalyticsTimeText(activeMs, RandomDigits(2).toInt());
}
