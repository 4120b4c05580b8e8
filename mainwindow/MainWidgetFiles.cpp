// The main window's side of the file browser: the icon view on the first page of the file
// area, the empty-folder placeholder, and what the browser reads of the window.
#include "MainWidget.h"

#include "ClipboardFiles.h"
#include "FileModel.h"
#include "FileNullWidget.h"
#include "FileView.h"
#include "GlobalConfig.h"
#include "PathWidget.h"
#include "StatusBar.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QStackedWidget>
#include <QAbstractItemView>
#include <QItemSelectionModel>

#include "WorkerThreadHolder.h"

namespace {

// Connects a signal to a slot of the window that another part of the client provides, when that
// part is present.
void connectIfPresent(QObject *sender, const char *signal, QObject *receiver, const char *slot)
{
    if (receiver->metaObject()->indexOfSlot(QMetaObject::normalizedSignature(slot)) < 0)
        return;
    QObject::connect(sender, QByteArray("2" + QByteArray(signal)).constData(), receiver,
                     QByteArray("1" + QByteArray(slot)).constData());
}

} // namespace

void MainWidget::setupFileBrowser()
{
    m_fileView = new FileView(this, this);
    m_stackedWidget->insertWidget(0, m_fileView);
    m_stackedWidget->removeWidget(m_iconPage);
    m_iconPage->deleteLater();
    m_iconPage = m_fileView;
    m_fileModel = m_fileView->fileModel();

    m_fileNullWidget = new FileNullWidget(m_stackedWidget, this);
    m_fileNullWidget->setFileView(m_fileView);
    connect(m_fileNullWidget, &FileNullWidget::retryListing, this, &MainWidget::onRefresh);
    connect(this, &SDragableShadowWidget::sizeChanged, m_fileNullWidget,
            [this] { m_fileNullWidget->sizeChanged(m_stackedWidget->size()); });
    connect(this, &SDragableShadowWidget::sizeChanged, m_fileView, &FileView::sizeChanged);
    connect(this, &MainWidget::fileTypeChanged, m_fileView, &FileView::fileTypeChanged);
    // The views' uploads and file openings are served by the window's own slots.
    connectIfPresent(m_fileView, "OnUploadFileSignal()", this, "OnUploadFileSlot()");
    connectIfPresent(m_fileView, "OnUploadFolderSignal()", this, "OnUploadFolderSlot()");
    connectIfPresent(m_fileView, "OnOpenFileSignal(QVariant)", this, "OnOpenFileSlot(QVariant)");
    // The grid and the placeholder follow the screen's scale.
    connect(this, &MainWidget::OnDpiChangeSignal, this, [this] {
        m_fileNullWidget->updateDpi(m_dpiScale);
        m_fileModel->resetModel();
    });

    // A dropped session or another box makes every pending listing stale.
    connect(this, &MainWidget::OnLogoutSignal, m_fileModel, &FileModel::dropPendingListings);
    connect(this, &MainWidget::OnRemovedSignal, m_fileModel, &FileModel::dropPendingListings);
    connect(this, &MainWidget::serverunbind, m_fileModel, &FileModel::dropPendingListings);
}

void MainWidget::setClipboardFiles(const QuorixPC::FileInfoList &files, bool cut)
{
    const auto &session = g_config.sessionInfo;
    QMimeData *data = ClipboardFiles::mimeData(files, cut, session.ip, session.port, session.token);
    if (!data)
        return;
    QGuiApplication::clipboard()->setMimeData(data);
}

void MainWidget::onGetFileNull(NullFileType type)
{
    if (!m_fileNullWidget)
        return;
    if (type == NullNone)
        m_fileNullWidget->hideNull();
    else
        m_fileNullWidget->setNullType(type);
}

bool MainWidget::isCurrentViewListing() const
{
    return g_config.showMode == 0 && m_fileView && m_fileView->isRefreshing();
}

// ---- What the browser reads of the window ----

QString MainWidget::browserPath() const { return getCurrentPath(); }
QString MainWidget::browserRoot() const { return getCurrentRoot(); }
int MainWidget::browserFileType() const { return getFileType(); }
int MainWidget::browserWorkStation() const { return int(getWorkStation()); }
StatusBar *MainWidget::browserStatusBar() const { return m_statusBar; }

// The path bar's choice of backup client; every device until its list of clients has loaded.
QString MainWidget::browserClientUuid() const
{
    const QString uuid = m_pathWidget->getCurrentUuid();
    return uuid.isEmpty() ? QStringLiteral("all") : uuid;
}

QString MainWidget::browserClientType() const
{
    return m_pathWidget->getCurrentClientType();
}

TransfControlThread *MainWidget::browserTransferController() const
{
    return WorkerThreadHolder::instance()->transfControlThread();
}

void MainWidget::browserSwitchPathEditor()
{
    m_pathWidget->switchPathEditor();
}

void MainWidget::browserRefreshPCClients()
{
    OnRefreshPCClientSlot();
}

QList<int> MainWidget::browserDetailSelectedRows() const
{
    // Page 1 of the file area is the details view.
    QList<int> rows;
    auto *tree = m_stackedWidget
                     ? qobject_cast<QAbstractItemView *>(m_stackedWidget->widget(1))
                     : nullptr;
    if (!tree || !tree->selectionModel())
        return rows;
    for (const QModelIndex &index : tree->selectionModel()->selectedIndexes())
        if (index.column() == 0)
            rows << index.row();
    return rows;
}

QString MainWidget::browserIconViewIcon(const QString &suffix) const { return getIconViewIcon(suffix); }
QString MainWidget::browserListViewIcon(const QString &suffix) const { return getListViewIcon(suffix); }
QWidget *MainWidget::browserWindow() const { return const_cast<MainWidget *>(this); }
QWidget *MainWidget::browserFileArea() const { return m_stackedWidget; }
int MainWidget::browserPageIndex() const { return m_stackedWidget ? m_stackedWidget->currentIndex() : 0; }

void MainWidget::browserSetClipboardFiles(const QuorixPC::FileInfoList &files, bool cut)
{
    setClipboardFiles(files, cut);
}

void MainWidget::browserGetFileNull(NullFileType type) { onGetFileNull(type); }
void MainWidget::browserTokenTimeOut() { OnTokenTimeOut(); }
