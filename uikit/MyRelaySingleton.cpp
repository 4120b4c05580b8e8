#include "MyRelaySingleton.h"

MyRelaySingleton* MyRelaySingleton::instance()
{
    // Function-local static: built on first use, destroyed at exit, never parented.
    static MyRelaySingleton relay;
    return &relay;
}

void MyRelaySingleton::OnDpiChangeSlot()
{
    emit OnDpiChangeSignal();
}

void MyRelaySingleton::OnQuitSlot()
{
    emit OnQuitSignal();
}
