/*
 * Turns mouse, key, header and scroll input on the file list into listing requests or file
 * actions. A request raises m_refreshing and goes to the FileModel, whose getfilesover and
 * getfilesaddover signals come back to getFilesOver and getFilesAddOver, which lower the flag
 * again. While it is up, paging, refreshes, searches and type changes are refused, but a move to
 * another location still goes through. File operations are passed to m_actions, which reaches the
 * view through the FileActionView methods; sorting, uploads and folder changes leave as signals.
 * Display mode, scale and sort order are read from g_config at each use, so they must be up to
 * date before these slots run.
 */
#include "TreeView.h"

#include "FileActions.h"
#include "FileBrowserHost.h"
#include "FileKeyRules.h"
#include "MenuPointerHold.h"
#include "FileMenu.h"
#include "FileModel.h"
#include "GlobalConfig.h"
#include "NoFocusRectangleStyle.h"
#include "SMessageBox.h"
#include "StatusBar.h"
#include "TreeDelegate.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTimer>

bool TreeView::s_gateBusy = false;

namespace {

constexpr int kStatusMs = 5000;
// Column widths at scale 1; changeColumnWidth multiplies them by the scale, so at 1.5 the time
// column is 270 pixels wide.
constexpr int kTimeWidth = 180;
constexpr int kSizeWidth = 120;
constexpr int kDurationWidth = 80;
// What the name column gives up: the vertical bar (12) and one spare pixel.
constexpr int kScrollBarRoom = 13;

// A resource that cannot be opened gives an empty string, which as a style sheet simply sets no
// rules.
QString readSheet(const QString &resource)
{
    QFile file(resource);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QFont headerFont()
{
    QFont font(QStringLiteral("微软雅黑"));
    font.setPointSize(10);
    // On Qt 5's weight scale this lies between Normal (50) and DemiBold (63).
    font.setWeight(57);
    return font;
}

} // namespace

TreeView::TreeView(FileBrowserHost *host, FileModel *model, QWidget *mainWindow)
    : QTreeView(nullptr), m_host(host), m_mainWindow(mainWindow), m_model(model)
{
    if (!m_model)
        m_model = new FileModel(host, mainWindow);
    setModel(m_model);
    connect(m_model, &FileModel::getfilesover, this, &TreeView::getFilesOver);
    connect(m_model, &FileModel::getfilesaddover, this, &TreeView::getFilesAddOver);
    m_delegate = new TreeDelegate(this);
    setItemDelegate(m_delegate);
    m_actions = new FileActions(this, this, host, mainWindow, s_gateBusy, mainWindow);

    setAnimated(false);
    // The view may then measure one row and use its height for all, which is also what
    // changeColumnWidth assumes when it multiplies the row count by one height.
    setUniformRowHeights(true);
    setTextElideMode(Qt::ElideMiddle);
    setDragDropMode(QAbstractItemView::DropOnly);
    setRootIsDecorated(false);
    // edit() refuses a trigger that is not set here, and editCurrentName passes this very one, so
    // dropping it would stop the menu's rename as well as the key.
    setEditTriggers(QAbstractItemView::EditKeyPressed);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);

    // setStyle does not take ownership of a style, so the view is made its parent to have it
    // freed.
    auto *style = new NoFocusRectangleStyle;
    style->setParent(this);
    setStyle(style);
    setStyleSheet(readSheet(QStringLiteral(":/qss/Qss/TreeView.qss")));
    QPalette colours = palette();
    colours.setColor(QPalette::WindowText, QColor(QStringLiteral("#DFDCE1")));
    setPalette(colours);
    header()->setFont(headerFont());

    header()->setSectionsMovable(false);
    // The user cannot drag the column borders; the widths come from changeColumnWidth alone.
    header()->setSectionResizeMode(QHeaderView::Fixed);
    header()->setStretchLastSection(false);
    setSortingEnabled(false);  // the box sorts
    header()->setSortIndicatorShown(true);
    header()->setStyleSheet(readSheet(g_config.dpiScale > 1.5 ? QStringLiteral(":/qss/Qss/TreeViewHeader2x.qss")
                                                              : QStringLiteral(":/qss/Qss/TreeViewHeader.qss")));

    verticalScrollBar()->setContextMenuPolicy(Qt::NoContextMenu);
    horizontalScrollBar()->setContextMenuPolicy(Qt::NoContextMenu);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &TreeView::scrollBarChanged);

    // The view has not been laid out while its constructor runs, so the widths, which depend on
    // its size, are first worked out from the event loop.
    QTimer::singleShot(20, this, &TreeView::changeColumnWidth);

    header()->setSectionsClickable(true);
    connect(header(), &QHeaderView::sectionClicked, this, &TreeView::OnHeaderViewClickedSlot);
    header()->setFont(headerFont());
    header()->installEventFilter(this);
    updateSortIndicator();
}

// The style is a child of the view and goes with it; the view must stop using it first.
TreeView::~TreeView()
{
    setStyle(nullptr);
}

bool TreeView::isActive() const
{
    return g_config.showMode == 1;
}

QList<int> TreeView::selectedRows() const
{
    QList<int> rows;
    if (!selectionModel())
        return rows;
    // Rows are selected whole, so a selected row has an index for each of its columns. Keeping
    // column 0 gives each row once: row 4 arrives as (4,0), (4,1) and so on, and is listed as 4.
    for (const QModelIndex &index : selectionModel()->selectedIndexes())
        if (index.column() == 0)
            rows << index.row();
    return rows;
}

QuorixPC::FileInfoList TreeView::actionSelection() const
{
    return m_model->selectedFiles();
}

// Follows onRefresh's conditions, so an action that asks for a refresh while a listing is out, or
// while the list is not the display mode, gets none.
void TreeView::refreshView()
{
    onRefresh();
}

void TreeView::enterFolder(const QString &path, const QString &clientPath, int workStation)
{
    emit pathChanged(path, clientPath, WorkStation(workStation), ReasonOpenFolder);
}

void TreeView::openFile(const QVariant &info)
{
    emit OnOpenFileSignal(info);
}

bool TreeView::checkSafeboxPin()
{
    return m_actions->checkSafeboxPin();
}

void TreeView::setHeaderSortable(bool on)
{
    header()->setSectionsClickable(on);
    header()->setSortIndicatorShown(on);
}

void TreeView::updateSortIndicator()
{
    // Sort types 0, 1 and 2 are the name, time and size columns; any other value, -1 or 7 alike,
    // marks the duration column. Setting the indicator does not reorder the rows, because the
    // view's own sorting is off.
    const int column = g_config.sortTypeOne >= 0 && g_config.sortTypeOne <= 2 ? g_config.sortTypeOne : 3;
    header()->setSortIndicator(column, g_config.sortTypeTwo == 0 ? Qt::AscendingOrder : Qt::DescendingOrder);
}

// The sheet follows the argument, but changeColumnWidth reads g_config.dpiScale, so the new scale
// must be stored there before the timer fires. Exactly 1.5 still takes the normal sheet; 2.0 takes
// the larger one.
void TreeView::updateDpi(double scale)
{
    header()->setStyleSheet(readSheet(scale > 1.5 ? QStringLiteral(":/qss/Qss/TreeViewHeader2x.qss")
                                                  : QStringLiteral(":/qss/Qss/TreeViewHeader.qss")));
    m_model->resetModel();
    QTimer::singleShot(200, this, &TreeView::changeColumnWidth);
}

void TreeView::OnHeaderViewClickedSlot(int section)
{
    // One sort at a time: the header comes back when the listing it starts has ended.
    header()->setEnabled(false);
    // Each click flips the direction, even when it lands on a different column: 1 becomes 0, and
    // anything else becomes 1. The sort column itself is not stored here; the signal only names
    // it.
    g_config.sortTypeTwo = g_config.sortTypeTwo == 1 ? 0 : 1;
    switch (section) {
    case 0:
        emit onSortByName();
        break;
    case 1:
        emit onSortByTime();
        break;
    case 2:
        emit onSortBySize();
        break;
    default:
        emit onSortByDuration();
        break;
    }
}

void TreeView::scrollBarChanged(int value)
{
    // The next page is asked for in the last fifth of the scroll range: with a maximum of 1000,
    // value 801 asks and 800 does not. With nothing to scroll both sides are 0 and no page is
    // asked for.
    const int threshold = int(float(verticalScrollBar()->maximum()) * 0.8f);
    if (value > threshold && isActive() && m_model->hasNextPage() && !m_refreshing) {
        // Raised before the request, so that further scroll steps do not ask for another page
        // until getFilesAddOver lowers it.
        m_refreshing = true;
        m_model->nextPage();
    }
}

void TreeView::handlePathChanged(QString path, QString, WorkStation, PathChangedReason reason)
{
    // Another location is listed even while a listing is still out (a box that does not answer
    // holds one for up to its time limit): the path bar already names it, and the model drops the
    // older listing's reply. A search waits for the listing, as before.
    if (m_refreshing && reason == ReasonSearch)
        return;
    // The indicator and the column flag are brought up to date even when the list is not the
    // display mode. The flag takes effect at the next changeColumnWidth, which getFilesOver calls
    // when the listing ends.
    updateSortIndicator();
    m_durationColumn = false;
    if (!isActive())
        return;
    m_refreshing = true;
    if (reason == ReasonSearch)
        m_model->searchRefresh(path);
    else
        m_model->refresh();
}

void TreeView::fileTypeChanged(QString type)
{
    // A type change that arrives during a listing is dropped whole, including its effect on the
    // duration column.
    if (m_refreshing)
        return;
    updateSortIndicator();
    m_durationColumn = type == QLatin1String("video");
    if (!isActive())
        return;
    m_refreshing = true;
    m_model->refresh();
}

void TreeView::sizeChanged(QSize)
{
    changeColumnWidth();
}

void TreeView::sizeChanged()
{
    changeColumnWidth();
}

void TreeView::sizeChanged2()
{
    m_model->resetModel();
    changeColumnWidth();
}

void TreeView::onRefresh()
{
    if (!isActive() || m_refreshing)
        return;
    // The flag goes up before the call: if the model reported the end from inside refresh(),
    // raising it afterwards would leave later refreshes and paging blocked.
    m_refreshing = true;
    m_model->refresh();
    updateSortIndicator();
}

// Gives the name column whatever the other columns leave. At scale 1, a view 1000 pixels wide
// without durations has 1000 - 300 - 13 = 687 for names with a scroll bar, and 699 without one.
void TreeView::changeColumnWidth()
{
    const double s = g_config.dpiScale;
    const int time = int(kTimeWidth * s);
    const int size = int(kSizeWidth * s);
    int duration = int(kDurationWidth * s);
    if (!m_durationColumn) {
        duration = 0;
        setColumnHidden(3, true);
    } else {
        setColumnHidden(3, false);
    }
    // The need for a scroll bar is worked out from the rows, not asked of the bar, so it does not
    // depend on the bar having been updated yet. The 64-bit product cannot overflow on a long
    // listing.
    const bool scrollBar = qint64(m_model->rowCount()) * TreeDelegate::rowHeight() > viewport()->height();
    const int name = width() - (time + size + duration) - (scrollBar ? kScrollBarRoom : 1);
    setColumnWidth(0, name);
    setColumnWidth(1, time);
    setColumnWidth(2, size);
    setColumnWidth(3, duration);
}

void TreeView::getFilesOver()
{
    if (!isActive())
        return;
    header()->setEnabled(true);
    m_refreshing = false;
    // This may call scrollBarChanged with the flag already down, but 0 never exceeds the
    // threshold, so no page is requested.
    verticalScrollBar()->setValue(0);
    // The new row count may have brought or removed the scroll bar, which changes the room for
    // names.
    changeColumnWidth();
}

// An added page keeps the scroll position, which the user is in the middle of using, and lowers
// nothing but the flag.
void TreeView::getFilesAddOver()
{
    if (isActive())
        m_refreshing = false;
}

void TreeView::open()
{
    m_actions->open();
}

void TreeView::download()
{
    m_actions->download();
}

void TreeView::attribute()
{
    m_actions->attribute();
}

void TreeView::upload()
{
    emit OnUploadFileSignal();
}

void TreeView::onUpdir()
{
    emit OnUploadFolderSignal();
}

void TreeView::onNewDir()
{
    m_actions->onNewDir();
}

void TreeView::delfile()
{
    m_actions->delfile();
}

void TreeView::OnShiftInSlot()
{
    m_actions->OnShiftInSlot();
}

void TreeView::OnShiftOutSlot()
{
    m_actions->OnShiftOutSlot();
}

void TreeView::OnShiftInOutOver(bool move, bool ok, QString text)
{
    m_actions->OnShiftInOutOver(move, ok, text);
}

// The one test behind both the rename key and the menu's rename; without a host there is no
// location to judge, so the answer is no.
bool TreeView::renameKeyAllowed() const
{
    if (!m_host)
        return false;
    return FileKeyRules::renameKeyAllowed(m_host->browserWorkStation(), m_host->browserPath(),
                                          m_host->browserFileType(), g_config.isOwnBackup);
}

void TreeView::editCurrentName(bool nameColumnOnly)
{
    if (m_model->selectedCount() != 1 || !renameKeyAllowed())
        return;
    QModelIndex index = currentIndex();
    if (!index.isValid())
        return;
    // Moves to column 0 of the same row; with nameColumnOnly set, the current cell is used as it
    // stands.
    if (!nameColumnOnly)
        index = index.sibling(index.row(), 0);
    edit(index, QAbstractItemView::EditKeyPressed, nullptr);
}

// The menu's rename names the row, not a cell: the editor opens in the name column of the
// current row whichever cell was clicked.
void TreeView::rename()
{
    setFocus();
    editCurrentName(false);
}

void TreeView::renameLater(const QuorixPC::FileInfo &item, const QString &name)
{
    // The lambda holds its own copies of the item and name, since the editor is closing by the
    // time it runs. Naming the view as context cancels the call if the view is destroyed first.
    QTimer::singleShot(0, this, [this, item, name] { m_actions->applyRename(item, name); });
}

void TreeView::closeEditor(QWidget *editor, QAbstractItemDelegate::EndEditHint hint)
{
    QTreeView::closeEditor(editor, hint);
    // Until this is lowered, keyReleaseEvent does not treat Delete as a request to delete files.
    m_editing = false;
}

bool TreeView::eventFilter(QObject *watched, QEvent *event)
{
    return QTreeView::eventFilter(watched, event);
}

// The menu opens at the press, after the standard handling has made the selection, as X11
// programs open theirs, and the pointer stays with the view until the menu has closed, however
// soon the button comes up (see MenuPointerHold): a menu that appears under the pointer outside a
// grab loses the focus to a window manager whose focus follows the pointer, and Qt closes it.
void TreeView::mousePressEvent(QMouseEvent *event)
{
    QTreeView::mousePressEvent(event);
    if (event->button() != Qt::RightButton)
        return;
    const MenuPointerHold hold(viewport());
    const QModelIndex under = indexAt(event->pos());
    // Blank space has no valid index, so a press there opens the blank menu even if rows are still
    // selected.
    if (!selectionModel()->selectedIndexes().isEmpty() && under.isValid())
        showItemMenu(event->globalPos());
    else
        showBlankMenu(event->globalPos());
}

void TreeView::mouseReleaseEvent(QMouseEvent *event)
{
    QTreeView::mouseReleaseEvent(event);
    setCursor(Qt::ArrowCursor);
}

// Qt's own context-menu event follows the press that has already opened the menu.
void TreeView::contextMenuEvent(QContextMenuEvent *event)
{
    if (event->reason() == QContextMenuEvent::Mouse) {
        event->accept();
        return;
    }
    QTreeView::contextMenuEvent(event);
}

void TreeView::showItemMenu(const QPoint &globalPos)
{
    if (!m_host)
        return;
    FileMenu *menu = FileMenu::createItemMenu(m_model->selectedFiles(), m_host->browserWorkStation(), m_host,
                                              m_host->browserWindow());
    if (!menu)
        return;
    // The actions run after the menu has closed.
    connect(menu, &FileMenu::open, this, &TreeView::open, Qt::QueuedConnection);
    connect(menu, &FileMenu::delfile, this, &TreeView::delfile, Qt::QueuedConnection);
    connect(menu, &FileMenu::rename, this, &TreeView::rename, Qt::QueuedConnection);
    connect(menu, &FileMenu::attribute, this, &TreeView::attribute, Qt::QueuedConnection);
    connect(menu, &FileMenu::download, this, &TreeView::download, Qt::QueuedConnection);
    connect(menu, &FileMenu::OnShiftInSignal, this, &TreeView::OnShiftInSlot, Qt::QueuedConnection);
    connect(menu, &FileMenu::OnShiftOutSignal, this, &TreeView::OnShiftOutSlot, Qt::QueuedConnection);
    menu->exec(globalPos);
    menu->deleteLater();
}

void TreeView::showBlankMenu(const QPoint &globalPos)
{
    if (!m_host)
        return;
    FileMenu *menu = FileMenu::createBlankMenu(m_host->browserWorkStation(), m_host, m_host->browserWindow());
    if (!menu)
        return;
    connect(menu, &FileMenu::newdir, this, &TreeView::onNewDir);
    connect(menu, &FileMenu::refresh, this, &TreeView::onRefresh);
    connect(menu, &FileMenu::upload, this, &TreeView::upload);
    connect(menu, &FileMenu::UploadFolder, this, &TreeView::onUpdir);
    // The view and sort entries are the window's; a window without such a slot leaves them idle.
    if (QWidget *window = m_host->browserWindow()) {
        static const char *const forWindow[][2] = {
            {"showicon()", "onShowIcon()"},       {"showlist()", "onShowList()"},
            {"sortbyname()", "onSortByName()"},   {"sortbytime()", "onSortByTime()"},
            {"sortbysize()", "onSortBySize()"},   {"sortup()", "onSortUp()"},
            {"sortdown()", "onSortDown()"},       {"sortByDurationSignal()", "OnSortByDurationSlot()"}};
        for (const auto &pair : forWindow) {
            // The check keeps connect from being tried, and Qt from warning, for a slot the window
            // lacks.
            if (window->metaObject()->indexOfMethod(pair[1]) < 0)
                continue;
            // The digits are the prefixes Qt's SIGNAL and SLOT macros add: "showicon()" becomes
            // "2showicon()" and is joined to "1onShowIcon()". The temporary byte arrays live until
            // connect has returned.
            connect(menu, QByteArray(QByteArray("2") + pair[0]).constData(), window,
                    QByteArray(QByteArray("1") + pair[1]).constData());
        }
    }
    menu->exec(globalPos);
    menu->deleteLater();
}

void TreeView::mouseDoubleClickEvent(QMouseEvent *event)
{
    const QModelIndex under = indexAt(event->pos());
    // Ignoring the event lets it pass to the parent widget. The row is checked against the model
    // before fileAt is called with it.
    if (event->button() != Qt::LeftButton || !under.isValid() || under.row() >= m_model->rowCount()) {
        event->ignore();
        return;
    }
    m_actions->openItem(m_model->fileAt(under.row()));
}

// Of all keys, only F2 goes on to QTreeView, and then only with one item selected where renaming
// is allowed. Arrows, Enter and letters therefore do nothing here.
void TreeView::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_F2:
        if (m_model->selectedCount() == 1 && renameKeyAllowed())
            QTreeView::keyPressEvent(event);
        return;
    case Qt::Key_F5:
        onRefresh();
        return;
    case Qt::Key_F6:
        if (m_host)
            m_host->browserSwitchPathEditor();
        return;
    default:
        break;
    }
    // The match is exact: Ctrl+A selects everything, Ctrl+Shift+A does nothing.
    if (event->modifiers() != Qt::ControlModifier)
        return;
    switch (event->key()) {
    case Qt::Key_A:
        selectAll();
        break;
    case Qt::Key_C:
    case Qt::Key_X:
        // The second argument tells cut from copy: true for X, false for C.
        if (m_host)
            m_host->browserSetClipboardFiles(m_model->selectedFiles(), event->key() == Qt::Key_X);
        break;
    default:
        break;
    }
}

void TreeView::keyReleaseEvent(QKeyEvent *event)
{
    // Acting on release and skipping auto-repeat makes a held key delete once. The m_editing test
    // matters because a Delete typed in the name editor may also reach the view.
    if (event->key() == Qt::Key_Delete && !event->isAutoRepeat() && g_config.isOwnBackup && !m_editing && m_host
        && FileKeyRules::deleteKeyAllowed(m_host->browserWorkStation(), m_host->browserPath(),
                                          m_host->browserFileType())) {
        delfile();
        return;
    }
    QTreeView::keyReleaseEvent(event);
}

void TreeView::enterEvent(QEvent *event)
{
    setCursor(Qt::ArrowCursor);
    QTreeView::enterEvent(event);
}

void TreeView::dragEnterEvent(QDragEnterEvent *event)
{
    // The drag is accepted so that dropEvent is called; the drop itself moves no file and only
    // shows a message.
    if (m_host && m_host->browserRoot() == QLatin1String("share/"))
        event->acceptProposedAction();
    else
        event->ignore();
}

// The base version would judge the spot under the pointer and could refuse a drag that
// dragEnterEvent has accepted.
void TreeView::dragMoveEvent(QDragMoveEvent *)
{
}

void TreeView::dropEvent(QDropEvent *event)
{
    if (!m_host || m_host->browserRoot() != QLatin1String("share/"))
        return;
    if (event->mimeData()->hasUrls())
        SMessageBox::showMessage(this, QStringLiteral("提示"), QStringLiteral("该操作仅支持在服务器端进行！"), 0,
                                 QStringLiteral(":/common/Common/tip.png"));
}

void TreeView::selectionChanged(const QItemSelection &selected, const QItemSelection &deselected)
{
    QTreeView::selectionChanged(selected, deselected);
    StatusBar *bar = m_host ? m_host->browserStatusBar() : nullptr;
    if (!bar)
        return;
    const int n = m_model->selectedCount();
    // The file list is fetched only for a single selection, where the text must tell a folder from
    // a file. Larger selections are counted as files whatever they hold, and an empty one reports
    // 0.
    const QuorixPC::FileInfoList files = n == 1 ? m_model->selectedFiles() : QuorixPC::FileInfoList();
    if (n == 1 && !files.isEmpty() && files.first().dir)
        bar->showStatusText(QStringLiteral("选中1个文件夹"), kStatusMs);
    else
        bar->showStatusText(QStringLiteral("选中%1个文件").arg(n), kStatusMs);
}
