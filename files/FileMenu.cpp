/*
 * Builds the context menus for empty space, for selected items and for media views. The
 * constructor makes the full set of actions but puts none into the menu itself; a create function
 * then adds those that fit the area, depth, ownership and selection. A triggered action only emits
 * the menu's matching signal, so the work is done by whoever connects to it. Sort order, view mode
 * and ownership are read from g_config while a menu is built, and later changes do not reach it.
 */
#include "FileMenu.h"

#include "FileBrowserHost.h"
#include "GlobalConfig.h"
#include "TrackEvent.h"

#include <QAction>
#include <QActionGroup>
#include <QCursor>
#include <QFile>

using QuorixPC::FileInfoList;

namespace {

// A trailing slash adds no part: "share/a/" gives 2. The depth limits below rely on this.
QStringList menuPathParts(const QString &path)
{
    return path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

// Runs first in the three create functions, so it is also sent when createItemMenu then returns
// null.
void trackMenu()
{
    TrackEvent(QStringLiteral("srvaction"), QStringLiteral("toolbar"), 0, 0,
               {{L"7", std::wstring(L"右键菜单")}});
}

// If the resource cannot be opened, the empty sheet leaves the menu in its inherited style.
QString styleSheetText()
{
    QFile file(g_config.dpiScale <= 1.5 ? QStringLiteral(":/qss/Qss/FileMenu.qss")
                                        : QStringLiteral(":/qss/Qss/FileMenu2x.qss"));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

} // namespace

// The owner matters beyond deletion: QAction adds itself to a QActionGroup that is passed as its
// parent. This is how the view and sort actions join their exclusive groups without an addAction
// call on the group.
QAction *FileMenu::makeAction(const QString &text, void (FileMenu::*signal)(), QObject *owner)
{
    auto *action = new QAction(text, owner);
    connect(action, &QAction::triggered, this, signal);
    return action;
}

FileMenu::FileMenu(QWidget *parent) : QMenu(parent)
{
    m_newDir = makeAction(tr("新建文件夹"), &FileMenu::newdir, this);
    m_upload = makeAction(tr("上传文件"), &FileMenu::upload, this);
    m_uploadFolder = makeAction(tr("上传文件夹"), &FileMenu::UploadFolder, this);
    m_download = makeAction(tr("下载"), &FileMenu::download, this);
    m_open = makeAction(tr("打开"), &FileMenu::open, this);
    m_delete = makeAction(tr("删除"), &FileMenu::delfile, this);
    m_refresh = makeAction(tr("刷新"), &FileMenu::refresh, this);
    m_rename = makeAction(tr("重命名"), &FileMenu::rename, this);
    m_attribute = makeAction(tr("属性"), &FileMenu::attribute, this);
    m_shiftIn = makeAction(tr("移入保险箱"), &FileMenu::OnShiftInSignal, this);
    m_shiftOut = makeAction(tr("移出保险箱"), &FileMenu::OnShiftOutSignal, this);

    m_viewMenu = new QMenu(tr("查看"), this);
    m_viewGroup = new QActionGroup(this);
    m_viewGroup->setExclusive(true);
    m_showIcon = makeAction(tr("网格"), &FileMenu::showicon, m_viewGroup);
    m_showList = makeAction(tr("列表"), &FileMenu::showlist, m_viewGroup);
    for (QAction *a : {m_showIcon, m_showList}) {
        a->setCheckable(true);
        m_viewMenu->addAction(a);
    }
    m_showIcon->setChecked(true);

    m_sortMenu = new QMenu(tr("排序方式"), this);
    // Key and direction are separate groups, so that one of each can be checked at once, such as
    // size and descending.
    m_keyGroup = new QActionGroup(this);
    m_keyGroup->setExclusive(true);
    m_orderGroup = new QActionGroup(this);
    m_orderGroup->setExclusive(true);
    m_sortName = makeAction(tr("文件名"), &FileMenu::sortbyname, m_keyGroup);
    m_sortSize = makeAction(tr("大小"), &FileMenu::sortbysize, m_keyGroup);
    m_sortTime = makeAction(tr("上传时间"), &FileMenu::sortbytime, m_keyGroup);
    m_sortDuration = makeAction(tr("时长"), &FileMenu::sortByDurationSignal, m_keyGroup);
    m_sortUp = makeAction(tr("升序"), &FileMenu::sortup, m_orderGroup);
    m_sortDown = makeAction(tr("降序"), &FileMenu::sortdown, m_orderGroup);
    for (QAction *a : {m_sortName, m_sortSize, m_sortTime, m_sortDuration}) {
        a->setCheckable(true);
        m_sortMenu->addAction(a);
    }
    m_sortMenu->addSeparator();
    for (QAction *a : {m_sortUp, m_sortDown}) {
        a->setCheckable(true);
        m_sortMenu->addAction(a);
    }
    // These defaults stay when createBlankMenu finds a sort value it has no case for.
    m_sortName->setChecked(true);
    m_sortUp->setChecked(true);
    // Duration is offered only for view type 4, where createBlankMenu shows it again.
    m_sortDuration->setVisible(false);

    setAccessibleName(tr("右键菜单"));
    setStyleSheet(styleSheetText());
    setCursor(Qt::ArrowCursor);
}

void FileMenu::addWriteEntries()
{
    addAction(m_newDir);
    addAction(m_upload);
    addAction(m_uploadFolder);
}

// Needs a host, which it uses without a null check. Refresh and the view submenu are always added;
// the write entries and the sort submenu depend on where the user is.
FileMenu *FileMenu::createBlankMenu(int workStation, FileBrowserHost *host, QWidget *parent)
{
    trackMenu();
    auto *menu = new FileMenu(parent);
    const QString path = host->browserPath();
    const QStringList parts = menuPathParts(path);
    const int type = host->browserFileType();
    const bool own = g_config.isOwnBackup;

    menu->m_sortTime->setText(workStation == 1 ? tr("时间") : tr("上传时间"));
    menu->addAction(menu->m_refresh);
    bool sortAllowed = true;
    if (workStation == 3) {
        // Has to come before the depth tests, because a safebox path gets the write entries here
        // at any depth. For other paths up to two parts allow neither writing nor sorting. Deeper
        // ones can be sorted, but the write entries need an own backup and a third part other than
        // "备份".
        if (path.startsWith(QLatin1String("safebox")))
            menu->addWriteEntries();
        else if (parts.size() <= 2)
            sortAllowed = false;
        else if (own && path.section(QLatin1Char('/'), 2, 2).trimmed() != QStringLiteral("备份"))
            menu->addWriteEntries();
    } else if (workStation == 2) {
        if (parts.size() <= 1)
            sortAllowed = false;
        else if (own)
            menu->addWriteEntries();
    }
    if (type == 4)
        menu->m_sortDuration->setVisible(true);
    menu->m_showIcon->setChecked(g_config.showMode == 0);
    menu->m_showList->setChecked(g_config.showMode == 1);
    menu->addMenu(menu->m_viewMenu);
    // View type 0 also needs three parts: "backup/a/" has two and gets no sort submenu, while the
    // same path under type 2 does.
    if ((type != 0 || parts.size() >= 3) && sortAllowed) {
        // The stored numbers do not follow the order of the entries: 1 is time and 2 is size,
        // although size stands above time in the menu.
        switch (g_config.sortTypeOne) {
        case 0: menu->m_sortName->setChecked(true); break;
        case 1: menu->m_sortTime->setChecked(true); break;
        case 2: menu->m_sortSize->setChecked(true); break;
        case 3: menu->m_sortDuration->setChecked(true); break;
        default: break;
        }
        if (g_config.sortTypeTwo == 0)
            menu->m_sortUp->setChecked(true);
        else if (g_config.sortTypeTwo == 1)
            menu->m_sortDown->setChecked(true);
        menu->addMenu(menu->m_sortMenu);
    }
    return menu;
}

// Returns null for several items outside the safebox and PC backup. Where depth or ownership
// permits nothing for several items, the result is a menu without entries, so a caller has to
// expect both.
FileMenu *FileMenu::createItemMenu(const FileInfoList &selected, int workStation,
                                   FileBrowserHost *host, QWidget *parent)
{
    trackMenu();
    const QString path = host->browserPath();
    const int parts = menuPathParts(path).size();
    const int type = host->browserFileType();
    const bool own = g_config.isOwnBackup;
    const bool inSafebox = workStation == 2 || path.startsWith(QLatin1String("safebox"));

    if (selected.size() > 1) {
        if (!inSafebox && workStation != 3)
            return nullptr;
        auto *menu = new FileMenu(parent);
        if (inSafebox) {
            if (parts >= 2)
                menu->addAction(menu->m_delete);
        } else if (parts > 2 && own) {
            menu->addAction(menu->m_delete);
        }
        return menu;
    }

    auto *menu = new FileMenu(parent);
    menu->addAction(menu->m_open);
    // Tested before the work station, so a safebox path shown under station 3 follows the safebox
    // rules and gets no rename entry.
    if (inSafebox) {
        if (parts >= 2) {
            menu->addAction(menu->m_download);
            if (own) {
                menu->addAction(menu->m_delete);
                menu->addAction(menu->m_shiftOut);
            }
        }
    } else if (workStation == 3) {
        if (parts > 2) {
            menu->addAction(menu->m_download);
            if (own) {
                menu->addAction(menu->m_delete);
                menu->addAction(menu->m_rename);
                menu->addAction(menu->m_shiftIn);
            }
        }
    } else if (workStation == 0) {
        // Only type 0 is bound to a depth. The other views of this area offer the download at any
        // depth, but neither delete nor rename.
        if (type == 0) {
            if (parts > 2) {
                menu->addAction(menu->m_download);
                if (own) {
                    menu->addAction(menu->m_delete);
                    menu->addAction(menu->m_rename);
                }
            }
        } else {
            menu->addAction(menu->m_download);
        }
    } else if (workStation == 1) {
        menu->addAction(menu->m_download);
    }
    // An empty selection also gets this far, and first() must not be called on an empty list.
    if (selected.size() == 1 && !selected.first().path.startsWith(QLatin1String("safebox")))
        menu->addAction(menu->m_attribute);
    return menu;
}

// Compares with the number 1: any other value, even the character '1' with its code 49, gives the
// menu with refresh alone.
FileMenu *FileMenu::createMediaMenu(char withSelection, QWidget *parent)
{
    trackMenu();
    auto *menu = new FileMenu(parent);
    if (withSelection == 1) {
        menu->addAction(menu->m_open);
        menu->addAction(menu->m_download);
        menu->addAction(menu->m_attribute);
    } else {
        menu->addAction(menu->m_refresh);
    }
    return menu;
}
