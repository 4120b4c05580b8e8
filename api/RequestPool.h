#pragma once

#include <QMutex>
#include <QSet>
#include <QThreadPool>

class RequestThread;
class QThread;

// Runs one-shot requests on a few threads that are kept for the next ones, instead of a new
// thread per request: starting a thread costs the starting thread (the GUI thread, on every move
// in the file browser) more than everything else a folder listing's start does there.
//
// A request reports through its own signals as it would on its own thread and deletes itself
// later; creators connect its signals and hand it over instead of calling start(). When the pool
// goes, requests still out are stopped as their own threads' destructors stop them, and waited
// for; requests not yet begun are dropped.
class RequestPool
{
public:
    explicit RequestPool(int maxThreads = 4);
    ~RequestPool();
    RequestPool(const RequestPool &) = delete;
    RequestPool &operator=(const RequestPool &) = delete;

    void start(RequestThread *request);

private:
    void runOne(RequestThread *request);

    QThreadPool m_pool;
    QMutex m_mutex;
    // The pool's threads that are inside a request now.
    QSet<QThread *> m_busy;
    bool m_closing = false;
};
