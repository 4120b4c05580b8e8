#pragma once

#include "RequestThread.h"

#include <QByteArray>
#include <QString>

// Removes a member from the box in use: first on the box (optionally with the member's data),
// then the member's binding in the cloud. Only a confirmed box step lets the cloud step run.
// Ends with exactly one signal: myfinished() when both steps succeeded.
class DelUserThread : public RequestThread
{
    Q_OBJECT

public:
    // clean 1 also deletes the member's data on the box; delUuid is the client whose records go
    // with the member (ignored when clean is 0).
    DelUserThread(const QString &uid, int clean, const QString &delUuid);
    ~DelUserThread() override;

signals:
    void myfinished();
    void myerror(int code, QString message);

protected:
    void perform() override;

private:
    const QString m_uid;
    const int m_clean;
    const QString m_delUuid;

    // Built on the creating thread from the session of that moment.
    const QByteArray m_boxUrl;
    const QByteArray m_boxBody;
    const QByteArray m_cloudBody;
};
