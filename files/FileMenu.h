#pragma once

#include "FileRecords.h"

#include <QMenu>

class FileBrowserHost;
class QAction;
class QActionGroup;

// The right-click menu of the file views, the empty-folder placeholder and the media time line.
// One is built per click by a builder, which picks the entries from the shown location and the
// settings; the menu itself does nothing but emit the signal of the chosen entry, which the
// caller connects before it runs the menu.
class FileMenu : public QMenu
{
    Q_OBJECT

public:
    explicit FileMenu(QWidget *parent);

    // A click on empty space.
    static FileMenu *createBlankMenu(int workStation, FileBrowserHost *host, QWidget *parent);
    // A click on an item; null when the selection has no menu (several items of the mobile
    // backup or the share).
    static FileMenu *createItemMenu(const QuorixPC::FileInfoList &selected, int workStation,
                                    FileBrowserHost *host, QWidget *parent);
    // The media time line, and the placeholder over an empty media category.
    static FileMenu *createMediaMenu(char withSelection, QWidget *parent);

    QMenu *viewMenu() const { return m_viewMenu; }
    QMenu *sortMenu() const { return m_sortMenu; }
    QAction *timeAction() const { return m_sortTime; }
    QAction *durationAction() const { return m_sortDuration; }

signals:
    void newdir();
    void upload();
    void UploadFolder();
    void download();
    void open();
    void delfile();
    void refresh();
    void rename();
    void attribute();
    void showicon();
    void showlist();
    void sortbyname();
    void sortbysize();
    void sortbytime();
    void sortup();
    void sortdown();
    void sortByDurationSignal();
    void OnShiftInSignal();
    void OnShiftOutSignal();

private:
    QAction *makeAction(const QString &text, void (FileMenu::*signal)(), QObject *owner);
    void addWriteEntries();

    QAction *m_newDir;
    QAction *m_upload;
    QAction *m_uploadFolder;
    QAction *m_download;
    QAction *m_open;
    QAction *m_delete;
    QAction *m_refresh;
    QAction *m_rename;
    QAction *m_attribute;
    QAction *m_shiftIn;
    QAction *m_shiftOut;

    QMenu *m_viewMenu;
    QMenu *m_sortMenu;
    QActionGroup *m_viewGroup;
    QActionGroup *m_keyGroup;
    QActionGroup *m_orderGroup;
    QAction *m_showIcon;
    QAction *m_showList;
    QAction *m_sortName;
    QAction *m_sortSize;
    QAction *m_sortTime;
    QAction *m_sortDuration;
    QAction *m_sortUp;
    QAction *m_sortDown;
};
