#pragma once

#include "FileRecords.h"

#include <QListView>
#include <QVariant>

class FileBrowserHost;
class FileDelegate;
class TimeAxisListModel;

// The icon grid of one group on the time-axis page. It has no scroll bars of its own: the page
// scrolls all grids as one. The page keeps each group's model for the page's whole life and shows
// a grid over it only while the group is near the visible part, so a grid may come and go while
// its group's records and selection stay. Its selection lives in the model's records and is driven by the
// grid's own mouse handling, so that the page can extend it across groups: a plain click asks
// the page to clear every group, a shift-click asks the page to select a range across groups, and
// a drag from empty space is handed to the page as a rubber band. It also carries the item
// actions of the page's context menu: open, properties and download.
class TimeAxisListView : public QListView
{
    Q_OBJECT

public:
    static constexpr int kSpacing = 20;

    // Over the given model, which the grid does not own; without one, over a model of its own.
    TimeAxisListView(QWidget *parent, FileBrowserHost *host, TimeAxisListModel *model = nullptr);
    ~TimeAxisListView() override;

    TimeAxisListModel *listModel() const { return m_model; }
    // Shows another model, which the grid does not own (a grid is used again for another group).
    void setListModel(TimeAxisListModel *model);
    void appendFiles(const QuorixPC::FileInfoList &files);
    int itemCount() const;
    int selectedCount() const;
    bool hasSelection() const;
    int selectAllItems();
    void clearItemSelection();
    void shiftSelectTo(int row);
    void selectRange(int from, int to);
    // Selects the cells a rectangle of the grid's own coordinates touches (cells whose edge the
    // rectangle only reaches in the spacing before them are left out); keep adds to the
    // selection instead of replacing it. Returns the selected count afterwards.
    int selectInRect(const QRect &rect, bool keep);
    // The same for a grid of the given width over the model, shown or not.
    static int selectInRect(TimeAxisListModel *model, const QRect &rect, bool keep, int width);

public slots:
    void OpenFile();
    void attribute();
    void download();

signals:
    void OnCleanSelectionSignal();
    void OnSelectByShiftSignal(int row);
    void OnLastSelectChangedSignal(int row);
    void OnSelectCoutChangedSignal();
    void OnOpenFileSignal(QVariant file);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void enterEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void forwardToParent(QMouseEvent *event);
    void showSelectionStatus();
    QWidget *messageParent() const;

    FileBrowserHost *m_host;
    TimeAxisListModel *m_model;
    FileDelegate *m_delegate;
    bool m_selecting = false;
    int m_pressedButton = 0;
};
