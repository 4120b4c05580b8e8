#pragma once

#include "FileActionView.h"
#include "FileRecords.h"
#include "NavigationTypes.h"

#include <QList>
#include <QSize>
#include <QTreeView>
#include <QVariant>

class FileActions;
class FileBrowserHost;
class FileModel;
class TreeDelegate;

// The detail (list) view of the box's files: one row per item with name, time, size and, for
// videos, duration, over the model the icon view shows. It is live while the display mode is the
// list; otherwise its refresh, paging and listing-end slots do nothing. Sorting also follows a
// click on a column header; rename uses an editor in the name cell.
class TreeView : public QTreeView, public FileActionView
{
    Q_OBJECT

public:
    // host: where the location and status bar come from; model: the icon view's model (a new
    // one is made when it is null); mainWindow: the parent of the main window's dialogs.
    TreeView(FileBrowserHost *host, FileModel *model, QWidget *mainWindow);
    ~TreeView() override;

    FileModel *fileModel() const { return m_model; }
    FileBrowserHost *host() const { return m_host; }
    FileActions *actions() const { return m_actions; }
    bool isRefreshing() const { return m_refreshing; }
    bool isEditing() const { return m_editing; }
    void setEditing(bool editing) { m_editing = editing; }
    bool showsDuration() const { return m_durationColumn; }
    // The selected rows of the name column, in the view's order.
    QList<int> selectedRows() const;

    void setHeaderSortable(bool on);
    void updateSortIndicator();
    void updateDpi(double scale);
    bool checkSafeboxPin();
    // A name typed in the editor, checked and sent once the editor has closed.
    void renameLater(const QuorixPC::FileInfo &item, const QString &name);

    // What the file actions ask of the view.
    QuorixPC::FileInfoList actionSelection() const override;
    void refreshView() override;
    void enterFolder(const QString &path, const QString &clientPath, int workStation) override;
    void openFile(const QVariant &info) override;

signals:
    void pathChanged(QString path, QString root, WorkStation area, PathChangedReason reason);
    void onSortByName();
    void onSortByTime();
    void onSortBySize();
    void onSortByDuration();
    void OnUploadFileSignal();
    void OnUploadFolderSignal();
    void OnOpenFileSignal(QVariant info);

public slots:
    void OnHeaderViewClickedSlot(int section);
    void scrollBarChanged(int value);
    void handlePathChanged(QString path, QString root, WorkStation area, PathChangedReason reason);
    void fileTypeChanged(QString type);
    void sizeChanged(QSize size);
    void sizeChanged();
    void sizeChanged2();
    void onRefresh();
    void changeColumnWidth();
    void getFilesOver();
    void getFilesAddOver();

    // The file actions (shared with the icon view).
    void open();
    void download();
    void attribute();
    void upload();
    void onUpdir();
    void onNewDir();
    void rename();
    void delfile();
    void OnShiftInSlot();
    void OnShiftOutSlot();
    void OnShiftInOutOver(bool move, bool ok, QString text);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void enterEvent(QEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void selectionChanged(const QItemSelection &selected, const QItemSelection &deselected) override;
    void closeEditor(QWidget *editor, QAbstractItemDelegate::EndEditHint hint) override;

private:
    bool isActive() const;
    bool renameKeyAllowed() const;
    void showItemMenu(const QPoint &globalPos);
    void showBlankMenu(const QPoint &globalPos);
    // Opens the name editor on the current row when exactly one item is selected and the area
    // allows renaming.
    void editCurrentName(bool nameColumnOnly);

    FileBrowserHost *m_host;
    QWidget *m_mainWindow;
    FileModel *m_model;
    TreeDelegate *m_delegate;
    FileActions *m_actions;
    bool m_refreshing = false;
    bool m_editing = false;
    bool m_durationColumn = false;

    // One PIN check at a time for all detail views.
    static bool s_gateBusy;
};
