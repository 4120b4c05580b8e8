#include "StoreNoticeBox.h"

#include "SMessageBox.h"
#include "StoreNotices.h"

namespace {

const char kTipPicture[] = ":/common/Common/tip.png";

} // namespace

StoreNoticeBox::StoreNoticeBox(QWidget *window) : QObject(window), m_window(window)
{
    // Queued also from the window's own thread: the report comes from inside a save, which may
    // hold the settings' lock.
    connect(StoreNotices::instance(), &StoreNotices::notice, this, &StoreNoticeBox::show, Qt::QueuedConnection);
}

void StoreNoticeBox::show(const QString &title, const QString &text)
{
    // A dialog of the window is a window of its own: it shows also while the window is in the tray.
    auto *box = new SMessageBox(m_window.data());
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTitle(title);
    box->setIcon(QString::fromLatin1(kTipPicture));
    box->setText(text);
    box->setButtons(SMessageBox::buttonTexts(SMessageBox::Confirm));
    box->show();
    box->raise();
}
