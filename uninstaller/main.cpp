// The uninstaller program. One instance at a time; the uninstall sequence comes with its window.

#include "QtSingleApplication.h"

int main(int argc, char *argv[])
{
    const QString id = QStringLiteral("brv_pc_clientapp_uninstall");
    QtSingleApplication app(id, argc, argv);
    if (app.isRunning()) {
        app.sendMessage(id, 5000);
        return 0;
    }
    return 0;
}
