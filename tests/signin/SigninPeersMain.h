#pragma once
// Every signed-in window test's main(): the peers up (their waits cut to 1/waitDivisor) and this
// process's settings pointed at them before anything reads the settings, the window font the style
// sheet names mapped to one this machine has, the client's types registered, then the test's slots.

#include "MetaTypes.h"
#include "SigninPeers.h"

#include <QApplication>
#include <QFont>
#include <QTest>

template <class Test>
int runWithSigninPeers(int argc, char **argv, SigninPeers *&peersSlot, int waitDivisor = 10)
{
    SigninPeers peers;
    if (!peers.start(waitDivisor))
        qFatal("the peers did not start");
    peersSlot = &peers;
    QApplication app(argc, argv);
    QFont::insertSubstitution(QStringLiteral("微软雅黑"), QStringLiteral("WenQuanYi Micro Hei"));
    QuorixPC::registerMetaTypes();
    Test test;
    return QTest::qExec(&test, argc, argv);
}
