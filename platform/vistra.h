#pragma once

// The usage-analytics library. This build keeps the most recent calls in memory (tests read them
// back) and sends nothing anywhere.

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

namespace vistra {

struct KeyValue {
    QString key;
    QString value;
};

int initialize(quintptr windowHandle, const QString &appKey, const QString &version, int versionNumber,
               const QString &dataFolder, const QString &channel, const QString &extra, int a, int b, int c);
QString getDeviceID();
bool isTrackerInitialized();
void enableTrack();
void disableTrack();
void trackAppStart();
void trackAppStop();
void finish(int code);
// Dropped while tracking is disabled.
void trackEvent2(const QString &name1, const QString &name2, int a, int b, int pairCount, const KeyValue *pairs);

// What the most recent calls (up to 4096) were, in order: the function name followed by its
// arguments as text.
struct RecordedCall {
    QString name;
    QStringList arguments;
};
QList<RecordedCall> recordedCalls();
void clearRecordedCalls();
bool isTracking();

}  // namespace vistra
