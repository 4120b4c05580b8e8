/*
 * Routes the static calls to the first instance built, through a pointer without a lock.
 */
#include "QuitRequest.h"

#include <QEventLoop>

namespace {

QuitRequest *g_current = nullptr;

}  // namespace

QuitRequest::QuitRequest()
{
    // A further instance stays inert while that one lives.
    if (!g_current)
        g_current = this;
}

QuitRequest::~QuitRequest()
{
    if (g_current == this)
        g_current = nullptr;
}

QuitRequest *QuitRequest::current()
{
    return g_current;
}

bool QuitRequest::pending()
{
    return g_current && g_current->m_requested;
}

void QuitRequest::raise()
{
    if (!g_current || g_current->m_requested)
        return;
    // Set before the signal goes out, so slots already find pending() true.
    g_current->m_requested = true;
    emit g_current->requested();
}

bool QuitRequest::endsWait(QEventLoop &loop)
{
    if (!g_current)
        return true;
    if (g_current->m_requested)
        return false;
    connect(g_current, &QuitRequest::requested, &loop, &QEventLoop::quit);
    return true;
}
