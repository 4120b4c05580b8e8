#pragma once

#include "BoxPathText.h"
#include "FileRecords.h"
#include "SDragableShadowWidget.h"

#include <QPixmap>
#include <QString>

class QLabel;
class SPushButton;

// The properties of one file or folder of the box: type icon, name, location, for a folder its
// sub-folder and file counts, size and time. A folder's totals and a backed-up file's original
// location come from the box while the dialog shows.
class AttributeDialog : public SDragableShadowWidget
{
    Q_OBJECT

public:
    // parent: the main window, whose shown area decides the location text. fromTimeLine: opened
    // from the media time line, where an unknown shooting time reads "未知时间".
    AttributeDialog(QWidget *parent, QuorixPC::FileInfo info, QPixmap icon, bool fromTimeLine);

    QString locationText() const { return m_Location; }

public slots:
    void myClose();
    void getMsgFromThread(double size, int dirs, int files);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void initUI();
    void updateValues();
    void onAttributes(const QString &path, const QString &name);
    void onFolderQueryFailed();
    // A path in the backup areas, named as the navigation pane names it: its client's name and
    // kind come from the box's list of backup clients, asked for when not yet known.
    void showBoxPath(const QString &boxPath);
    void askClientsIfNeeded();
    void showLocation();
    QLabel *valueLabel();
    QLabel *captionLabel(const QString &text, int height);

    int m_workStation = 0;
    QuorixPC::FileInfo m_Info;
    QPixmap m_Icon;
    bool m_FromTimeLine = false;
    QString m_Location;
    QString m_AreaName;
    // The backup path the location shows; empty when the location is no such path.
    QString m_BoxPath;
    BoxPathText::ClientNames m_Clients;
    bool m_ClientsAsked = false;
    double m_DirBytes = 0;
    int m_DirFolders = 0;
    int m_DirFiles = 0;

    QLabel *m_titleLabel = nullptr;
    SPushButton *m_closeButton = nullptr;
    QLabel *m_iconLabel = nullptr;
    QLabel *m_nameLabel = nullptr;
    QLabel *m_locationLabel = nullptr;
    QLabel *m_foldersLabel = nullptr;
    QLabel *m_filesLabel = nullptr;
    QLabel *m_sizeLabel = nullptr;
    QLabel *m_timeLabel = nullptr;
    QWidget *m_foldersRow = nullptr;
    QWidget *m_filesRow = nullptr;
};
