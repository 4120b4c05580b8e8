#include "ClientMain.h"

#include "Analytics.h"
#include "ClientFolders.h"
#include "ClientLanguage.h"
#include "CrashDump.h"
#include "DarkScrollBar.h"
#include "MainWidget.h"
#include "MetaTypes.h"
#include "ProcessStart.h"
#include "GlobalConfig.h"
#include "LoginWidget.h"
#include "M2mThread.h"
#include "QtSingleApplication.h"
#include "QuitRequest.h"
#include "RequestConnections.h"
#include "TessaroSettings.h"
#include "ToolTipStyle.h"

#include <QFont>
#include <QMessageBox>
#include <QTimer>

#include <curl/curl.h>

namespace {

const char kAppId[] = "brv_tessaro_pc_client";

void setTitle(QWidget *window, const QString &title)
{
    if (!window)
        return;
    // Asking for the native handle creates it, so the title is in place before the first show.
    window->winId();
    window->setWindowTitle(title);
}

}  // namespace

int ClientMain::run(int argc, char *argv[])
{
    ProcessStart::beforeAnyThread();
    InstallCrashHandler(ClientFolders::crashDumpPath());

    // The base folder is this user's own: a first copy holds a lock there as well as in the
    // runtime folder, so starts with and without a runtime folder find each other.
    QtSingleApplication::setFallbackFolder(ClientFolders::basePath());
    QtSingleApplication app(QString::fromLatin1(kAppId), argc, argv);
    if (app.isRunning()) {
        app.sendMessage(QString::fromLatin1(kAppId), 5000);
        return 0;
    }
    QGuiApplication::setQuitOnLastWindowClosed(false);
    // The family every window asks for is not installed here.
    QFont::insertSubstitution(QStringLiteral("微软雅黑"), QStringLiteral("WenQuanYi Micro Hei"));

    QString folderError;
    if (!ClientFolders::ensureBase(&folderError)) {
        QMessageBox::critical(nullptr, QStringLiteral("Tessaro(客户端)"), folderError);
        return 1;
    }

    ClientLanguage::install();
    ToolTipStyle::install();
    DarkScrollBar::install();

    QuorixPC::registerMetaTypes();
    curl_global_init(CURL_GLOBAL_ALL);

    int result = 0;
    {
        // 退出 ends the event loop and every wait nested in it, whatever the client is doing.
        QuitRequest quitRequest;
        QObject::connect(&quitRequest, &QuitRequest::requested, &app, [] { QCoreApplication::exit(0); });
        // The cloud's connections and TLS sessions kept between requests; closed after the
        // window's workers have stopped and before curl's global clean-up.
        RequestConnections requestConnections;
        // The window's destructor stops the workers and the tunnel, which use curl: it must run
        // before curl's global clean-up.
        MainWidget mainWidget;
        const QString title = QObject::tr("Tessaro(客户端)");
        mainWidget.setAccessibleName(title);
        qDebug("start:");
        for (const QString &name : TessaroSettings::get().rejected)
            qWarning("setting %s is not usable; its default is used", qUtf8Printable(name));

        if (argc > 1 && QString::fromUtf8(argv[1]) == QLatin1String("hide")) {
            g_config.startHidden = true;
            qDebug("HideMainWidget:");
        }
        QObject::connect(&app, SIGNAL(messageReceived(const QString&)), &mainWidget, SLOT(messageReceived(const QString&)));
        SetCrashDumpWidget(&mainWidget);

        setTitle(&mainWidget, title);
        setTitle(mainWidget.getLoginWidget(), title);

        StartAnalytics(quintptr(mainWidget.winId()));
        // The first sign-in waits in nested loops; started from inside the event loop, a quit
        // during it ends that loop too instead of leaving a fresh one to run.
        QTimer::singleShot(0, &mainWidget, &MainWidget::showFirstLogin);
        result = app.exec();
    }
    // A tunnel left in its first opening at the quit still uses curl until its own limit; the
    // system cleans up after it then.
    if (!g_m2mThread || g_m2mThread->isFinished())
        curl_global_cleanup();
    return result;
}
