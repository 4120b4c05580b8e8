// The main window's part in the media time line: the time-axis page as page 2 of the file area,
// driven by the view switch, category changes, refreshes and DPI changes.
#include "MainWidget.h"

#include "TimeAxisWidget.h"

#include <QStackedWidget>

namespace {

constexpr int kTimeAxisPage = 2;

} // namespace

void MainWidget::setupTimeAxis()
{
    m_timeAxisWidget = new TimeAxisWidget(this, m_stackedWidget);
    m_timeAxisWidget->setObjectName(QStringLiteral("timeAxisPage"));
    m_stackedWidget->insertWidget(kTimeAxisPage, m_timeAxisWidget);

    connect(m_timeAxisWidget, &TimeAxisWidget::OnFileNull, this, &MainWidget::onGetFileNull);
    connect(m_timeAxisWidget, &TimeAxisWidget::OnOpenFileSignal, this, &MainWidget::OnOpenFileSlot);
    connect(this, &MainWidget::fileTypeChanged, m_timeAxisWidget, [this](QString type) {
        // A category change that keeps the page decides how its groups are keyed first.
        if (m_stackedWidget->currentIndex() == kTimeAxisPage)
            m_timeAxisWidget->setDateMode(type != QLatin1String("audio"));
        m_timeAxisWidget->OnFileTypeChangedSlot(type);
    });
    connect(this, &MainWidget::pathChanged, m_timeAxisWidget, [this] {
        if (m_stackedWidget->currentIndex() == kTimeAxisPage)
            m_timeAxisWidget->notifyRefresh();
    });
    connect(this, &MainWidget::OnDpiChangeSignal, m_timeAxisWidget, [this] { m_timeAxisWidget->updateDpi(m_dpiScale); });
    // Leaving the page empties it; the next visit lists afresh.
    connect(m_stackedWidget, &QStackedWidget::currentChanged, m_timeAxisWidget, [this](int page) {
        if (m_timeAxisShown && page != kTimeAxisPage)
            m_timeAxisWidget->clearAll();
        m_timeAxisShown = page == kTimeAxisPage;
    });
}

void MainWidget::showTimeAxis(char mode)
{
    setBrowserPage(kTimeAxisPage);
    m_timeAxisWidget->setDateMode(mode == 2);
    m_timeAxisWidget->reload();
}

void MainWidget::reloadTimeAxis()
{
    m_timeAxisWidget->reload();
}
