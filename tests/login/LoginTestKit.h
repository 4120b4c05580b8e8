#pragma once

#include "LoginHost.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <functional>

// The main window as the login window sees it: it records what it was asked to do.
class TestLoginHost : public LoginHost
{
public:
    bool online = true;
    bool quitting = false;
    int entered = 0;
    int updateChecks = 0;
    QStringList openedUrls;

    bool isOnline() const override { return online; }
    bool isQuitting() const override { return quitting; }
    void showCode2Widget(const QString &url) override { openedUrls << url; }
    void OnStartAppUpdateCheck() override { ++updateChecks; }
    void MouseReleaseSlot() override {}
    void showWidgetFromLogin() override { ++entered; }
};

// Watches for modal dialogs and hands each newly active one to the handler, which answers it
// (clicks, types, closes). The handler runs from the dialog's own event loop.
class ModalWatcher : public QObject
{
public:
    using Handler = std::function<void(QWidget *modal)>;

    explicit ModalWatcher(Handler handler) : m_handler(std::move(handler))
    {
        connect(&m_timer, &QTimer::timeout, this, [this] {
            QWidget *modal = QApplication::activeModalWidget();
            if (!modal || !modal->isVisible() || modal == m_last)
                return;
            m_last = modal;
            QPointer<QWidget> target(modal);
            QTimer::singleShot(0, modal, [this, target] {
                if (target)
                    m_handler(target);
            });
        });
        m_timer.start(15);
    }

    // A dialog that is answered and then shown again counts as new.
    void forget() { m_last = nullptr; }

private:
    Handler m_handler;
    QTimer m_timer;
    QPointer<QWidget> m_last;
};

// Every non-empty label text of a widget, in child order.
inline QStringList labelTexts(QWidget *root)
{
    QStringList texts;
    for (QLabel *label : root->findChildren<QLabel *>())
        if (!label->text().isEmpty())
            texts << label->text();
    return texts;
}

inline QString screenshotPath(const QString &name)
{
    QDir().mkpath(QStringLiteral(LOGIN_SCREENSHOT_DIR));
    return QStringLiteral(LOGIN_SCREENSHOT_DIR "/") + name;
}
