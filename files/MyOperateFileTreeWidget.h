#pragma once

#include "SDragableShadowWidget.h"

#include <QModelIndex>

class MyOperateFileTreeModel;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QTreeView;
class SPushButton;

// The modal "选择文件夹" dialog: the user picks a folder on the box as the destination of a move
// into or out of the safebox. Callers use getFolderPath().
class MyOperateFileTreeWidget : public SDragableShadowWidget
{
    Q_OBJECT

public:
    // Runs the dialog over parent (the main window) and returns the chosen folder's device path,
    // "Name" when it was confirmed without a folder chosen, or an empty text when it was closed.
    static QString getFolderPath(QWidget *parent, bool inSafebox, bool spare);

    MyOperateFileTreeWidget(QWidget *parent, bool inSafebox, bool spare);
    ~MyOperateFileTreeWidget() override;

    QTreeView *treeView() const { return m_treeView; }
    MyOperateFileTreeModel *model() const { return m_model; }
    // The device path of the tree's current item, "Name" without one.
    QString currentPath() const;

public slots:
    void OnDpiChangedSlot();
    void onEnableBtn(const QModelIndex &index);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QWidget *m_mainWindow = nullptr;
    QWidget *m_titleBar = nullptr;
    QHBoxLayout *m_titleLayout = nullptr;
    QLabel *m_titleLabel = nullptr;
    SPushButton *m_closeButton = nullptr;
    QTreeView *m_treeView = nullptr;
    MyOperateFileTreeModel *m_model = nullptr;
    QPushButton *m_confirmButton = nullptr;
    QPushButton *m_cancelButton = nullptr;
    bool m_inSafebox = false;
};
