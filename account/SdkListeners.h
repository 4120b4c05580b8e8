#pragma once

#include "IdraSdk.h"

// The listeners the client hands to the account SDK. They only turn the SDK's answers into
// signals of SdkAnswers, which may be delivered from the SDK's own thread.
class ILoginListenerImpl : public ILoginListener
{
public:
    void OnLogin(const char *ticket, int code) override;
};

class ILoginOutListenerImpl : public ILogoutListener
{
public:
    void OnLogout(int code) override;
};

// Process-wide, never deleted. Tests may point g_idraSdk at a scripted SDK.
extern IdraSdk *g_idraSdk;
extern ILoginListenerImpl *g_loginListener;
extern ILoginOutListenerImpl *g_logoutListener;
