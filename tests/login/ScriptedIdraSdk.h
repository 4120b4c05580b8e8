/*
 * Plays the account SDK from public fields that a test sets beforehand, and counts the calls it
 * gets. Login() and Logout() return at once and leave the listener's answer to a new thread,
 * unless they are set to refuse or stay silent. Both move the signedIn flag, which
 * GetLoginStatus() and GetST() read. A listener has to live until its thread has run, which
 * joinThreads() or the destructor waits for.
 */
#pragma once

#include "IdraSdk.h"

#include <QMetaObject>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

// The account SDK with scripted answers, for the sign-in paths the real stand-in's dialog cannot
// reach (initialisation and login refusals, SDK errors, a sign-out that never answers). Listener
// answers come from a thread of the SDK's own, as the maker's SDK may deliver them.
class ScriptedIdraSdk : public IdraSdk
{
public:
    // Closed and Error both reach the listener as OnLogin(nullptr, 7) and differ only in
    // lastError. Nothing returns 0 from Login() and calls no listener.
    enum class LoginAnswer { Ticket, Closed, Error, Nothing };
    enum class LogoutAnswer { Done, Refused, Never };

    ~ScriptedIdraSdk() override { joinThreads(); }

    int initResult = 0;
    int loginResult = 0;
    bool signedIn = false;
    LoginAnswer loginAnswer = LoginAnswer::Ticket;
    LogoutAnswer logoutAnswer = LogoutAnswer::Done;
    std::string ticket = "ST-scripted";
    bool stEmpty = false;  // GetST() gives no ticket
    std::string nickname;
    std::string userId = "uid-1\n";
    std::string lastError;

    std::atomic<int> initCalls{0};
    std::atomic<int> loginCalls{0};
    std::atomic<int> logoutCalls{0};

    void configure(const QString &, const QString &) override {}
    int Init(const std::string &, ILoginListener *, ILogoutListener *, IBindListener *) override
    {
        ++initCalls;
        return initResult;
    }
    int GetLoginStatus(const std::string &) override { return signedIn ? 1 : 0; }
    int Login(const std::string &, ILoginListener *listener, const LoginOptions &options) override
    {
        ++loginCalls;
        lastOptions = options;
        // A refusal on the spot: no listener call follows, and signedIn and lastError stay as they
        // were.
        if (loginResult != 0)
            return loginResult;
        const LoginAnswer answer = loginAnswer;
        if (answer == LoginAnswer::Nothing)
            return 0;
        // Set before the thread starts, so a GetST() made from within OnLogin() already finds the
        // ticket.
        if (answer == LoginAnswer::Ticket)
            signedIn = true;
        else
            lastError = answer == LoginAnswer::Closed ? std::string("[1003] ") + closedSuffix() : "server said no";
        const std::string sent = ticket;
        threads.emplace_back([listener, answer, sent] {
            if (answer == LoginAnswer::Ticket)
                listener->OnLogin(sent.c_str(), 0);
            else
                listener->OnLogin(nullptr, 7);
        });
        return 0;
    }
    std::string GetST(const std::string &, bool) override
    {
        if (stEmpty || !signedIn)
            return std::string();
        return ticket;
    }
    std::string GetNickName(const std::string &, const std::string &) override { return nickname; }
    std::string GetUserId(const std::string &) override { return userId; }
    int Logout(const std::string &, ILogoutListener *listener) override
    {
        ++logoutCalls;
        signedIn = false;
        if (logoutAnswer == LogoutAnswer::Never)
            return 0;
        const int code = logoutAnswer == LogoutAnswer::Done ? 0 : 9;
        threads.emplace_back([listener, code] { listener->OnLogout(code); });
        return 0;
    }
    std::string GetLastError() override { return lastError; }

    // Clearing the list lets the destructor follow an explicit call: joining a thread twice would
    // throw.
    void joinThreads()
    {
        for (std::thread &t : threads)
            t.join();
        threads.clear();
    }

    LoginOptions lastOptions;

private:
    std::vector<std::thread> threads;
};
