#pragma once

#include "RequestThread.h"

// Moves or copies one file or folder into another folder of the box. One signal reports success
// and failure alike.
class OperateFileThread : public RequestThread
{
    Q_OBJECT

public:
    OperateFileThread(const QString &path, const QString &todir, bool move, int spare);
    ~OperateFileThread() override;

signals:
    // text: on a successful move the box's id of the moved entry, on a failure the message.
    void OnOperateFileResultSignal(bool move = false, bool ok = false, QString text = QString());

protected:
    void deliverResult(const QJsonValue &data) override;
    void deliverError(int code, const QString &text) override;

private:
    const bool m_move;
};
