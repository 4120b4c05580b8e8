#pragma once

#include "NavigationTypes.h"

#include <QObject>
#include <QString>

class BrowserNavigationHost;
class NavigationHistory;

// The file browser's navigation apart from the window that shows it: the one current location
// with its back and forward history, the view type, where each entry of the navigation pane
// leads, which page of the view stack a view type shows, the sort orders and what a session's
// end and a device switch reset.
class BrowserNavigation : public QObject
{
    Q_OBJECT
public:
    // The browser pages of the view stack.
    static constexpr int kIconPage = 0;
    static constexpr int kDetailsPage = 1;
    static constexpr int kTimeLinePage = 2;

    explicit BrowserNavigation(BrowserNavigationHost &host, QObject *parent = nullptr);

    NavigationHistory *history() const { return m_history; }
    // 0 mobile backup, 1 documents, 2 pictures, 3 music, 4 videos, 5 share, 6 safebox, 7 PC backup.
    int fileType() const { return m_fileType; }
    void setFileType(int type) { m_fileType = type; }
    // The list page of the chosen show mode: details or icons.
    static int listPage();

    // Moves to a location (records the one left behind as the history allows).
    void changeLocation(const QString &path, const QString &displayPath, WorkStation area, PathChangedReason reason);
    // The first location of a session: the PC backups' top folder.
    void enterStartLocation();
    void undo();
    void redo();
    // An entry of the navigation pane: "mobile", "safebox", "pcserver", "pcclient" or a media
    // category ("doc", "pic", "audio", "video").
    void chooseType(const QString &type);
    // Sort by name (0), time (1), size (2) or duration (3; videos only, not saved by itself), and
    // up (0) or down (1).
    void sortBy(int key);
    void sortDirection(int direction);
    // A session ended: filters, history and location, the browser page and the media and sort
    // modes go back to their defaults.
    void resetForSessionEnd();
    // Another box: its PC backups' top folder and its PC-backup clients.
    void showDevice();

signals:
    void pathChanged(QString path, QString displayPath, WorkStation area, PathChangedReason reason);
    void fileTypeChanged(QString type);

private:
    void showListUnlessTimeLine();

    BrowserNavigationHost &m_host;
    NavigationHistory *m_history;
    int m_fileType = 0;
};
