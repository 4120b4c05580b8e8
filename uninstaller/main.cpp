// The uninstaller program: one instance per user; its window runs the uninstall.

#include <QFont>

#include "UninstallWindow.h"
#include "QtSingleApplication.h"

int main(int argc, char *argv[])
{
    // The window is laid out in fixed pixels and never scaled.
    QCoreApplication::setAttribute(Qt::AA_DisableHighDpiScaling, true);

    const QString id = QStringLiteral("brv_pc_clientapp_uninstall");
    QtSingleApplication app(id, argc, argv);
    if (app.isRunning()) {
        app.sendMessage(id, 5000);
        return 0;
    }
    QFont::insertSubstitution(QStringLiteral("微软雅黑"), QStringLiteral("WenQuanYi Micro Hei"));

    UninstallWindow window;
    QObject::connect(&app, &QtSingleApplication::messageReceived, &window, &UninstallWindow::messageReceived);
    window.setWindowTitle(QStringLiteral("卸载"));
    window.show();
    return app.exec();
}
