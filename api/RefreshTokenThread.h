#pragma once

#include "RequestThread.h"

#include <QByteArray>
#include <QString>

// Exchanges the refresh token for new tokens at the cloud, then hands the new access token to the
// box ("access") so that the box accepts it as the session. Reports the new tokens; it stores
// nothing itself. Ends with exactly one of its two signals.
class RefreshTokenThread : public RequestThread
{
    Q_OBJECT

public:
    RefreshTokenThread();
    ~RefreshTokenThread() override;

signals:
    void refreshtokenfinish(QString refreshToken, QString accessToken, int expiresIn);
    void refreshtokenerror();

protected:
    void perform() override;

private:
    // The session as it was when the refresh was ordered, read on the creating thread.
    const QString m_refreshToken;
    const QByteArray m_boxUrl;
    const QString m_uuid;
};
