#include "NestedWait.h"

#include "QuitRequest.h"

#include <QThread>
#include <QTimer>

NestedWait::NestedWait(int limitMs) : m_limitMs(limitMs) {}

bool NestedWait::run(QThread *worker)
{
    QTimer limit;
    if (m_limitMs > 0) {
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, &m_loop, [this] {
            m_timedOut = true;
            m_loop.quit();
        });
        limit.start(m_limitMs);
    }
    if (worker)
        worker->start();
    // Once the program is ending no outcome is waited for: the caller unwinds as after a limit.
    if (!QuitRequest::endsWait(m_loop))
        return false;
    m_loop.exec();
    return !m_timedOut && !QuitRequest::pending();
}
