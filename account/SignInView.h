#pragma once

#include "SessionRecords.h"

#include <QList>
#include <QString>

// What the sign-in flow asks of the login window. The window implements it; a test records it.
// The questions (device list, access password, invitation code) are modal: they return when the
// user has answered, or with Gone when the window went away meanwhile, after which the flow
// touches nothing of the window's any more.
class SignInView
{
public:
    enum class Answer { Accepted, Rejected, Gone };

    virtual ~SignInView() = default;

    virtual void showWindow() = 0;
    virtual bool isWindowHidden() const = 0;
    // The overlay over the window while a sign-in runs: animated, or a dark veil that takes
    // every click.
    virtual void showLoading(bool show, bool animated) = 0;
    virtual bool isLoadingShown() const = 0;
    virtual void setAgreementVisible(bool visible) = 0;
    virtual void showLoginPage() = 0;
    // The account has no box.
    virtual void showNoDevicePage() = 0;
    virtual void showNoNetworkBox() = 0;
    virtual void hideNoNetworkBox() = 0;
    virtual void showWarning(const QString &title, const QString &text) = 0;

    // The account's boxes; choosing one connects the client to it (tunnel, device login, access
    // password). connected is the box the list last opened the tunnel to. With a tunnel given,
    // the tunnel already points at that box.
    virtual Answer askDevice(const QList<QuorixPC::DevInfo> &devices, const QuorixPC::M2mInfo *tunnel,
                             QString &connected) = 0;
    virtual Answer askAccessPassword(const QString &sn, const QString &salt) = 0;
    virtual Answer askInvitationCode() = 0;

    // The sign-in is done: the window closes before the main window shows.
    virtual void closeForMainWindow() = 0;
};
