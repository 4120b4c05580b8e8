// The real client program with a hand that uses it as a person would, for tst_quit_anywhere: it
// chooses 退出 from the tray in the state the test asks for, and reports on standard error when
// it did so (in CLOCK_MONOTONIC nanoseconds) and every window that appears after it.
//
// QUIT_CLIENT_MODE:
//   after     退出 QUIT_CLIENT_AFTER_MS after the start (the automatic sign-in)
//   account   the login window's 登录使用, the account window's 登录 with QUIT_CLIENT_ACCOUNT,
//             then 退出 a second later while the account window waits for its answer
//   download  once signed in, downloads QUIT_CLIENT_BOX_PATH (QUIT_CLIENT_SIZE bytes) to
//             QUIT_CLIENT_TARGET; says "receiving" once QUIT_CLIENT_BYTES are in, then 退出 when
//             a line arrives on standard input
//   resume    once signed in, says how the restored download's row reads ("row <text> bar <value>"
//             and "held <bytes>" its temporary file holds), starts the restored downloads and says
//             "complete" when the target holds QUIT_CLIENT_SIZE bytes; then 退出
//
// QUIT_CLIENT_BY=close quits with the main window's close button (the title bar's ✕) instead of
// the tray's 退出; the settings say whether that closes to the tray or ends the program. Once the
// click is handled the hand says "held-after-click <bytes>" of the download's temporary file.
// QUIT_CLIENT_BY=mouse leaves the quit to the X server: the hand says where the ✕ is
// ("close-button <native window> <x> <y>", the button's centre in the window's own pixels) for a
// real mouse to click, or for the window manager to close the window; of what comes it says
// "quit-at" as it arrives and "held-after-click" once it has been handled.
#include "ClientMain.h"
#include "GlobalConfig.h"
#include "IdraLoginDialog.h"
#include "IdraSdk.h"
#include "LoginWidget.h"
#include "MainWidget.h"
#include "SdkListeners.h"
#include "SystemTray.h"
#include "TitleWidget.h"
#include "TransfControlThread.h"
#include "TransferItem.h"
#include "WorkerThreadHolder.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QFileInfo>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <ctime>
#include <unistd.h>

namespace {

long long monotonicNs()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000000000LL + now.tv_nsec;
}

void say(const QByteArray &line)
{
    std::fprintf(stderr, "QUIT-CLIENT %s\n", line.constData());
    std::fflush(stderr);
}

QString env(const char *name)
{
    return qEnvironmentVariable(name);
}

MainWidget *mainWindow()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *window = qobject_cast<MainWidget *>(w))
            return window;
    return nullptr;
}

// Every window shown after 退出 is reported.
class ShownAfterQuit : public QObject
{
public:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show && watched->isWidgetType()) {
            auto *widget = static_cast<QWidget *>(watched);
            if (widget->isWindow())
                say("shown-after-quit " + QByteArray(widget->metaObject()->className()) + ' '
                    + widget->windowTitle().toUtf8());
        }
        return false;
    }
};

QPushButton *closeButtonOf(MainWidget *window)
{
    for (QPushButton *button : window->getTitleWidget()->findChildren<QPushButton *>())
        if (button->accessibleName() == QStringLiteral("关闭"))
            return button;
    return nullptr;
}

void sayHeldAfterClick()
{
    const QString target = env("QUIT_CLIENT_TARGET");
    if (!target.isEmpty())
        say("held-after-click " + QByteArray::number(QFileInfo(target + QStringLiteral(".tempdata")).size()));
}

// Notes a quit that comes from outside as it arrives, before the client handles it: the release of
// the ✕ from the server, or a close the window manager asks for. Once it is handled the temporary
// file's size is told: after the button's own handler for the click, at the end of the event loop
// for the window manager's close (whose handling ends the loop).
class OutsideQuitWatch : public QObject
{
public:
    OutsideQuitWatch(QPushButton *close, QWidget *window) : QObject(close)
    {
        close->installEventFilter(this);
        window->installEventFilter(this);
        QObject::connect(close, &QPushButton::clicked, this, &OutsideQuitWatch::handled);
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, this, &OutsideQuitWatch::handled);
    }
    bool eventFilter(QObject *, QEvent *event) override
    {
        if ((event->type() == QEvent::MouseButtonRelease || event->type() == QEvent::Close) && !m_arrived) {
            m_arrived = true;
            qApp->installEventFilter(new ShownAfterQuit);
            say("quit-at " + QByteArray::number(monotonicNs()));
        }
        return false;
    }

private:
    void handled()
    {
        if (m_arrived && !m_told) {
            m_told = true;
            sayHeldAfterClick();
        }
    }

    bool m_arrived = false;
    bool m_told = false;
};

// Shows where the ✕ is and waits for a real click on it.
void offerCloseButton()
{
    MainWidget *window = mainWindow();
    QPushButton *close = window ? closeButtonOf(window) : nullptr;
    if (!close) {
        say("no-close-button");
        return;
    }
    QByteArray open;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible())
            open += QByteArray(open.isEmpty() ? "" : ",") + w->metaObject()->className();
    say("open-at-quit " + open);
    // Connected after the title bar's own handler, so it hears of the click once it is handled.
    new OutsideQuitWatch(close, window);
    const QPointF centre = QPointF(close->mapTo(window, close->rect().center())) * window->devicePixelRatioF();
    say("close-button " + QByteArray::number(quint64(window->winId())) + ' '
        + QByteArray::number(qRound(centre.x())) + ' ' + QByteArray::number(qRound(centre.y())));
}

void chooseQuit()
{
    MainWidget *window = mainWindow();
    if (!window) {
        say("no-main-window");
        return;
    }
    if (env("QUIT_CLIENT_BY") == QLatin1String("mouse")) {
        offerCloseButton();
        return;
    }
    QByteArray open;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible())
            open += QByteArray(open.isEmpty() ? "" : ",") + w->metaObject()->className();
    say("open-at-quit " + open);
    qApp->installEventFilter(new ShownAfterQuit);
    say("quit-at " + QByteArray::number(monotonicNs()));
    if (env("QUIT_CLIENT_BY") == QLatin1String("close")) {
        QPushButton *close = closeButtonOf(window);
        if (!close) {
            say("no-close-button");
            return;
        }
        close->click();
    } else {
        window->getSystemTray()->quitAction()->trigger();
    }
    sayHeldAfterClick();
}

// Runs step every 50 ms until it returns true.
void every50ms(std::function<bool()> step)
{
    auto *timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, step] {
        if (step())
            timer->deleteLater();
    });
    timer->start(50);
}

bool signedIn()
{
    return g_config.isLoggedIn && WorkerThreadHolder::instance()->transfControlThread();
}

void armAccount()
{
    every50ms([] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            auto *login = qobject_cast<LoginWidget *>(w);
            if (!login || !login->isVisible() || !login->loginButtonWidget()->isVisible())
                continue;
            if (QCheckBox *agree = login->findChild<QCheckBox *>())
                agree->setChecked(true);
            if (!login->loginButtonWidget()->isEnabled())
                return false;
            login->loginButtonWidget()->click();
            return true;
        }
        return false;
    });
    every50ms([] {
        IdraLoginDialog *dialog = g_idraSdk->loginDialog();
        if (!dialog || !dialog->isVisible())
            return false;
        const QStringList account = env("QUIT_CLIENT_ACCOUNT").split(QLatin1Char(':'));
        dialog->accountEdit()->setText(account.value(0));
        dialog->passwordEdit()->setText(account.value(1));
        dialog->submitButton()->click();
        say("account-window-submitted");
        QTimer::singleShot(1000, qApp, [] {
            if (g_idraSdk->loginDialog() && g_idraSdk->loginDialog()->isVisible())
                say("account-window-open");
            chooseQuit();
        });
        return true;
    });
}

void armDownload()
{
    const qint64 size = env("QUIT_CLIENT_SIZE").toLongLong();
    const qint64 bytes = env("QUIT_CLIENT_BYTES").toLongLong();
    const QString target = env("QUIT_CLIENT_TARGET");
    every50ms([size, bytes, target] {
        if (!signedIn())
            return false;
        QuorixPC::TransfFileInfo task;
        task.area = TransferArea::Normal;
        task.progresstype = TransferKind::FileDownload;
        task.srcpath = env("QUIT_CLIENT_BOX_PATH");
        task.filename = task.srcpath.section(QLatin1Char('/'), -1);
        task.allsize = size;
        task.tarpath = target;
        if (!WorkerThreadHolder::instance()->transfControlThread()->addDownloadTask(task, true))
            say("download-refused");
        every50ms([bytes, target] {
            if (QFileInfo(target + QStringLiteral(".tempdata")).size() < bytes)
                return false;
            say("receiving");
            auto *input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, qApp);
            QObject::connect(input, &QSocketNotifier::activated, input, [input] {
                input->setEnabled(false);
                chooseQuit();
            });
            return true;
        });
        return true;
    });
}

void armResume()
{
    const qint64 size = env("QUIT_CLIENT_SIZE").toLongLong();
    const QString target = env("QUIT_CLIENT_TARGET");
    every50ms([size, target] {
        // The session brings the stored downloads back, stopped; the hand starts them as the
        // transfer window's 全部开始 does.
        if (qEnvironmentVariableIsSet("QUIT_CLIENT_TRACE"))
            say("trace " + QByteArray::number(signedIn()) + ' '
                + QByteArray::number(signedIn() ? WorkerThreadHolder::instance()->transfControlThread()->taskCount(TransferListKind::NormalDownloads) : -1));
        if (!signedIn()
            || WorkerThreadHolder::instance()->transfControlThread()->taskCount(TransferListKind::NormalDownloads) == 0)
            return false;
        for (QWidget *w : QApplication::allWidgets())
            if (auto *row = qobject_cast<TransferItem *>(w))
                say("row " + row->sizeText().toUtf8() + " bar " + QByteArray::number(row->progressValue()));
        say("held " + QByteArray::number(QFileInfo(target + QStringLiteral(".tempdata")).size()));
        WorkerThreadHolder::instance()->transfControlThread()->startAllDownloads(true);
        every50ms([size, target] {
            if (QFileInfo(target).size() != size)
                return false;
            say("complete");
            chooseQuit();
            return true;
        });
        return true;
    });
}

void armHand()
{
    const QString mode = env("QUIT_CLIENT_MODE");
    if (mode == QLatin1String("after"))
        QTimer::singleShot(env("QUIT_CLIENT_AFTER_MS").toInt(), qApp, chooseQuit);
    else if (mode == QLatin1String("account"))
        armAccount();
    else if (mode == QLatin1String("download"))
        armDownload();
    else if (mode == QLatin1String("resume"))
        armResume();
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(armHand)

int main(int argc, char *argv[])
{
    return ClientMain::run(argc, argv);
}
