#pragma once

#include "RequestThread.h"

#include <QByteArray>
#include <QString>

// The box's access PIN: reads the salt the cloud keeps for it (empty PIN), or verifies a typed PIN
// against that salt (the PIN stays here; only the derived key goes out).
//
// Every run ends with myfinished(), after myerrormsg() on a failure. The creator reads salt()
// (query) or verified() (verification) once myfinished() has arrived.
class PinInfoThread : public RequestThread
{
    Q_OBJECT

public:
    PinInfoThread(const QString &sn, const QString &pin, const QString &salt);
    ~PinInfoThread() override;

    QString salt() const { return m_salt; }
    bool verified() const { return m_verified; }

signals:
    void myerrormsg(QString message);
    void myfinished();

protected:
    void perform() override;

private:
    void query();
    void verify();

    const QString m_pin;
    const QString m_sn;
    QString m_salt;
    bool m_verified = false;
    // Read on the creating thread: the session may change while the key is derived.
    const QString m_token;
};
