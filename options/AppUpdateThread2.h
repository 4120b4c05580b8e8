#pragma once

#include "AppUpdateThread.h"

// The periodic update check (the library is already initialised); the same outcomes as the first.
// One run per object; the object deletes itself after finished.
class AppUpdateThread2 : public AppUpdateThread
{
    Q_OBJECT
public:
    AppUpdateThread2() : AppUpdateThread(false) {}
};
