#pragma once

#include <QByteArray>
#include <QString>

#include <map>
#include <string>

// What the transfer engine takes from the rest of the client, gathered in one place so the engine
// reads as its own algorithm: the session of the box, the network state, the debug log, the error
// texts and the box's error-reply checker, hashing, analytics, the base folder and the waits.
namespace tessaro::transfers {

struct SessionValues {
    QString ip;
    QString port;
    QString token;
    bool operator==(const SessionValues &o) const
    {
        return ip == o.ip && port == o.port && token == o.token;
    }
    bool operator!=(const SessionValues &o) const { return !(*this == o); }
};

SessionValues currentSession();

// A request of the box's JSON API as the client's request threads send it: the address, the body
// and the header lines they carry.
struct BoxJsonRequest {
    QByteArray url;
    QByteArray body;
};
extern const char *const kBoxUserAgentHeader;
extern const char *const kBoxJsonTypeHeader;
// The box's "make this folder" request (overwrite 0), the one CreateDirThread sends.
BoxJsonRequest folderCreateRequest(const QString &remoteDir);
// The box's "attributes" request for one entry, the one FileAttributesThread sends.
BoxJsonRequest attributesRequest(const QString &boxPath);
bool clientIsOnline();

void logDebug(const QString &line);
void logInfo(const QString &line);

QString errorCodeText(int code);
// Reads the box's error object from a reply (and lets the client react to an expired session).
void handleBoxError(const QByteArray &reply, int *code, QString *message);

// Lower-case hexadecimal MD5 of a whole file; empty when it cannot be read.
QString fileMd5(const QString &path);
bool isPictureFile(const QString &name);
QString randomDigits(int count);

void trackEvent(const QString &category, const QString &action, int first, int second,
                const std::map<std::wstring, std::wstring> &properties);

// The client's private per-user folder, where copies of changing sources are made.
QString baseFolder();

// A retry pause or a stall limit as the client runs it: the given length, shortened by the
// test-only setting.
int scaledWaitMs(int milliseconds);
int lowSpeedSeconds();

} // namespace tessaro::transfers
