#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <array>
#include <string>

class IdraLoginDialog;

// The account SDK's listener interfaces. The SDK calls them, possibly from a thread of its own.
class ILoginListener
{
public:
    virtual ~ILoginListener() = default;
    // A non-empty ticket means signed in; otherwise GetLastError() tells why not.
    virtual void OnLogin(const char *ticket, int code) = 0;
};

class ILogoutListener
{
public:
    virtual ~ILogoutListener() = default;
    // 0: signed out.
    virtual void OnLogout(int code) = 0;
};

class IBindListener
{
public:
    virtual ~IBindListener() = default;
    virtual void OnBind(int code) = 0;
};

// The maker's account SDK as the client calls it. Every call but GetLastError() names the realm
// of the product. Texts come back as bytes in the local 8-bit encoding.
//
// This stand-in signs the user in with a small dialog that posts the account and password to the
// account server and keeps the service ticket it hands out. Its login answers the listener exactly
// once, also when the user closes the dialog: the last error then ends with closedSuffix(). Calls
// are virtual so that tests can script the SDK's answers.
class IdraSdk : public QObject
{
    Q_OBJECT

public:
    using LoginOptions = std::array<std::string, 10>;

    IdraSdk();
    ~IdraSdk() override;

    // Where the sign-in dialog posts to (the account server's login address), and an extra CA
    // bundle for its certificate (empty: the system's). Verification always stays on.
    virtual void configure(const QString &loginUrl, const QString &caBundlePath);

    virtual int Init(const std::string &realm, ILoginListener *login, ILogoutListener *logout,
                     IBindListener *bind);
    // 1 while signed in.
    virtual int GetLoginStatus(const std::string &realm);
    // 0: the sign-in dialog is open and the listener will answer.
    virtual int Login(const std::string &realm, ILoginListener *listener, const LoginOptions &options);
    virtual std::string GetST(const std::string &realm, bool refresh);
    virtual std::string GetNickName(const std::string &realm, const std::string &ticket);
    virtual std::string GetUserId(const std::string &realm);
    // 0: the sign-out runs and the listener will answer.
    virtual int Logout(const std::string &realm, ILogoutListener *listener);
    virtual std::string GetLastError();

    // The end of the last error after the user closed the sign-in dialog.
    static const char *closedSuffix();

    // The open sign-in dialog, if any (tests drive it).
    IdraLoginDialog *loginDialog() const;

private:
    void onDialogSignedIn(const QString &ticket, const QString &uid, const QString &nickname);
    void onDialogClosed();

    QString m_loginUrl;
    QString m_caBundlePath;
    std::string m_realm;
    bool m_initialised = false;
    bool m_signedIn = false;
    std::string m_ticket;
    std::string m_uid;
    std::string m_nickname;
    std::string m_lastError;
    ILoginListener *m_pendingListener = nullptr;
    QPointer<IdraLoginDialog> m_dialog;
};
