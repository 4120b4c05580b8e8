/*
 * Passes the library's free functions on to the single UpcastLibrary instance, which holds all the
 * state.
 */
#include "libUpcast.h"

#include "UpcastLibrary.h"

int lib_upcast_initilize(const char *json, UpcastCallback callback)
{
    return UpcastLibrary::instance().initialize(json, callback);
}

// The first argument is ignored.
int lib_upcast_checkupdate(int, QString *result)
{
    return UpcastLibrary::instance().checkUpdate(result);
}

int lib_upcast_beginupdate()
{
    return UpcastLibrary::instance().beginUpdate();
}

int lib_upcast_cancelupdate()
{
    UpcastLibrary::instance().cancelUpdate();
    // 0 says the request was noted, not that a download was running or has stopped.
    return 0;
}

void upcast_configure(const char *json, const QString &caBundle)
{
    UpcastLibrary::instance().configure(json, caBundle);
}

UpcastPackage upcast_checkedpackage()
{
    return UpcastLibrary::instance().checkedPackage();
}
