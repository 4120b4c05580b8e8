#include "SdkListeners.h"

#include "SdkAnswers.h"

#include <QDebug>
#include <QString>

IdraSdk *g_idraSdk = new IdraSdk;
ILoginListenerImpl *g_loginListener = new ILoginListenerImpl;
ILoginOutListenerImpl *g_logoutListener = new ILoginOutListenerImpl;

namespace {

// Only the emptiness test is bounded; a longer ticket is passed on whole.
constexpr int kTicketProbeLength = 260;

bool hasText(const char *ticket)
{
    return ticket && qstrnlen(ticket, kTicketProbeLength) > 0;
}

} // namespace

void ILoginListenerImpl::OnLogin(const char *ticket, int code)
{
    // The ticket is a credential: the log only says whether one came.
    qDebug("st: %s code: %d", hasText(ticket) ? "<hidden>" : "", code);
    if (hasText(ticket)) {
        qDebug("login listener st: <hidden>");
        emit SdkAnswers::instance()->loginover(QString::fromUtf8(ticket));
        return;
    }
    const QString error = QString::fromLocal8Bit(g_idraSdk->GetLastError().c_str());
    qDebug() << "login listener error: " << error;
    emit SdkAnswers::instance()->loginerror(error);
}

void ILoginOutListenerImpl::OnLogout(int code)
{
    qDebug("logout listener errorcode: %d", code);
    if (code == 0) {
        emit SdkAnswers::instance()->logoutover();
        return;
    }
    const QString error = QString::fromLocal8Bit(g_idraSdk->GetLastError().c_str());
    qDebug() << "login listener error: " << error;
    emit SdkAnswers::instance()->logouterror(error);
}
