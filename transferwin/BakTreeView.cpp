#include "BakTreeView.h"

#include "BakDB.h"
#include "BakTreeDelegate.h"
#include "BakTreeModel.h"
#include "GlobalConfig.h"
#include "ListColumnText.h"
#include "LocalOpenTexts.h"
#include "NoFocusRectangleStyle.h"
#include "OpenableFile.h"
#include "SMessageBox.h"

#include <QDebug>
#include <QDesktopServices>
#include <QHeaderView>
#include <QScrollBar>
#include <QTimer>
#include <QUrl>

BakTreeView::BakTreeView(TransferWindowHost *host, QWidget *parent)
    : QTreeView(parent), m_host(host)
{
    m_model = new BakTreeModel(host, this);
    setModel(m_model);
    m_delegate = new BakTreeDelegate(m_model, this);
    setItemDelegate(m_delegate);
    connect(m_delegate, &BakTreeDelegate::openfile, this, &BakTreeView::OnOpenFileSlot);
    connect(m_delegate, &BakTreeDelegate::deltiem, this, &BakTreeView::OnDelItemSlot);
    connect(m_delegate, &BakTreeDelegate::OnOpenUpdateDir, this, &BakTreeView::OnOpenUploadDirSlot);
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
    auto *style = new NoFocusRectangleStyle;
    style->setParent(this);
    setStyle(style);
    setSortingEnabled(false);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    verticalScrollBar()->setContextMenuPolicy(Qt::NoContextMenu);
    horizontalScrollBar()->setContextMenuPolicy(Qt::NoContextMenu);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &BakTreeView::scrollBarChanged);
    header()->hide();
}

int BakTreeView::refreshRecords()
{
    QTimer::singleShot(100, this, &BakTreeView::changeColumnWidth);
    return m_model->startautorefresh();
}

void BakTreeView::cleanAllRecords()
{
    m_model->cleanall();
}

void BakTreeView::cleanRecords()
{
    m_model->clean();
}

void BakTreeView::delayColumnWidth()
{
    QTimer::singleShot(200, this, &BakTreeView::changeColumnWidth);
}

void BakTreeView::OnOpenFileSlot(QString path)
{
    // The record names a path that may since have become a program, a link or a folder: only a
    // plain file that is safe to hand to the desktop is opened, as in the transfer list.
    if (!tessaro::transfers::IsSafeToOpen(path)) {
        qInfo() << "Not opening a backup record's file: it is missing or not a plain, safe file.";
        return;
    }
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path))) {
        qInfo() << "The desktop did not open a backup record's file.";
        SMessageBox::showMessage(window(), tr("错误"), LocalOpenTexts::noProgramForFile(), SMessageBox::Confirm,
                                 QStringLiteral(":/common/Common/tip.png"));
    }
}

void BakTreeView::OnOpenUploadDirSlot(QString path)
{
    emit opendir(path);
}

void BakTreeView::OnDelItemSlot(int row, QString id)
{
    Q_UNUSED(row)
    if (BakDB::instance()->deleteRecord(id))
        m_model->refresh();
}

void BakTreeView::scrollBarChanged(int value)
{
    const int threshold = int(float(verticalScrollBar()->maximum()) * 0.8f);
    if (value > threshold && m_model->hasMorePages() && !m_busy) {
        m_busy = true;
        m_model->loadNextPage();
        m_busy = false;
    }
}

void BakTreeView::changeColumnWidth()
{
    const double s = g_config.dpiScale;
    // The size and the end time are never elided, as in the transfer lists: their columns grow to
    // the widest text of their fixed formats where the base widths are too narrow.
    const QFont font = BakTreeModel::rowFont(s);
    const int widths[6] = {ListColumnText::widthFor(font, this, int(80 * s), QStringLiteral("1000.00 MB")),
                           ListColumnText::widthFor(font, this, int(125 * s), QStringLiteral("0000-00-00 00:00:00")),
                           int(80 * s), int(40 * s), int(40 * s), int(40 * s)};
    int rest = width();
    for (int i = 0; i < 6; ++i) {
        setColumnWidth(i + 1, widths[i]);
        rest -= widths[i];
    }
    // Room for the vertical scroll bar once the records overflow the viewport.
    if (m_model->rowCount() * sizeHintForRow(0) > viewport()->height())
        rest -= 12;
    setColumnWidth(0, rest);
}

void BakTreeView::resizeEvent(QResizeEvent *event)
{
    QTreeView::resizeEvent(event);
    // The delayed layouts may run before the list has its size: the name column takes what the
    // others leave of the width the list has now.
    changeColumnWidth();
}

void BakTreeView::sizeChanged(QSize size)
{
    Q_UNUSED(size)
}

void BakTreeView::enterEvent(QEvent *event)
{
    setCursor(Qt::ArrowCursor);
    QTreeView::enterEvent(event);
}
