#pragma once

#include <QList>
#include <QPair>
#include <QString>

// The client's calls into the usage-analytics library. Tracking is off after start-up and on only
// while the signed-in user agreed to it.

// Initialises the library for the main window and switches tracking off. Returns the library's code.
int StartAnalytics(quintptr mainWindowHandle);
// Entering the main window with the user's consent.
void EnableAnalyticsTracking();
void DisableAnalyticsTracking();
// The main window's end: the stop event only with consent, the library's end always.
void StopAnalytics(bool joinPlan);
// One event; the pairs are sent in ascending key order.
void TrackAnalyticsEvent(const QString &name1, const QString &name2, QList<QPair<QString, QString>> pairs);
// The reported duration of a transfer: its active milliseconds blurred by a random 0..99.
QString AnalyticsTimeText(qint64 activeMs);
QString AnalyticsTimeText(qint64 activeMs, int blur);
