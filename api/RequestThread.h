#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QString>
#include <QThread>

#include <mutex>

#include "RequestReporting.h"

struct ApiExchange;

// One request to the box or the cloud, made on a thread of its own, reported by one signal.
//
// The constructor of a concrete class (on the creator's thread) builds the URL and the body from
// the session; run() sends them once and hands the outcome to exactly one of deliverResult() or
// deliverError(), which emit the class's signals. How a class words its failures and what it logs
// is data it hands to this frame (RequestReporting). A request of several steps, or one whose
// reply is not the box's reply form, makes its own exchanges in perform() and keeps the rest of the
// frame: one run, stopped and waited for by its destructor, started the same way. Creators start
// it with startRequest(); or connect the class's signals and hand it to a RequestPool, which runs
// it on a reused thread and deletes it; a worker thread that waits for the answer runs it on
// itself with runRequestHere().
class RequestThread : public QThread
{
    Q_OBJECT

public:
    ~RequestThread() override;

    // The text every class shows for a failed transfer.
    static QString networkFailureText();
    // The fixed empty-reply text of the logged family.
    static QString invalidResponseText();

protected:
    friend class RequestPool;
    friend void runRequestHere(RequestThread &request);

    RequestThread(QByteArray url, QByteArray body, int timeoutSeconds, RequestReporting reporting);
    // For a request that makes its own exchanges in perform().
    RequestThread();

    void run() final;
    // What run() does on the thread; by default the constructor's request, sent once, judged and
    // reported by handleExchange().
    virtual void perform();
    // Everything run() does once the request has ended: the logs and exactly one signal.
    void handleExchange(const ApiExchange &exchange);
    // A judged exchange whose address and body are made when it leaves rather than by the
    // constructor (the session current at that moment), reported as handleExchange() does.
    void sendAndReport(const QByteArray &url, const QByteArray &body, int timeoutSeconds);

    // Every concrete destructor calls this first: a thread still running must finish before the
    // parts of the object that run() uses are destroyed. It also waits for a run on a pool's
    // thread, which QThread::wait() does not know of.
    void stopAndWait();

    // The "data" member of a successful reply (undefined when it is missing). A request of its
    // own exchanges that never judges one needs neither.
    virtual void deliverResult(const QJsonValue &data);
    virtual void deliverError(int code, const QString &text);

    // A class whose replies are large may read its constructor's reply in one pass of its own,
    // without the general reader's document: it keeps its reading and answers true only for a
    // successful reply it has read in full, and deliverOwnReading() then delivers it where
    // deliverResult() would have. Answering false leaves the reply to the general reader, which
    // decides it as for any other class; so must every reply the class is not sure of.
    virtual bool readOwnReply(const QByteArray &reply);
    virtual void deliverOwnReading();

    // An empty reply, or one that cannot be used: code 0 with the class's empty-reply text.
    void deliverUnreadable();

private:
    void report(const ApiExchange &exchange, const QByteArray &url, const QByteArray &body);
    void logExchange(const QByteArray &url, const QByteArray &body, const QByteArray &reply) const;
    QString refusalText(int code, const QString &tableText) const;

    const QByteArray m_url;
    const QByteArray m_body;
    const int m_timeoutSeconds;
    const RequestReporting m_reporting;
    // Held by run() from its start to its end, on whichever thread it runs; stopAndWait() takes
    // it too. A plain mutex, so that ThreadSanitizer sees run() end before the object goes
    // (QThread::wait() synchronises inside Qt, where it cannot look).
    std::mutex m_running;
};
