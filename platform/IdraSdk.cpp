/*
 * Runs one sign-in at a time through a dialog and keeps its result in memory. Init() must come
 * first and fixes the realm; Login() then opens the window and parks the listener until one of the
 * two dialog signals arrives. The getters answer only for that realm while signed in, and hand out
 * empty strings otherwise.
 */
#include "IdraSdk.h"

#include "IdraLoginDialog.h"

#include <QMetaObject>

namespace {

constexpr int kNotInitialised = 1001;
constexpr int kWindowOpen = 1002;
constexpr int kWindowClosed = 1003;
constexpr int kNoRealm = 1004;

} // namespace

IdraSdk::IdraSdk() = default;

IdraSdk::~IdraSdk()
{
    // The dialog has no parent widget, so it is deleted here; the QPointer is null if it has
    // already gone.
    if (m_dialog)
        delete m_dialog.data();
}

IdraLoginDialog *IdraSdk::loginDialog() const
{
    return m_dialog.data();
}

const char *IdraSdk::closedSuffix()
{
    return "login window closed";
}

void IdraSdk::configure(const QString &loginUrl, const QString &caBundlePath)
{
    m_loginUrl = loginUrl;
    m_caBundlePath = caBundlePath;
}

// The three listeners passed here are ignored: Login() and Logout() answer the one given to them.
int IdraSdk::Init(const std::string &realm, ILoginListener *, ILogoutListener *, IBindListener *)
{
    if (realm.empty()) {
        m_lastError = "no realm";
        return kNoRealm;
    }
    m_realm = realm;
    m_initialised = true;
    return 0;
}

int IdraSdk::GetLoginStatus(const std::string &realm)
{
    return m_signedIn && realm == m_realm ? 1 : 0;
}

int IdraSdk::Login(const std::string &realm, ILoginListener *listener, const LoginOptions &)
{
    // One code covers three cases: no Init() yet, another realm, or a null listener.
    if (!m_initialised || realm != m_realm || !listener) {
        m_lastError = "not initialised";
        return kNotInitialised;
    }
    if (m_dialog) {
        m_lastError = "a login window is open";
        return kWindowOpen;
    }
    m_pendingListener = listener;
    m_dialog = new IdraLoginDialog(m_loginUrl, m_caBundlePath);
    connect(m_dialog, &IdraLoginDialog::signedIn, this, &IdraSdk::onDialogSignedIn);
    connect(m_dialog, &IdraLoginDialog::abandoned, this, &IdraSdk::onDialogClosed);
    m_dialog->show();
    m_dialog->raise();
    m_dialog->activateWindow();
    return 0;
}

void IdraSdk::onDialogSignedIn(const QString &ticket, const QString &uid, const QString &nickname)
{
    // The pending listener is taken out before it is called, so a Login() made from inside
    // OnLogin() cannot have its new listener wiped.
    ILoginListener *listener = m_pendingListener;
    m_pendingListener = nullptr;
    m_signedIn = true;
    m_ticket = ticket.toStdString();
    m_uid = uid.toLocal8Bit().toStdString();
    m_nickname = nickname.toLocal8Bit().toStdString();
    m_lastError.clear();
    if (listener)
        listener->OnLogin(m_ticket.c_str(), 0);
}

void IdraSdk::onDialogClosed()
{
    ILoginListener *listener = m_pendingListener;
    m_pendingListener = nullptr;
    // The text becomes "[1003] login window closed", which ends with closedSuffix() as callers
    // expect.
    m_lastError = std::string("[") + std::to_string(kWindowClosed) + "] " + closedSuffix();
    if (listener)
        listener->OnLogin(nullptr, kWindowClosed);
}

std::string IdraSdk::GetST(const std::string &realm, bool)
{
    return m_signedIn && realm == m_realm ? m_ticket : std::string();
}

std::string IdraSdk::GetNickName(const std::string &realm, const std::string &ticket)
{
    return m_signedIn && realm == m_realm && ticket == m_ticket ? m_nickname : std::string();
}

std::string IdraSdk::GetUserId(const std::string &realm)
{
    return m_signedIn && realm == m_realm ? m_uid : std::string();
}

int IdraSdk::Logout(const std::string &realm, ILogoutListener *listener)
{
    if (realm != m_realm)
        return kNotInitialised;
    // Signing out is purely local: the stored session is dropped at once, before the listener
    // hears of it, so the listener must stay alive until the event loop runs.
    m_signedIn = false;
    m_ticket.clear();
    m_uid.clear();
    m_nickname.clear();
    // Answered from the event loop, as the SDK does: the caller starts waiting after this returns.
    if (listener)
        QMetaObject::invokeMethod(this, [listener] { listener->OnLogout(0); }, Qt::QueuedConnection);
    return 0;
}

std::string IdraSdk::GetLastError()
{
    return m_lastError;
}
