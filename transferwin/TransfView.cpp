#include "TransfView.h"

#include "DesktopReveal.h"
#include "GlobalConfig.h"
#include "KeptDownloadBytes.h"
#include "ListColumnText.h"
#include "LocalOpenTexts.h"
#include "NavigationTypes.h"
#include "NoFocusRectangleStyle.h"
#include "OpenableFile.h"
#include "SMessageBox.h"
#include "TransfControlThread.h"
#include "TransfDB.h"
#include "TransfDelegate.h"
#include "TransfModel.h"
#include "TransferWindowHost.h"

#include <QApplication>
#include <QCursor>
#include <QDebug>
#include <QDesktopServices>
#include <QHeaderView>
#include <QMouseEvent>
#include <QScrollBar>
#include <QFontMetrics>
#include <QStyle>
#include <QTimer>
#include <QUrl>

using QuorixPC::TransfFileInfo;

TransfView::TransfView(TransferWindowHost *host, QWidget *)
    : QTreeView(nullptr), m_host(host)
{
    m_model = new TransfModel(host, this);
    m_delegate = new TransfDelegate(m_model);
    setModel(m_model);
    setItemDelegate(m_delegate);

    setMouseTracking(true);
    setAnimated(false);
    setUniformRowHeights(true);
    setTextElideMode(Qt::ElideMiddle);
    setDragDropMode(QAbstractItemView::NoDragDrop);
    setRootIsDecorated(false);
    setEditTriggers(QAbstractItemView::SelectedClicked);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setSelectionMode(QAbstractItemView::NoSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setStyle(new NoFocusRectangleStyle);
    style()->setParent(this);
    setSortingEnabled(false);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    verticalScrollBar()->setContextMenuPolicy(Qt::NoContextMenu);
    horizontalScrollBar()->setContextMenuPolicy(Qt::NoContextMenu);
    header()->hide();
    // The rows' own colours are light: the table sits on the window's dark body.
    setFrameShape(QFrame::NoFrame);
    QPalette colours = palette();
    colours.setColor(QPalette::Base, QColor("#333134"));
    colours.setColor(QPalette::Text, QColor("#DFDCE1"));
    setPalette(colours);

    connect(m_delegate, &TransfDelegate::redoitem, this, &TransfView::OnRedoItemSlot);
    connect(m_delegate, &TransfDelegate::openfile, this, &TransfView::OnOpenFileSlot);
    connect(m_delegate, &TransfDelegate::opendir, this, &TransfView::OnOpenDirSlot);
    connect(m_delegate, &TransfDelegate::deltiem, this, &TransfView::OnDelItemSlot);
    connect(m_delegate, &TransfDelegate::OnOpenUpdateDir, this, &TransfView::OnOpenUploadDirSlot);
    connect(m_model, &TransfModel::reloaded, this, &TransfView::OnRecordEmptySignal);
}

TransfView::~TransfView()
{
    setModel(nullptr);
    setItemDelegate(nullptr);
    delete m_delegate;
    delete m_model;
}

bool TransfView::showList(int kind)
{
    m_model->setListKind(kind);
    QTimer::singleShot(100, this, &TransfView::changeColumnWidth);
    return m_model->startautorefresh();
}

void TransfView::stopRefresh()
{
    m_model->stopautorefresh();
}

void TransfView::clearList()
{
    m_model->cleanall();
}

void TransfView::delayColumnWidth()
{
    QTimer::singleShot(200, this, &TransfView::changeColumnWidth);
}

int TransfView::textColumnWidth(int width, QString pattern) const
{
    return ListColumnText::widthFor(TransfModel::rowFont(g_config.dpiScale), this, width, std::move(pattern));
}

void TransfView::changeColumnWidth()
{
    const double s = g_config.dpiScale;
    // The size and the end time are never elided: their columns keep their widths where the texts
    // fit and grow to the widest text of their fixed formats (any digit in place of the zeros)
    // where they do not.
    const int widths[] = {0,
                          textColumnWidth(int(80 * s), QStringLiteral("1000.00 MB")),
                          textColumnWidth(int(125 * s), QStringLiteral("0000-00-00 00:00:00")),
                          int(80 * s), int(40 * s), int(40 * s), int(40 * s)};
    int fixed = 0;
    for (int column = 1; column < TransfModel::kColumns; ++column) {
        setColumnWidth(column, widths[column]);
        fixed += widths[column];
    }
    setColumnWidth(0, width() - fixed - 12);
}

void TransfView::resizeEvent(QResizeEvent *event)
{
    QTreeView::resizeEvent(event);
    // The delayed layouts may run before the list has its size (on a loaded machine they do):
    // the name column takes what the others leave of the width the list has now.
    changeColumnWidth();
}

void TransfView::showError(const QString &text)
{
    // Over the transfer window the user is in; the main window only while the list is not shown.
    QWidget *over = isVisible() ? window() : (m_host ? m_host->mainWindow() : nullptr);
    SMessageBox::showMessage(over, tr("错误"), text, SMessageBox::Confirm, QStringLiteral(":/common/Common/tip.png"));
}

void TransfView::OnRedoItemSlot(const QVariant &value)
{
    const TransfFileInfo record = value.value<TransfFileInfo>();
    TransfControlThread *controller = m_host ? m_host->transfControlThread() : nullptr;
    if (!controller)
        return;
    const bool safebox = record.area == TransferArea::Safebox;
    if (isUpload(record.progresstype)) {
        const auto list = safebox ? TransferListKind::SafeboxUploads : TransferListKind::NormalUploads;
        if (controller->taskCount(list) >= TransfControlThread::kQueueLimit) {
            showError(tr("当前上传任务超过最大上传数量，请稍后重试！"));
            return;
        }
        const bool added = safebox ? controller->addSafeboxUploadTask(record, true)
                                   : controller->addUploadTask(record, true);
        if (!added)
            showError(tr("存在相同的上传任务,请稍后重试！"));
        return;
    }
    const auto list = safebox ? TransferListKind::SafeboxDownloads : TransferListKind::NormalDownloads;
    if (controller->taskCount(list) >= TransfControlThread::kQueueLimit) {
        showError(tr("当前下载任务超过最大上传数量，请稍后重试！"));
        return;
    }
    const bool added = safebox ? controller->addSafeboxDownloadTask(record, true)
                               : controller->addDownloadTask(record, true);
    if (!added)
        showError(tr("存在相同的上传任务,请稍后重试！"));
}

void TransfView::OnOpenFileSlot(const QString &path)
{
    // A record names a local path that may since have been replaced by a program, a link or a
    // folder; only a plain file that is safe to hand to the desktop is opened.
    if (!tessaro::transfers::IsSafeToOpen(path)) {
        qInfo() << "Not opening a transfer record's file: it is missing or not a plain, safe file.";
        return;
    }
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path))) {
        qInfo() << "The desktop did not open a transfer record's file.";
        showError(LocalOpenTexts::noProgramForFile());
    }
}

void TransfView::OnOpenDirSlot(const QString &path)
{
    tessaro::platform::RevealInFolder(path, this, [this] { showError(LocalOpenTexts::noProgramForFolder()); });
}

void TransfView::OnDelItemSlot(int, const QString &id)
{
    QStringList row;
    TransfDB::instance()->selectRow(id, row);
    if (TransfDB::instance()->deleteById(id)) {
        KeptDownloadBytes::dropFor(row);
        m_model->refresh();
    }
}

void TransfView::OnOpenUploadDirSlot(const QString &boxPath)
{
    emit opendir(boxPath);
}

void TransfView::enterEvent(QEvent *event)
{
    setCursor(Qt::ArrowCursor);
    QTreeView::enterEvent(event);
}

bool TransfView::viewportEvent(QEvent *event)
{
    // Out of the rows' area, whether out of the window or onto the scroll bar.
    if (event->type() == QEvent::Leave)
        m_delegate->clearPointerState(this);
    return QTreeView::viewportEvent(event);
}

void TransfView::mouseMoveEvent(QMouseEvent *event)
{
    forwardToDelegate(event);
}

void TransfView::mousePressEvent(QMouseEvent *event)
{
    forwardToDelegate(event);
}

void TransfView::mouseReleaseEvent(QMouseEvent *event)
{
    forwardToDelegate(event);
}

void TransfView::mouseDoubleClickEvent(QMouseEvent *event)
{
    forwardToDelegate(event);
}

// Every press, move and release on a row goes to the delegate, wherever the press began: the
// row buttons act on the release inside their square, as a person expects from a button, and the
// list selects and edits nothing of its own.
void TransfView::forwardToDelegate(QMouseEvent *event)
{
    const QModelIndex index = indexAt(event->pos());
    if (!index.isValid()) {
        // Below the last row: no row's button is under the pointer any more.
        m_delegate->clearPointerState(this);
        event->ignore();
        return;
    }
    QStyleOptionViewItem option = viewOptions();
    option.rect = visualRect(index);
    option.widget = this;
    m_delegate->editorEvent(event, m_model, option, index);
    event->accept();
}
