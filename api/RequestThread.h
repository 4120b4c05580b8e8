#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QString>
#include <QThread>

#include <mutex>

struct ApiExchange;

// One request to the box or the cloud, made on a thread of its own, reported by one signal.
//
// The constructor of a concrete class (on the creator's thread) builds the URL and the body from
// the session; run() sends them once and hands the outcome to exactly one of deliverResult() or
// deliverError(), which emit the class's signals. Creators connect finished() to deleteLater(),
// connect the class's signals, and start() it; or connect the class's signals and hand it to a
// RequestPool, which runs it on a reused thread and deletes it.
class RequestThread : public QThread
{
    Q_OBJECT

public:
    ~RequestThread() override;

protected:
    friend class RequestPool;

    RequestThread(QByteArray url, QByteArray body, int timeoutSeconds);

    void run() final;
    // Everything run() does once the request has ended: the logs and exactly one signal.
    void handleExchange(const ApiExchange &exchange);

    // Every concrete destructor calls this first: a thread still running must finish before the
    // parts of the object that run() uses are destroyed. It also waits for a run on a pool's
    // thread, which QThread::wait() does not know of.
    void stopAndWait();

    // The "data" member of a successful reply (undefined when it is missing).
    virtual void deliverResult(const QJsonValue &data) = 0;
    virtual void deliverError(int code, const QString &text) = 0;

    // The text shown for a failed transfer.
    virtual QString transferFailureText(int curlCode) const
    {
        Q_UNUSED(curlCode);
        return networkFailureText();
    }
    // The text for an empty reply.
    virtual QString emptyReplyText() const = 0;
    // Classes with their own text for a reply that is not JSON report it as -1 with that text;
    // the others hand such a reply to the reply check.
    virtual QString unparsableReplyText() const { return QString(); }
    // The label of the log line written on a transfer error; none when empty.
    virtual QByteArray transferErrorLabel() const { return QByteArray(); }
    // Classes of the logged family also log empty and refused replies.
    virtual bool logsFailures() const { return false; }
    // The class's debug lines after every request.
    virtual void logExchange(const QByteArray &reply) const { Q_UNUSED(reply); }
    // A class may show its own text for some refusal codes.
    virtual QString refusalText(int code, const QString &tableText) const
    {
        Q_UNUSED(code);
        return tableText;
    }

    // The text every class shows for a failed transfer.
    static QString networkFailureText();
    // The fixed empty-reply text of the logged family.
    static QString invalidResponseText();

    const QByteArray m_url;
    const QByteArray m_body;

private:
    // An empty reply, or one that cannot be read: code 0 with the class's empty-reply text.
    void deliverUnreadable();

    const int m_timeoutSeconds;
    // Held by run() from its start to its end, on whichever thread it runs; stopAndWait() takes
    // it too. A plain mutex, so that ThreadSanitizer sees run() end before the object goes
    // (QThread::wait() synchronises inside Qt, where it cannot look).
    std::mutex m_running;
};
