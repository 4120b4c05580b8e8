/*
 * Stands in for the main window so that the pane and the path bar can be tested alone. Both
 * widgets get the same object twice, as Qt parent and as NavigationHost, and read their location
 * back through its getters. What they ask of the host is only recorded in public fields for a test
 * to check. useSession fills the global session separately, from a sign-in the caller has already
 * made.
 */
#pragma once
// What the navigation tests share: a window double that hosts the pane and the path bar the way
// the main window does (its location set by the test), and the client's session pointed at the
// box double.

#include "GlobalConfig.h"
#include "LeftWidget.h"
#include "NavigationHost.h"
#include "PathWidget.h"

#include <boxsim/BoxSim.h>

#include <QDir>
#include <QFile>
#include <QPainter>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QWidget>

#include <string>

namespace navkit {

class HostWindow : public QWidget, public NavigationHost
{
public:
    HostWindow()
    {
        resize(1040, 300);
        // The main window's own style sheet, which gives labels their light text.
        QFile style(QStringLiteral(":/qss/Qss/QuorixPC.qss"));
        if (style.open(QIODevice::ReadOnly))
            setStyleSheet(QString::fromUtf8(style.readAll()));
        // The member defaults below are set before this body runs, so a widget that asks the host
        // for its location while being constructed already gets backup/ and PcStation.
        pane = new LeftWidget(this, this);
        bar = new PathWidget(this, this);
        auto *body = new QHBoxLayout(this);
        body->setContentsMargins(0, 0, 0, 0);
        body->setSpacing(0);
        body->addWidget(pane);
        auto *right = new QVBoxLayout;
        right->addWidget(bar);
        right->addStretch();
        body->addLayout(right);
        bar->applyDpiScale(1.0);
        pane->applyDpiScale(1.0);
    }

    // Only stores the values and signals nothing: the pane and the bar see the new location when
    // they next call the getters.
    void setLocation(const QString &p, const QString &d, WorkStation w, int v)
    {
        path = p;
        display = d;
        ws = w;
        viewType = v;
    }

    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), QColor(QStringLiteral("#272629")));
    }

    QString getCurrentPath() const override { return path; }
    QString getCurrentRoot() const override { return display; }
    WorkStation getWorkStation() const override { return ws; }
    int getFileType() const override { return viewType; }
    QWidget *navigationWindow() override { return this; }
    void onRefresh() override { ++refreshes; }
    void showUndoRedo(bool visible) override { undoRedoShown = visible; }

    LeftWidget *pane = nullptr;
    PathWidget *bar = nullptr;
    QString path = QStringLiteral("backup/");
    QString display = QStringLiteral("backup/");
    WorkStation ws = PcStation;
    int viewType = 7;
    int refreshes = 0;
    // Starts true so that a showUndoRedo(false) call leaves a visible change.
    bool undoRedoShown = true;
};

inline void useSession(boxsim::BoxSim &sim, const boxsim::SimSession &session, const QString &uuid)
{
    QuorixPC::SessionInfo &s = g_config.sessionInfo;
    // Starts from a blank session so nothing from an earlier test survives; fields not set below,
    // such as refreshToken, keep their defaults.
    s = QuorixPC::SessionInfo();
    s.ip = QStringLiteral("127.0.0.1");
    s.port = QString::number(sim.port());
    s.token = QString::fromStdString(session.accessToken);
    s.uid = QString::fromStdString(session.uid);
    s.uuid = uuid;
    s.device.sn = QString::fromStdString(sim.serial());
}

inline QString screenshotPath(const QString &name)
{
    QDir().mkpath(QStringLiteral(NAV_SCREENSHOT_DIR));
    return QStringLiteral(NAV_SCREENSHOT_DIR "/") + name;
}

}  // namespace navkit
