// The title bar's place in the main window: its creation and the signals both ways.
#include "MainWidget.h"

#include "TitleWidget.h"

void MainWidget::createTitleWidget()
{
    m_titleWidget = new TitleWidget(this);
    TitleWidget *title = m_titleWidget;
    connect(title, &TitleWidget::onMinimum, this, &MainWidget::minimumWidget);
    connect(title, &TitleWidget::onMaximum, this, &MainWidget::maximumWidget);
    connect(title, &TitleWidget::onClose, this, &MainWidget::closeWidget);
    connect(title, &TitleWidget::OnUploadFileSignal, this, &MainWidget::OnUploadFileSlot);
    connect(title, &TitleWidget::OnUploadFolderSignal, this, &MainWidget::OnUploadFolderSlot);
    connect(title, &TitleWidget::onUnBind, this, &MainWidget::onUnBind);
    // Back, forward, refresh and search lead into the window's navigation; the bar speaks plain
    // ints for the area and the reason.
    connect(title, &TitleWidget::onUndo, this, &MainWidget::undo);
    connect(title, &TitleWidget::onRedo, this, &MainWidget::redo);
    connect(title, &TitleWidget::onRefresh, this, &MainWidget::onRefresh);
    connect(title, &TitleWidget::searchChanged, this,
            [this](const QString &text, const QString &display, int area, int reason) {
                OnSearchChangedSlot(text, display, static_cast<WorkStation>(area),
                                    static_cast<PathChangedReason>(reason));
            });
    connect(this, &MainWidget::pathChanged, title,
            [title](const QString &path, const QString &display, WorkStation area, PathChangedReason reason) {
                title->handlePathChanged(path, display, area, reason);
            });

    connect(this, &MainWidget::onMaximized, title, &TitleWidget::onMaximized);
    connect(this, &MainWidget::enableUndo, title, &TitleWidget::enableUndo);
    connect(this, &MainWidget::enableRedo, title, &TitleWidget::enableRedo);
    connect(this, &MainWidget::fileTypeChanged, title, &TitleWidget::fileTypeChanged);
    // What the session learns about the box and the user (device switch, box events).
    connect(this, &MainWidget::hostNameChanged, title, &TitleWidget::setHostName);
    connect(this, &MainWidget::userNameLoaded, title, &TitleWidget::loadNameOver);
    connect(this, &MainWidget::avatarLoaded, title, &TitleWidget::loadPicOver);
    connect(this, &MainWidget::updateNoticeChanged, title, &TitleWidget::showUpdateNotice);
}

void MainWidget::startAccountInfo()
{
    m_titleWidget->startAccountInfo();
}
