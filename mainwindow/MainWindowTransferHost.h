/*
 * Declares the adapter through which the transfer windows reach the main window and the workers
 * without depending on MainWidget themselves.
 */
#pragma once

#include "TransferWindowHost.h"

class MainWidget;

// The transfer windows' view of the main window and of the long-lived workers.
class MainWindowTransferHost : public TransferWindowHost
{
public:
    explicit MainWindowTransferHost(MainWidget *mainWidget);

    QWidget *mainWindow() const override;
    QString listViewIcon(const QString &suffix) const override;
    QString clientName() const override;
    void showStatusText(const QString &text, int timeoutMs) override;
    TransfControlThread *transfControlThread() const override;
    getSpaceTaskThread *spaceTaskThread() override;
    BakCheckLocalDirThread *bakCheckLocalDirThread() const override;
    BakFileListThread *bakFileListThread() const override;

private:
    // Not owned; it has to stay valid for as long as this host is in use.
    MainWidget *m_main;
};
