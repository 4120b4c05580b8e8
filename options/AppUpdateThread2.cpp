/*
 * Repeats the update check without initialising the library: this run() replaces the base class's,
 * and outcomes other than Forced and Ready emit nothing.
 */
#include "AppUpdateThread2.h"

#include "UpdateCheck.h"
#include "UpdateSetup.h"

AppUpdateThread2::~AppUpdateThread2()
{
    requestInterruption();
    quit();
    wait();
}

void AppUpdateThread2::run()
{
    UpdateSetup::prepareLibrary();
    const UpdateCheck check = UpdateCheck::run();
    if (check.outcome == UpdateCheck::Forced)
        emit myforce(check.version, check.path);
    else if (check.outcome == UpdateCheck::Ready)
        emit myfinished(check.version, check.path);
}
