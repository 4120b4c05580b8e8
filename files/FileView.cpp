/*
 * Runs the icon view: mouse, keys and scrolling become selection changes and listing requests on
 * the model, and menu entries become calls to slots of this view or the window. The selection is
 * kept in the model's records, so the press, move and release handlers do the whole work and do
 * not call Qt's. A listing request sets m_refreshing; the model's getfilesover or getfilesaddover
 * clears it and starts a thumbnail loader. Band selection works in content coordinates, meaning
 * view coordinates plus the scroll value, and relies on cellSize matching the cells on screen.
 * Scrolling, resizing and new listings emit nameEditorExit so that an open rename ends.
 */
#include "FileView.h"

#include "CommonUtils.h"
#include "FileBrowserHost.h"
#include "FileDelegate.h"
#include "FileMenu.h"
#include "FileModel.h"
#include "FileNameRules.h"
#include "GlobalConfig.h"
#include "IconLoaderThread.h"
#include "MenuPointerHold.h"
#include "NoFocusRectangleStyle.h"
#include "SMessageBox.h"
#include "StartRequest.h"
#include "StatusBar.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QCursor>
#include <QDragEnterEvent>
#include <QFile>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>

using QuorixPC::FileInfo;
using QuorixPC::FileInfoList;

namespace {

// FileNullWidget::dragEnterEvent tests for the same string, so a change here has to be made there
// too.
const char *kInternalFormat = "Quillon FileInfos";

bool carriesFiles(const QMimeData *data)
{
    return data && (data->hasUrls() || data->hasFormat(QString::fromLatin1(kInternalFormat)));
}

// Characters a file name on the box's disks may not hold.
bool isForbiddenNameKey(int key)
{
    switch (key) {
    case 0x5C: case 0x2F: case 0x3A: case 0x2A: case 0x3F:
    case 0x22: case 0x3C: case 0x3E: case 0x7C:
        return true;
    default:
        return false;
    }
}

} // namespace

FileView::FileView(FileBrowserHost *host, QObject *modelParent) : QListView(nullptr), m_host(host)
{
    setTextElideMode(Qt::ElideMiddle);
    setDragDropMode(QAbstractItemView::DropOnly);
    setAcceptDrops(true);
    setEditTriggers(QAbstractItemView::EditKeyPressed);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setViewMode(QListView::IconMode);
    setResizeMode(QListView::Adjust);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSpacing(20);
    // Items never move: a static grid keeps the cell arithmetic of band selection exact.
    // A static list view refuses drops on its viewport; this one takes them.
    setMovement(QListView::Static);
    // Has to come after setMovement, which turns the viewport's drops off for a static view.
    viewport()->setAcceptDrops(true);
    setUniformItemSizes(true);

    setStyle(new NoFocusRectangleStyle);
    // setStyle does not take ownership, so the view becomes the style's parent and deletes it.
    // This is done before the style sheet is set, because style() can return Qt's own wrapper
    // after that.
    style()->setParent(this);
    QFile sheet(QStringLiteral(":/qss/Qss/FileView.qss"));
    if (sheet.open(QIODevice::ReadOnly))
        setStyleSheet(QString::fromUtf8(sheet.readAll()));

    // The model outlives the view when the window owns it; without an owner the view keeps it.
    m_model = new FileModel(host, modelParent ? modelParent : this);
    setModel(m_model);
    connect(m_model, &FileModel::getfilesover, this, &FileView::getFilesOver);
    connect(m_model, &FileModel::getfilesaddover, this, &FileView::getFilesAddOver);
    connect(m_model, &FileModel::getfilenull, this,
            [this](NullFileType type) { m_host->browserGetFileNull(type); });
    m_delegate = new FileDelegate(this);
    setItemDelegate(m_delegate);

    QPalette pal = palette();
    pal.setColor(QPalette::Text, QColor(QStringLiteral("#DFDCE1")));
    setPalette(pal);
    QFont font(QStringLiteral("微软雅黑"), 9);
    font.setWeight(57);
    setFont(font);

    verticalScrollBar()->setContextMenuPolicy(Qt::NoContextMenu);
    horizontalScrollBar()->setContextMenuPolicy(Qt::NoContextMenu);

    m_nameEditor = new QPlainTextEdit(this);
    m_nameEditor->setPalette(pal);
    m_nameEditor->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_nameEditor->setContextMenuPolicy(Qt::NoContextMenu);
    m_nameEditor->setFont(GetDpiFont(g_config.dpiScale, 57, QStringLiteral("微软雅黑")));
    m_nameEditor->setStyleSheet(QStringLiteral(
        "QPlainTextEdit{color:#838185;border-radius: 4px; border: 1px solid #131214; "
        "background-color: #333134;}"));
    connect(m_nameEditor, &QPlainTextEdit::textChanged, this, &FileView::nameEditorChanged);
    m_nameEditor->hide();

    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &FileView::scrollBarChanged);
}

FileView::~FileView()
{
    // The delegate is a child of the view and would go with it anyway; deleting it here makes it
    // go while the view is still whole. Qt takes it off the child list, so it is not deleted
    // twice.
    delete m_delegate;
}

bool FileView::isActive() const
{
    // Mode 0 is the icon view. The listing slots below test this first, since this view stays
    // connected to the model when another view is on screen.
    return g_config.showMode == 0;
}

QSize FileView::cellSize()
{
    const double s = g_config.dpiScale;
    // The added 20 is the spacing set in the constructor. Scale 1 gives 140 by 150, scale 1.5
    // gives 200 by 215. selectItemsInRect divides by these sizes, so spacing, item size and this
    // sum have to change together.
    return QSize(int(120 * s) + 20, int(130 * s) + 20);
}

// ---------------------------------------------------------------- selection

void FileView::showSelectionText()
{
    StatusBar *bar = m_host->browserStatusBar();
    const int count = m_model->selectedCount();
    if (!bar || count <= 0)
        return;
    // The list of selected records is fetched for a single item alone, where a folder gets its own
    // wording; larger selections need just the count.
    if (count == 1) {
        const FileInfoList selected = m_model->selectedFiles();
        if (selected.size() == 1 && selected.first().dir) {
            bar->showStatusText(tr("选中1个文件夹"), 5000);
            return;
        }
    }
    bar->showStatusText(tr("选中%1个文件").arg(count), 5000);
}

// Selects the cells a band touches, by arithmetic and not by asking each item. rect is in content
// coordinates. With additive set, items are added to the selection and none are taken away, even
// when the band shrinks again.
void FileView::selectItemsInRect(const QRect &rect, bool additive)
{
    int usable = width();
    if (verticalScrollBar()->isVisible())
        usable -= verticalScrollBar()->width();
    const QSize cell = cellSize();
    const int cw = cell.width();
    const int ch = cell.height();
    // At scale 1 a view 800 wide without a scroll bar gives (800 - 21) / 140 = 5 columns. This has
    // to equal the number of columns Qt lays out, or the row numbers computed below would point at
    // other items.
    const int columns = (usable - 21) / cw;

    const int firstColumn = qMax(0, rect.x() / cw);
    int lastColumn = (rect.x() + rect.width()) / cw;
    // The first 20 pixels of a cell are the gap before its item. A band from x 30 to 290 ends 10
    // pixels into column 2, so the last column selected is 1. Rows are treated the same way.
    if ((rect.x() + rect.width()) % cw < 20)
        --lastColumn;
    const int firstRow = qMax(0, rect.y() / ch);
    int lastRow = (rect.y() + rect.height()) / ch;
    if ((rect.y() + rect.height()) % ch < 20)
        --lastRow;

    // Cleared before the empty-band return, so that a band drawn back into a gap leaves nothing
    // selected.
    if (!additive)
        m_model->clearSelection();
    if (lastColumn < firstColumn || lastRow < firstRow || columns <= 0)
        return;
    const int count = m_model->rowCount();
    for (int r = firstRow; r <= lastRow; ++r) {
        if (r * columns >= count)
            break;
        // A band may run past the right edge; without the limit on c, column 5 of five would count
        // as the first item of the next row. The last row may be part full, so selectRow can be
        // given a row beyond the last item.
        for (int c = firstColumn; c <= lastColumn && c < columns; ++c)
            m_model->selectRow(r * columns + c);
    }
    showSelectionText();
}

void FileView::selectionChanged(const QItemSelection &, const QItemSelection &)
{
    // The selection lives in the model's records; Qt's selection model is never used.
}

// ---------------------------------------------------------------- mouse

void FileView::updateBandAnchor()
{
    // Turns the stored press position back into view coordinates for the current scroll value. A
    // press at y 100 with the view scrolled by 300 is kept as 400; scrolled on to 350, the anchor
    // is at 50, so the band stays fixed to the content.
    const int value = verticalScrollBar()->value();
    const int shift = qMin(value, verticalScrollBar()->maximum());
    m_bandAnchor = QPoint(m_pressPosition.x(), m_pressPosition.y() - shift);
}

void FileView::mousePressEvent(QMouseEvent *event)
{
    // Kept with the scroll value added in, because updateBandAnchor takes the current one off
    // again.
    m_pressPosition = QPoint(event->pos().x(), event->pos().y() + verticalScrollBar()->value());
    if (event->button() == Qt::LeftButton)
        m_leftPressed = true;
    m_controlHeld = event->modifiers() & Qt::ControlModifier;
    m_shiftHeld = event->modifiers() & Qt::ShiftModifier;
    const QModelIndex index = indexAt(event->pos());
    if (!index.isValid()) {
        if (!m_controlHeld && !m_shiftHeld)
            m_model->clearSelection();
        // The left button alone starts a band, and just one exists at a time. It is a child of the
        // viewport, so its geometry is in the same coordinates as the anchor.
        if (event->button() == Qt::LeftButton && !m_rubberBand) {
            m_bandButton = event->button();
            updateBandAnchor();
            auto *band = new QWidget(viewport());
            band->setStyleSheet(
                QStringLiteral("border: 1px solid #334A81FD;background-color: #174A81FD;"));
            band->setAttribute(Qt::WA_StyledBackground);
            band->setGeometry(QRect(m_bandAnchor, QSize(0, 0)));
            band->show();
            m_rubberBand = band;
        }
    } else if (event->button() == Qt::LeftButton) {
        const int row = index.row();
        // A plain press on an item that is already selected changes nothing yet; mouseReleaseEvent
        // then reduces the selection to that item.
        if (!m_model->isSelected(row)) {
            if (!m_controlHeld && !m_shiftHeld)
                m_model->clearSelection();
            if (m_shiftHeld)
                m_model->selectRangeTo(row);
            else
                m_model->selectRow(row);
        } else if (m_controlHeld || m_shiftHeld) {
            m_model->deselectRow(row);
        }
        showSelectionText();
    }
    viewport()->update();
    event->accept();
    // Comes last because the menu blocks until it has closed, and the selection and repaint have
    // to be settled by then. No menu opens while the left button is down, so a band in progress is
    // not disturbed.
    if (event->button() == Qt::RightButton && !m_leftPressed)
        openContextMenu(index, event->globalPos());
}

// The menu opens at the press, as X11 programs open theirs, and the pointer stays with the view
// until the menu has closed, however soon the button comes up (see MenuPointerHold): a menu that
// appears under the pointer outside a grab loses the focus to a window manager whose focus follows
// the pointer, and Qt closes it.
void FileView::openContextMenu(const QModelIndex &index, const QPoint &globalPos)
{
    const MenuPointerHold hold(viewport());
    if (index.isValid()) {
        // A right press inside the selection keeps all of it for the menu's actions; one on an
        // unselected item makes that item the whole selection.
        if (!m_model->isSelected(index.row())) {
            m_model->clearSelection();
            m_model->selectRow(index.row());
            showSelectionText();
            viewport()->update();
        }
        showItemMenu(globalPos);
    } else {
        showBlankMenu(globalPos);
    }
}

// Qt's own context-menu event follows the press that has already opened the menu.
void FileView::contextMenuEvent(QContextMenuEvent *event)
{
    if (event->reason() == QContextMenuEvent::Mouse) {
        event->accept();
        return;
    }
    // What reaches this point did not come from the mouse, such as the menu key, and has opened no
    // menu yet.
    QListView::contextMenuEvent(event);
}

void FileView::mouseMoveEvent(QMouseEvent *event)
{
    m_mousePosition = event->pos();
    if (!m_rubberBand || !m_leftPressed)
        return;
    if (QWidget *area = m_host->browserFileArea()) {
        const int top = area->mapToGlobal(QPoint(0, 0)).y();
        const int bottom = top + area->height();
        const int y = event->globalPos().y();
        QScrollBar *bar = verticalScrollBar();
        // Scrolls 50 pixels per move event within 10 pixels of the file area's top or 30 of its
        // bottom. No timer is involved, so the view stops scrolling when the pointer rests.
        if (y < top + 10)
            bar->setValue(qBound(0, bar->value() - 50, bar->maximum()));
        else if (y > bottom - 30)
            bar->setValue(qBound(0, bar->value() + 50, bar->maximum()));
    }
    // Has to follow the scrolling above: the anchor depends on the scroll value, and an old one
    // would shift the band against the items.
    updateBandAnchor();
    // Built from minima and absolute differences, so dragging up or to the left also gives a
    // rectangle of positive size.
    m_bandRectView = QRect(qMin(m_bandAnchor.x(), m_mousePosition.x()),
                           qMin(m_bandAnchor.y(), m_mousePosition.y()),
                           qAbs(m_bandAnchor.x() - m_mousePosition.x()),
                           qAbs(m_bandAnchor.y() - m_mousePosition.y()));
    m_rubberBand->setGeometry(m_bandRectView);
    m_bandRectContent = m_bandRectView.translated(0, verticalScrollBar()->value());
    // The selection is rebuilt from the whole band at every move, so items the band has left again
    // drop out unless Ctrl or Shift was held at the press.
    selectItemsInRect(m_bandRectContent, m_controlHeld || m_shiftHeld);
    viewport()->update();
}

void FileView::endBand()
{
    // The pointer is cleared at once while the widget itself goes later through the event loop, so
    // the next press can start a new band right away.
    if (m_rubberBand) {
        m_rubberBand->hide();
        m_rubberBand->deleteLater();
        m_rubberBand = nullptr;
    }
    m_bandRectView = QRect();
    m_bandRectContent = QRect();
}

void FileView::mouseReleaseEvent(QMouseEvent *event)
{
    setCursor(Qt::ArrowCursor);
    event->accept();
    // A right release during a left drag is not the end of that drag; the band goes on until its
    // own button comes up.
    if (event->button() == Qt::RightButton && m_leftPressed)
        return;
    m_controlHeld = event->modifiers() & Qt::ControlModifier;
    m_shiftHeld = event->modifiers() & Qt::ShiftModifier;
    const QModelIndex index = indexAt(event->pos());
    if (event->button() == Qt::LeftButton) {
        m_leftPressed = false;
        // Completes the plain press on a selected item. This has to stay ahead of the band's part
        // below: a band ending over a selected item is first reduced to that item and then
        // selected anew from its rectangle.
        if (index.isValid() && m_model->isSelected(index.row()) && !m_controlHeld && !m_shiftHeld) {
            m_model->clearSelection();
            m_model->selectRow(index.row());
            showSelectionText();
            viewport()->update();
        }
    }
    if (m_rubberBand && event->button() == m_bandButton) {
        m_bandButton = Qt::NoButton;
        const QRect content = m_bandRectContent;
        m_rubberBand->hide();
        m_rubberBand->deleteLater();
        m_rubberBand = nullptr;
        // Null when the pointer did not move after the press; a plain click on blank space
        // therefore selects nothing here.
        if (!content.isNull())
            selectItemsInRect(content, m_controlHeld || m_shiftHeld);
        m_bandRectView = QRect();
        m_bandRectContent = QRect();
        viewport()->update();
    }
}

bool FileView::invokeAction(const char *slot)
{
    // Looks the slot up first and reports false when the view has none by that name. The call is
    // direct, so the action has run by the time this returns.
    const QByteArray signature = QByteArray(slot) + "()";
    if (metaObject()->indexOfMethod(signature.constData()) < 0)
        return false;
    return QMetaObject::invokeMethod(this, slot, Qt::DirectConnection);
}

void FileView::showItemMenu(const QPoint &globalPos)
{
    FileMenu *menu = FileMenu::createItemMenu(m_model->selectedFiles(), m_host->browserWorkStation(),
                                              m_host, m_host->browserWindow());
    if (!menu)
        return;
    // The file actions run after the menu has closed.
    const QList<QPair<const char *, const char *>> actions = {
        {"open", "open"}, {"delfile", "delfile"}, {"rename", "rename"},
        {"attribute", "attribute"}, {"download", "download"},
        {"OnShiftInSignal", "OnShiftInSlot"}, {"OnShiftOutSignal", "OnShiftOutSlot"}};
    for (const auto &a : actions) {
        const QByteArray slot = QByteArray(a.second) + "()";
        // An entry whose slot the view lacks stays unconnected, which avoids Qt's run-time warning
        // about an unknown slot.
        if (metaObject()->indexOfMethod(slot.constData()) < 0)
            continue;
        connect(menu, QByteArray("2" + QByteArray(a.first) + "()").constData(), this,
                QByteArray("1" + slot).constData(), Qt::QueuedConnection);
    }
    menu->exec(globalPos);
    menu->deleteLater();
}

void FileView::showBlankMenu(const QPoint &globalPos)
{
    FileMenu *menu = FileMenu::createBlankMenu(m_host->browserWorkStation(), m_host,
                                               m_host->browserWindow());
    if (!menu)
        return;
    connect(menu, &FileMenu::refresh, this, &FileView::onRefresh);
    const QList<QPair<const char *, const char *>> own = {
        {"newdir", "onNewDir"}, {"upload", "upload"}, {"UploadFolder", "UploadFolder"}};
    for (const auto &a : own) {
        const QByteArray slot = QByteArray(a.second) + "()";
        if (metaObject()->indexOfMethod(slot.constData()) >= 0)
            connect(menu, QByteArray("2" + QByteArray(a.first) + "()").constData(), this,
                    QByteArray("1" + slot).constData());
    }
    // View mode and sorting belong to the window, so these entries go there, while refresh, new
    // folder and uploads are handled by this view.
    if (QWidget *window = m_host->browserWindow()) {
        const QList<QPair<const char *, const char *>> forWindow = {
            {"showicon", "onShowIcon"}, {"showlist", "onShowList"},
            {"sortbyname", "onSortByName"}, {"sortbytime", "onSortByTime"},
            {"sortbysize", "onSortBySize"}, {"sortup", "onSortUp"}, {"sortdown", "onSortDown"},
            {"sortByDurationSignal", "OnSortByDurationSlot"}};
        for (const auto &a : forWindow) {
            const QByteArray slot = QByteArray(a.second) + "()";
            if (window->metaObject()->indexOfMethod(slot.constData()) >= 0)
                connect(menu, QByteArray("2" + QByteArray(a.first) + "()").constData(), window,
                        QByteArray("1" + slot).constData());
        }
    }
    menu->exec(globalPos);
    menu->deleteLater();
}

void FileView::openSelected()
{
    const FileInfoList selected = m_model->selectedFiles();
    // Opening works on exactly one item; with none or several selected a double click has no
    // effect.
    if (selected.size() != 1)
        return;
    const FileInfo info = selected.first();
    if (info.dir) {
        const QStringList parts = info.path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        if (info.path.startsWith(QLatin1String("safebox")) && parts.size() == 2) {
            // The safebox folder of a client opens only behind its PIN.
            bool passed = false;
            // Each way this can go wrong keeps the folder closed: the slot is absent, the call
            // fails, or the check answers false. The call is direct because its return value is
            // needed here. The depth test is the one in FileNameRules::isSafeboxClientFolder.
            if (metaObject()->indexOfMethod("checkSafeboxPin()") < 0
                || !QMetaObject::invokeMethod(this, "checkSafeboxPin", Qt::DirectConnection,
                                              Q_RETURN_ARG(bool, passed))
                || !passed)
                return;
        }
        emit pathChanged(info.path, info.clientPath, m_host->browserWorkStation(), 0);
        return;
    }
    emit OnOpenFileSignal(QVariant::fromValue(info));
}

void FileView::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    event->accept();
    // Qt sends the double click in place of the second press, so the button state is cleared here,
    // before openSelected can run the PIN check.
    m_leftPressed = false;
    openSelected();
}

void FileView::enterEvent(QEvent *event)
{
    setCursor(Qt::ArrowCursor);
    QListView::enterEvent(event);
}

void FileView::paintEvent(QPaintEvent *event)
{
    // A view without focus may not get the release that ends a drag, so the next paint drops the
    // band and the button state. Otherwise a later move would go on stretching the old band.
    if (!hasFocus()) {
        if (m_rubberBand) {
            m_rubberBand->hide();
            m_rubberBand->deleteLater();
            m_rubberBand = nullptr;
            m_bandButton = Qt::NoButton;
        }
        m_leftPressed = false;
        m_bandRectView = QRect();
        m_bandRectContent = QRect();
    }
    // Scrolling repaints the view without a mouse move, so the anchor is brought up to date here
    // as well.
    updateBandAnchor();
    QListView::paintEvent(event);
}

// ---------------------------------------------------------------- keys

int FileView::pathDepth() const
{
    // Empty parts are skipped, so a closing slash does not count: a/b/ and a/b both have depth 2.
    return m_host->browserPath().split(QLatin1Char('/'), Qt::SkipEmptyParts).size();
}

bool FileView::renameKeyAllowed() const
{
    // For work station 2 a depth of 2 is enough, and the backup need not be the user's own.
    // Stations 3 and 0 need depth 3 and the own backup, and station 0 also file type 0.
    const int n = pathDepth();
    switch (m_host->browserWorkStation()) {
    case 2: return n >= 2;
    case 3: return n > 2 && g_config.isOwnBackup;
    case 0: return m_host->browserFileType() == 0 && n > 2 && g_config.isOwnBackup;
    default: return false;
    }
}

bool FileView::deleteKeyAllowed() const
{
    // The same depths as for renaming but without the own-backup test, which keyReleaseEvent makes
    // before it calls this. Another caller would have to make that test itself.
    const int n = pathDepth();
    switch (m_host->browserWorkStation()) {
    case 2: return n >= 2;
    case 3: return n > 2;
    case 0: return m_host->browserFileType() == 0 && n > 2;
    default: return false;
    }
}

void FileView::keyPressEvent(QKeyEvent *event)
{
    // Every key is accepted and none is passed to QListView, so Qt's arrow-key movement and search
    // by typing do not happen in this view.
    event->accept();
    const int key = event->key();
    if (key == Qt::Key_F2) {
        if (m_model->selectedCount() == 1 && renameKeyAllowed())
            invokeAction("rename");
    } else if (key == Qt::Key_F5) {
        onRefresh();
    } else if (key == Qt::Key_F6) {
        m_host->browserSwitchPathEditor();
    }
    // Compares the whole modifier set, so Ctrl+Shift+A does nothing. The function keys above work
    // with or without modifiers.
    if (event->modifiers() != Qt::ControlModifier)
        return;
    switch (key) {
    case Qt::Key_A:
        m_model->selectAll();
        viewport()->update();
        break;
    case Qt::Key_C:
        // The last argument tells a copy (false) from a cut (true).
        m_host->browserSetClipboardFiles(m_model->selectedFiles(), false);
        break;
    case Qt::Key_X:
        m_host->browserSetClipboardFiles(m_model->selectedFiles(), true);
        break;
    default:
        break;
    }
}

void FileView::keyReleaseEvent(QKeyEvent *event)
{
    event->accept();
    // With the name editor open, Delete belongs to the text being typed and must not remove the
    // file.
    if (event->key() == Qt::Key_Delete && g_config.isOwnBackup && !m_nameEditor->isVisible()
        && deleteKeyAllowed())
        invokeAction("delfile");
}

// ---------------------------------------------------------------- listing

void FileView::scrollBarChanged(int value)
{
    if (m_nameEditor->isVisible()) {
        // The text goes before nameEditorExit is emitted, as whoever waits for that signal takes
        // an empty text as no new name.
        m_nameEditor->clear();
        m_nameEditor->hide();
        // A scroll cancels the edit; the rename waiting for it ends with nothing to apply.
        emit nameEditorExit();
    }
    // The next page is asked for in the last fifth of the range: with a maximum of 1000, from 801
    // on. m_refreshing keeps the many scroll steps that follow from asking for further pages until
    // this one is in.
    const int threshold = int(float(verticalScrollBar()->maximum()) * 0.8f);
    if (value > threshold && isActive() && m_model->hasNextPage() && !m_refreshing) {
        m_refreshing = true;
        m_model->nextPage();
    }
}

void FileView::handlePathChanged(const QString &path, const QString &, int, int reason)
{
    // Another location is listed even while a listing is still out (a box that does not answer
    // holds one for up to its time limit): the path bar already names it, and the model drops the
    // older listing's reply. A search waits for the listing, as before.
    if (!isActive() || (m_refreshing && reason == 7))
        return;
    emit nameEditorExit();
    m_refreshing = true;
    // Reason 7 is a search, and path then holds its pattern. For the other reasons path is not
    // passed on; refresh() without arguments leaves the location to the model.
    if (reason == 7)
        m_model->searchRefresh(path);
    else
        m_model->refresh();
}

void FileView::fileTypeChanged(const QString &)
{
    onRefresh();
}

void FileView::onRefresh()
{
    // Unlike a change of path, a refresh is dropped while a listing is out, since that listing is
    // already on its way.
    if (!isActive() || m_refreshing)
        return;
    emit nameEditorExit();
    m_refreshing = true;
    m_model->refresh();
}

void FileView::sizeChanged(const QSize &)
{
    // A new size can move the cells, and the editor would then no longer stand over the name it
    // edits.
    if (m_nameEditor && m_nameEditor->isVisible())
        emit nameEditorExit();
}

void FileView::getFilesOver()
{
    if (!isActive())
        return;
    m_refreshing = false;
    // A new listing starts at the top. Value 0 cannot exceed the threshold in scrollBarChanged, so
    // this does not ask for a page, although m_refreshing is already false.
    verticalScrollBar()->setValue(0);
    onLoadThumb();
}

void FileView::getFilesAddOver()
{
    if (!isActive())
        return;
    // The scroll position is left alone here, as the added page continues below what the user is
    // looking at.
    m_refreshing = false;
    onLoadThumb();
}

void FileView::onLoadThumb()
{
    // Numbers run from 0 to 999 and start over. They serve to tell the newest loader from earlier
    // ones in iconThreadUpdate, so they need to differ between neighbours but not for good.
    m_generation = (m_generation + 1) % 1000;
    auto *loader = new IconLoaderThread(m_model->thumbnailCandidates(), m_generation);
    // A loader works through the list it was given at its start; once the model's items change,
    // that list is out of date and the loader is told to stop.
    connect(m_model, &FileModel::modelchanged, loader, &IconLoaderThread::stop);
    connect(this, &FileView::OnModelChangedSignal, loader, &IconLoaderThread::stop);
    startRequest(loader, this, &IconLoaderThread::iconupdate, &FileView::iconThreadUpdate);
}

void FileView::iconThreadUpdate(int generation)
{
    // An earlier loader may still report after a newer one has started; its updates are ignored.
    if (!isActive() || generation != m_generation)
        return;
    viewport()->update();
}

// ---------------------------------------------------------------- name editor

bool FileView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_nameEditor)
        return QListView::eventFilter(watched, event);
    if (event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        // Returning true swallows the key, so the character does not reach the editor.
        if (isForbiddenNameKey(key->key()))
            return true;
        // Taking the focus away ends the edit through the focus-out. An editor that never got
        // the focus (its window lost activation meanwhile) sees no focus-out: the key ends the
        // edit itself, or the rename would wait on for good.
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter || key->key() == Qt::Key_Escape) {
            // An emptied editor means there is no name to apply; Return and Enter leave the text
            // in place.
            if (key->key() == Qt::Key_Escape)
                m_nameEditor->clear();
            // Read before clearFocus, after which it would be false in both cases and the exit
            // would be signalled twice for an editor that had the focus.
            const bool focused = m_nameEditor->hasFocus();
            m_nameEditor->clearFocus();
            if (!focused)
                emit nameEditorExit();
            return true;
        }
    } else if (event->type() == QEvent::FocusOut) {
        // A popup opening over the editor takes the focus for a moment without ending the edit.
        if (static_cast<QFocusEvent *>(event)->reason() != Qt::PopupFocusReason) {
            emit nameEditorExit();
            return true;
        }
    }
    return QListView::eventFilter(watched, event);
}

void FileView::nameEditorChanged()
{
    const QString text = nameEditorText();
    int cursor = m_nameEditor->textCursor().position();
    // For a folder path of 240 characters the room is 10. The original name goes along because the
    // text may hold display marks that do not count towards the length.
    const QString fitted = FileNameRules::fitEditorText(m_renamedName, text, FileNameRules::pathRoom(m_host->browserPath()), &cursor);
    if (fitted != text) {
        // setPlainText would otherwise emit textChanged and enter this method again.
        const QSignalBlocker block(m_nameEditor);
        m_nameEditor->setPlainText(fitted);
        // setPlainText puts the cursor at the start, so it is moved to where fitEditorText left
        // it, within the shortened text.
        QTextCursor moved = m_nameEditor->textCursor();
        moved.setPosition(qBound(0, cursor, fitted.size()));
        m_nameEditor->setTextCursor(moved);
        m_nameEditor->verticalScrollBar()->setValue(0);
        return;
    }
    const QFontMetrics metrics(m_nameEditor->font());
    // Counts the wrapped lines of the cursor's paragraph. The count can be 0 before the text has
    // been laid out, hence the lower limit of 1.
    const int lines = qMax(1, m_nameEditor->textCursor().block().layout()
                                  ? m_nameEditor->textCursor().block().layout()->lineCount()
                                  : 1);
    // Never lower than the rename placed it: the view draws the name low in its cell, and at a
    // larger scale a line of text fitted at the cell's top leaves the name's lower half showing.
    const int height = qMax(metrics.lineSpacing() * lines + 10, nameEditorGeometry(0).height());
    const int width = int(120 * g_config.dpiScale);
    m_nameEditor->resize(width, height);
    const int editorTop = mapToGlobal(m_editorPosition).y();
    const int viewBottom = mapToGlobal(QPoint(0, this->height())).y();
    // Both edges are in global coordinates, so they can be compared. With the editor's top at 560,
    // a height of 60 and the view ending at 600, the overflow is 20 and the editor moves up by 20.
    // m_editorPosition itself stays, so a text that gets shorter brings the editor back down.
    const int overflow = editorTop + height - viewBottom;
    m_nameEditor->move(overflow > 0 ? m_editorPosition - QPoint(0, overflow) : m_editorPosition);
}

// ---------------------------------------------------------------- drops

void FileView::dragEnterEvent(QDragEnterEvent *event)
{
    // Refusing the drag here also keeps the move and drop events of that drag from arriving.
    if (m_host->browserRoot() != QLatin1String("share/") || !carriesFiles(event->mimeData())) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

void FileView::dragMoveEvent(QDragMoveEvent *event)
{
    const QModelIndex index = indexAt(event->pos());
    // Over a file the action shows that nothing can be dropped there; folders and blank space show
    // a move. The event is accepted in both cases, so the drag stays with the view as the pointer
    // passes from one item to the next.
    if (index.isValid() && !m_model->fileAt(index.row()).dir)
        event->setDropAction(Qt::IgnoreAction);
    else
        event->setDropAction(Qt::MoveAction);
    event->accept();
}

void FileView::dropEvent(QDropEvent *event)
{
    // No file is transferred by a drop: URLs in the share area bring up the message, and other
    // drops end silently.
    if (!event->mimeData()->hasUrls() || m_host->browserRoot() != QLatin1String("share/"))
        return;
    SMessageBox::showMessage(m_host->browserWindow(), tr("提示"), tr("该操作仅支持在服务器端进行！"),
                             0, QStringLiteral(":/common/Common/tip.png"));
}
