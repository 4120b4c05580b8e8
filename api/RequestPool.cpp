#include "RequestPool.h"

#include "RequestThread.h"

#include <QMutexLocker>
#include <QThread>

RequestPool::RequestPool(int maxThreads)
{
    m_pool.setMaxThreadCount(maxThreads);
}

RequestPool::~RequestPool()
{
    {
        QMutexLocker lock(&m_mutex);
        m_closing = true;
        // The transfer layer ends a transfer whose thread was asked to stop within about a
        // second, as it does for a request thread that is destroyed while it runs.
        for (QThread *worker : qAsConst(m_busy))
            worker->requestInterruption();
    }
    m_pool.waitForDone();
}

void RequestPool::start(RequestThread *request)
{
    m_pool.start([this, request] { runOne(request); });
}

void RequestPool::runOne(RequestThread *request)
{
    QThread *worker = QThread::currentThread();
    {
        QMutexLocker lock(&m_mutex);
        if (m_closing) {
            request->deleteLater();
            return;
        }
        m_busy.insert(worker);
    }
    request->run();
    {
        QMutexLocker lock(&m_mutex);
        m_busy.remove(worker);
    }
    request->deleteLater();
}
