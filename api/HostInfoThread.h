#pragma once

#include "RequestThread.h"

// The name of the current user's saved box (empty name), or a new name for it (non-empty name).
// Ends with exactly one signal of its mode.
class HostInfoThread : public RequestThread
{
    Q_OBJECT

public:
    explicit HostInfoThread(const QString &name);
    ~HostInfoThread() override;

signals:
    void myQueryFinished(QString name);
    void myQueryError(int code, QString message);
    void mySetFinished();
    void mySetError(int code, QString message);

protected:
    void deliverResult(const QJsonValue &data) override;
    void deliverError(int code, const QString &text) override;

private:
    bool renaming() const { return !m_name.isEmpty(); }

    const QString m_name;
    // The box the name belongs to: the one saved for the current user.
    const QString m_sn;
};
