#pragma once

#include <QString>

#include <memory>

#include "SDragableShadowWidget.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class SPushButton;

// The uninstaller's one window: a fixed 500 x 360 frame with the progress of the uninstall, which
// it runs itself on the GUI thread 200 ms after it was built (onToDo). It acts only for the user
// it runs as: that user's client processes, XDG entries and cache folder, and the install folder
// that the install step recorded.
class UninstallWindow : public SDragableShadowWidget
{
    Q_OBJECT
public:
    // The running program's folder is <install folder>/bin.
    explicit UninstallWindow(QWidget *parent = nullptr);
    // programFolder: where the uninstaller's program file lies (<install folder>/bin).
    UninstallWindow(QWidget *parent, const QString &programFolder);
    ~UninstallWindow() override;

    // The easing of the progress bar: the next value from the current one in a step.
    static int nextProgress(int step, int progress);

    // The client program this uninstaller stops: <install folder>/bin/TessaroApp.
    QString clientProgram() const;

public slots:
    void myClose();
    void onNoClicked();
    void onToDo();
    void onTimer();
    void messageReceived(const QString &message);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void buildWidgets();
    bool IsProcessRunning(const QString &program);
    void StopClient(const QString &program);
    void RemoveRegistryKeys();
    void RemoveFirewallRules();
    void RemoveClientFolders();
    bool DeleteShortcuts();
    void ScheduleInstallDirRemoval();
    void waitInLoop(int ms);

    QLabel *m_titleLabel = nullptr;
    SPushButton *m_closeButton = nullptr;
    QProgressBar *m_progressBar = nullptr;
    QPushButton *m_actionButton = nullptr;
    QLabel *m_statusLabel = nullptr;
    QLabel *m_actionLabel = nullptr;
    std::unique_ptr<QTimer> m_progressTimer;
    QString installDir;
    int step = 0;
    int progress = 0;
};
