#pragma once

#include "RequestThread.h"

#include <QByteArray>
#include <QSharedPointer>

#include <atomic>

// Sends a prepared URL and body once and hands the raw reply to its creator, who judges it
// (empty means failure) together with curlCode and httpStatus after hfinished().
//
// The reply target is shared with the creator: a creator whose wait ended before the request did
// may go away, and the late reply then lands in storage that still exists.
class HttpThread : public RequestThread
{
    Q_OBJECT

public:
    HttpThread(QByteArray url, QByteArray body, QSharedPointer<QByteArray> reply, int timeout,
               bool json);
    ~HttpThread() override;

    // -1 until the request has ended.
    std::atomic<int> curlCode{-1};
    std::atomic<int> httpStatus{-1};

signals:
    void hfinished();
    void herror(int code);

protected:
    void perform() override;

private:
    const QByteArray m_url;
    const QByteArray m_body;
    const QSharedPointer<QByteArray> m_reply;
    const int m_timeout;
    const bool m_json;
    const bool m_https;
};
