/*
 * Lets a test answer a modal dialog whose exec() blocks the test function itself. Arming an action
 * creates a heap-allocated poller whose timer keeps ticking inside the dialog's nested event loop.
 * When a visible modal widget turns up, the poller leaves the shared pending list, queues the
 * action on that widget and deletes itself. An action therefore has to be armed before the
 * blocking call, and an event loop has to run for anything to happen.
 */
#include "ModalDialogDriver.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QPointer>
#include <QTimer>
#include <QtTest>

namespace {

// Polls for the active modal widget; a single poller per armed action keeps the actions independent.
class ModalPoller : public QObject
{
public:
    ModalPoller(ModalDialogDriver::Action action, int timeoutMs)
        : m_action(std::move(action))
        , m_deadline(timeoutMs)
    {
        connect(&m_timer, &QTimer::timeout, this, &ModalPoller::poll);
        m_timer.start(10);
        pending().append(this);
    }

    // Harmless after poll() or cancel(), which have already taken the poller off the list.
    ~ModalPoller() override { pending().removeAll(this); }

    // The pollers still waiting for their dialog.
    static QList<ModalPoller*>& pending()
    {
        static QList<ModalPoller*> pollers;
        return pollers;
    }

    void cancel()
    {
        m_timer.stop();
        pending().removeAll(this);
        deleteLater();
    }

private:
    void poll()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal && modal->isVisible()) {
            m_timer.stop();
            pending().removeAll(this);
            // The poller may be gone when the queued call runs, so the lambda holds its own copy
            // of the action and a guarded pointer to the dialog.
            QPointer<QWidget> target(modal);
            // Queued once more: exec() has entered its loop by the time this runs.
            QTimer::singleShot(0, modal, [action = m_action, target] {
                if (target)
                    action(target);
            });
            deleteLater();
            return;
        }
        // Checked after the look for a dialog, so even a timeout of 0 gets one look at the first
        // tick. Expiry drops the action silently and does not fail the test.
        if (m_deadline.hasExpired()) {
            m_timer.stop();
            pending().removeAll(this);
            deleteLater();
        }
    }

    ModalDialogDriver::Action m_action;
    QDeadlineTimer m_deadline;
    QTimer m_timer;
};

} // namespace

void ModalDialogDriver::whenModal(Action action, int timeoutMs)
{
    new ModalPoller(std::move(action), timeoutMs); // deletes itself when done
}

void ModalDialogDriver::cancelPending()
{
    // A copy, because cancel() removes each poller from the pending list during the loop.
    const QList<ModalPoller*> pollers = ModalPoller::pending();
    for (ModalPoller* poller : pollers)
        poller->cancel();
}

void ModalDialogDriver::clickWhenModal(const QString& objectName, int timeoutMs)
{
    whenModal(
        [objectName](QWidget* modal) {
            if (!clickButton(modal, objectName)) {
                QTest::qFail(qPrintable(QStringLiteral("no visible button named \"%1\" in the modal dialog")
                                            .arg(objectName)),
                             __FILE__, __LINE__);
                modal->close();
            }
        },
        timeoutMs);
}

void ModalDialogDriver::pressKeyWhenModal(Qt::Key key, int timeoutMs)
{
    whenModal(
        [key](QWidget* modal) {
            QWidget* target = modal->focusWidget() ? modal->focusWidget() : modal;
            QTest::keyClick(target, key);
        },
        timeoutMs);
}

QWidget* ModalDialogDriver::waitForModal(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    // Unlike the poller, this tests the deadline first: a timeout of 0 returns nullptr without
    // looking.
    while (!deadline.hasExpired()) {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal && modal->isVisible())
            return modal;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return nullptr;
}

bool ModalDialogDriver::clickButton(QWidget* root, const QString& objectName)
{
    if (!root)
        return false;
    const auto buttons = root->findChildren<QAbstractButton*>(objectName);
    for (QAbstractButton* button : buttons) {
        // Several descendants may share the name; the first one a user could really click wins.
        if (!button->isVisible() || !button->isEnabled() || button->rect().isEmpty())
            continue;
        QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
        return true;
    }
    return false;
}
