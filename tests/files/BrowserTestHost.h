/*
 * A host for the file browser whose answers a test sets through public fields. The getters hand
 * back the current field values, so a change takes effect at the next call. Requests from the
 * browser are not carried out: they are counted or appended to lists for the test to check
 * afterwards. Nothing here resets those records, so they add up for as long as the object lives.
 */
#pragma once

#include "FileBrowserHost.h"

#include <QString>
#include <QWidget>

class StatusBar;

// The window around the browser, reduced to the fields the model and the views read.
class BrowserTestHost : public FileBrowserHost
{
public:
    // Equal to root at the start; no method here changes it, so a test that moves into a folder
    // assigns it.
    QString path = QStringLiteral("backup/");
    QString root = QStringLiteral("backup/");
    int fileType = 7;
    int workStation = 3;
    // The raw pointers start null and are never deleted here; whoever sets one keeps it alive.
    StatusBar *statusBar = nullptr;
    QString clientUuid = QStringLiteral("all");
    QString clientType = QStringLiteral("win");
    QList<int> detailRows;
    TransfControlThread *controller = nullptr;
    QWidget *window = nullptr;
    QWidget *fileArea = nullptr;
    int pageIndex = 0;
    int pathEditorSwitches = 0;
    QList<QPair<QuorixPC::FileInfoList, bool>> clipboardCalls;
    QList<NullFileType> nullTypes;
    int tokenTimeOuts = 0;
    int pcClientRefreshes = 0;

    QString browserPath() const override { return path; }
    QString browserRoot() const override { return root; }
    int browserFileType() const override { return fileType; }
    int browserWorkStation() const override { return workStation; }
    StatusBar *browserStatusBar() const override { return statusBar; }
    QString browserClientUuid() const override { return clientUuid; }
    QString browserClientType() const override { return clientType; }
    QList<int> browserDetailSelectedRows() const override { return detailRows; }
    QString browserIconViewIcon(const QString &suffix) const override
    {
        // The match is exact and case-sensitive: "txt" gives txt.png, while "TXT" or ".txt" gives
        // file.png.
        return suffix == QLatin1String("txt") ? QStringLiteral(":/iconview/IconView/txt.png")
                                              : QStringLiteral(":/iconview/IconView/file.png");
    }
    QString browserListViewIcon(const QString &) const override
    {
        return QStringLiteral(":/listview/ListView/file.png");
    }
    TransfControlThread *browserTransferController() const override { return controller; }
    QWidget *browserWindow() const override { return window; }
    QWidget *browserFileArea() const override { return fileArea; }
    int browserPageIndex() const override { return pageIndex; }
    void browserSwitchPathEditor() override { ++pathEditorSwitches; }
    void browserSetClipboardFiles(const QuorixPC::FileInfoList &files, bool cut) override
    {
        // Stores its own copy of the list with the cut flag, in call order.
        clipboardCalls.append({files, cut});
    }
    void browserGetFileNull(NullFileType type) override { nullTypes.append(type); }
    void browserTokenTimeOut() override { ++tokenTimeOuts; }
    void browserRefreshPCClients() override { ++pcClientRefreshes; }
};
