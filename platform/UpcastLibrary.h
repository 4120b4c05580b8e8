#pragma once

#include "UpcastManifest.h"
#include "libUpcast.h"

#include <QString>

#include <atomic>
#include <mutex>

// The state behind the lib_upcast_ calls: settings, the last check's package, and the
// serialisation of the calls. One per process.
class UpcastLibrary
{
public:
    static UpcastLibrary &instance();

    int initialize(const char *json, UpcastCallback callback);
    void configure(const char *json, const QString &caBundle);
    int checkUpdate(QString *result);
    int beginUpdate();
    void cancelUpdate();
    UpcastPackage checkedPackage() const;

    // The manifest document is never larger than this.
    static constexpr int kMaxManifestBytes = 64 * 1024;

private:
    struct Settings {
        QString manifestUrl;
        QString downloadPath;  // ends with '/'
        QString version;
        QString caBundle;
        UpcastCallback callback = nullptr;
    };
    static bool readDocument(const char *json, Settings *into);
    Settings settings() const;
    void notify(const char *event, const QByteArray &json) const;
    int placePackage(const UpcastPackage &package, const Settings &s, quint64 generation);

    mutable std::mutex m_stateMutex;  // guards m_settings and m_package; held only briefly
    std::mutex m_callMutex;           // one library call at a time
    Settings m_settings;
    UpcastPackage m_package;
    QString m_packageUrl;
    std::atomic<quint64> m_cancelGeneration{0};
};
