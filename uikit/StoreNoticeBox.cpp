#include "StoreNoticeBox.h"

#include "NoticeAnchor.h"
#include "SMessageBox.h"
#include "StoreNotices.h"

#include <QEvent>
#include <QTimer>
#include <QWindow>

#include <utility>

namespace {

const char kTipPicture[] = ":/common/Common/tip.png";

} // namespace

StoreNoticeBox::StoreNoticeBox(QWidget *window) : QObject(window), m_window(window)
{
    // Queued also from the window's own thread: the report comes from inside a save, which may
    // hold the settings' lock.
    connect(StoreNotices::instance(), &StoreNotices::notice, this, &StoreNoticeBox::show, Qt::QueuedConnection);
    window->installEventFilter(this);
    watchNativeWindow();
    m_windowSeen = m_watched && m_watched->isExposed();
}

void StoreNoticeBox::watchNativeWindow()
{
    QWindow *native = m_window ? m_window->windowHandle() : nullptr;
    if (!native || native == m_watched)
        return;
    if (m_watched)
        m_watched->removeEventFilter(this);
    native->installEventFilter(this);
    m_watched = native;
}

bool StoreNoticeBox::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window && (event->type() == QEvent::Show || event->type() == QEvent::WinIdChange)) {
        watchNativeWindow();
    } else if (watched == m_watched && event->type() == QEvent::Expose && !m_windowSeen && m_watched->isExposed()) {
        // The window system shows the window now, a window manager has taken it in: a notice
        // shown from here on is stacked over it. After the expose, so the window is wholly there.
        m_windowSeen = true;
        QTimer::singleShot(0, this, &StoreNoticeBox::showWaiting);
    }
    return false;
}

void StoreNoticeBox::show(const QString &title, const QString &text)
{
    m_waiting.append(qMakePair(title, text));
    showWaiting();
}

void StoreNoticeBox::showWaiting()
{
    if (!m_window)
        return;
    QWidget *over = NoticeAnchor::over(m_window.data());
    if (over == m_window && !m_windowSeen)
        return;
    const QList<QPair<QString, QString>> waiting = std::exchange(m_waiting, {});
    for (const auto &notice : waiting) {
        // A dialog of the window is a window of its own: it shows also while the window is in the
        // tray.
        auto *box = new SMessageBox(over);
        box->setAttribute(Qt::WA_DeleteOnClose);
        // Over a modal dialog the notice is answered first: as the dialog's child it is not
        // blocked by it, and modal it cannot be left behind when the dialog closes.
        if (over != m_window)
            box->setWindowModality(Qt::ApplicationModal);
        box->setTitle(notice.first);
        box->setIcon(QString::fromLatin1(kTipPicture));
        box->setText(notice.second);
        box->setButtons(SMessageBox::buttonTexts(SMessageBox::Confirm));
        box->show();
        box->raise();
    }
}
