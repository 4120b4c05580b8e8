#pragma once

#include "RequestThread.h"

#include <QString>

// The safebox PIN of one client and the client's safebox on the box, by mode:
//   "set"   gives the client a new PIN under a fresh salt (with the re-verification code);
//   "get"   reads this client's PIN record: its salt and its owner;
//   "check" verifies a typed PIN with the salt that "get" returned;
//   "new"   creates this client's safebox on the box.
// The PIN stays here; only the key derived from it goes out. Each run ends with exactly one
// signal; an unknown mode ends without any.
class SafeBoxPinInfoThread : public RequestThread
{
    Q_OBJECT

public:
    SafeBoxPinInfoThread(const QString &mode, const QString &pin, const QString &salt,
                         const QString &code, const QString &uuid, const QString &sn);
    ~SafeBoxPinInfoThread() override;

signals:
    void myerror(int code, QString message);
    void mygetfinished(QString salt, QString uid, QString platUsername);
    void myfinished();

protected:
    void perform() override;

private:
    void setPin();
    void getPin();
    void checkPin();
    void newSafeBox();

    const QString m_mode;
    const QString m_pin;
    const QString m_salt;
    const QString m_uuid;
    const QString m_sn;
    const QString m_code;

    // The session as it was when the request was made, read on the creating thread.
    const QString m_token;
    const QString m_sessionSn;
    const QString m_sessionUuid;
    const QByteArray m_boxUrl;
    const QByteArray m_boxBody;
};
