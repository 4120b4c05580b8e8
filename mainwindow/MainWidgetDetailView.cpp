// The main window's side of the detail view: the view on the second page of the file area over
// the icon view's model, and its connections to the window.
#include "MainWidget.h"

#include "FileModel.h"
#include "LeftWidget.h"
#include "TreeView.h"

#include <QStackedWidget>
#include <QTimer>

namespace {

constexpr int kDetailViewPage = 1;
// After the detail view became the shown page, its columns fit the window a moment later.
constexpr int kFitColumnsMs = 20;

// Connects a signal to a slot that another part of the window provides, when that part is present.
void connectByName(QObject *sender, const char *signal, QObject *receiver, const char *slot)
{
    if (sender->metaObject()->indexOfSignal(QMetaObject::normalizedSignature(signal)) < 0
        || receiver->metaObject()->indexOfSlot(QMetaObject::normalizedSignature(slot)) < 0)
        return;
    QObject::connect(sender, QByteArray("2" + QByteArray(signal)).constData(), receiver,
                     QByteArray("1" + QByteArray(slot)).constData());
}

} // namespace

void MainWidget::setupDetailView()
{
    m_treeView = new TreeView(this, m_fileModel, this);
    m_stackedWidget->insertWidget(kDetailViewPage, m_treeView);
    m_stackedWidget->removeWidget(m_detailsPage);
    m_detailsPage->deleteLater();
    m_detailsPage = m_treeView;
    m_treeView->updateDpi(m_dpiScale);

    connect(this, &SDragableShadowWidget::sizeChanged, m_treeView, QOverload<QSize>::of(&TreeView::sizeChanged));
    connect(this, &MainWidget::fileTypeChanged, m_treeView, &TreeView::fileTypeChanged);
    connect(this, &MainWidget::OnDpiChangeSignal, m_treeView, [this] { m_treeView->updateDpi(m_dpiScale); });
    connect(m_stackedWidget, &QStackedWidget::currentChanged, m_treeView, [this](int page) {
        if (page == kDetailViewPage)
            QTimer::singleShot(kFitColumnsMs, m_treeView, &TreeView::sizeChanged2);
    });

    const char *const path = "(QString,QString,WorkStation,PathChangedReason)";
    connectByName(m_treeView, QByteArray(QByteArray("pathChanged") + path).constData(), this,
                  QByteArray(QByteArray("handlePathChanged") + path).constData());
    connectByName(this, QByteArray(QByteArray("pathChanged") + path).constData(), m_treeView,
                  QByteArray(QByteArray("handlePathChanged") + path).constData());
    connectByName(m_treeView, "onSortByName()", this, "onSortByName()");
    connectByName(m_treeView, "onSortByTime()", this, "onSortByTime()");
    connectByName(m_treeView, "onSortBySize()", this, "onSortBySize()");
    connectByName(m_treeView, "onSortByDuration()", this, "OnSortByDurationSlot()");
    connectByName(m_treeView, "OnUploadFileSignal()", this, "OnUploadFileSlot()");
    connectByName(m_treeView, "OnUploadFolderSignal()", this, "OnUploadFolderSlot()");
    connectByName(m_treeView, "OnOpenFileSignal(QVariant)", this, "OnOpenFileSlot(QVariant)");
}

// This computer's name in the box's list of PC-backup clients, as the navigation pane read it.
QString MainWidget::browserClientName() const
{
    return m_leftWidget ? m_leftWidget->getClientName() : QString();
}
