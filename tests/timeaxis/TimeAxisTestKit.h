#pragma once
// What the time-axis tests share: records made to measure, the page in a window of its own with a
// stand-in for the main window, and helpers that read what the page shows.

#include "../files/BrowserTestHost.h"

#include "FileRecords.h"
#include "GlobalConfig.h"
#include "StatusBar.h"
#include "TimeAxisListModel.h"
#include "TimeAxisListView.h"
#include "TimeAxisWidget.h"
#include "TimeLineWidget.h"

#include <QDate>
#include <QDateTime>
#include <QCoreApplication>
#include <QDir>
#include <QLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QTreeWidgetItem>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>

namespace axiskit {

// The headers or grids the page shows; it keeps a few more hidden to use again.
template <typename T>
QList<T *> shownWidgets(TimeAxisWidget *page)
{
    QList<T *> out;
    for (T *w : page->content()->findChildren<T *>())
        if (!w->isHidden())
            out << w;
    return out;
}

// Noon local time of a day given as "yyyyMMdd", in seconds since 1970.
inline double noonOf(const QString &day)
{
    return double(QDateTime(QDate::fromString(day, QStringLiteral("yyyyMMdd")), QTime(12, 0)).toSecsSinceEpoch());
}

inline QuorixPC::FileInfo record(const QString &name, double time, const QString &artist = QString(),
                                 const QString &album = QString())
{
    QuorixPC::FileInfo f;
    f.name = name;
    f.path = QStringLiteral("backup/c/上传/") + name;
    f.clientPath = f.path;
    f.size = 1000;
    f.displayTime = time;
    f.artist = artist;
    f.album_name = album;
    f.type = QStringLiteral("pic");
    return f;
}

// n pictures of one day.
inline QuorixPC::FileInfoList day(const QString &key, int n, const QString &prefix = QString())
{
    QuorixPC::FileInfoList out;
    for (int i = 0; i < n; ++i)
        out << record(QStringLiteral("%1%2_%3.jpg").arg(prefix, key).arg(i), key == QLatin1String("0000") ? 0 : noonOf(key) + i);
    return out;
}

// The page inside a window standing in for the main window's file area, with a real status bar.
struct PageWindow
{
    BrowserTestHost host;
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    StatusBar *bar = nullptr;
    QWidget *area = nullptr;
    TimeAxisWidget *page = nullptr;

    explicit PageWindow(int fileType = 2, QSize size = QSize(1000, 600))
    {
        host.fileType = fileType;
        host.window = window.get();
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        area = new QWidget(window.get());
        auto *areaLayout = new QVBoxLayout(area);
        areaLayout->setContentsMargins(0, 0, 0, 0);
        page = new TimeAxisWidget(&host, area);
        areaLayout->addWidget(page);
        bar = new StatusBar(window.get());
        bar->setFixedHeight(30);
        layout->addWidget(area);
        layout->addWidget(bar);
        host.statusBar = bar;
        host.fileArea = area;
        window->resize(size.width(), size.height() + 30);
        window->show();
    }

    // Starts a generation for the host's category without letting a reply of the box in: the
    // test feeds pages itself.
    void startOffline()
    {
        page->reload();
        page->setGenerationForTest(page->generation() + 1);
    }

    QStringList layoutOrder() const
    {
        QCoreApplication::processEvents();
        QStringList keys;
        QList<QWidget *> grids;
        for (QWidget *child : shownWidgets<TimeAxisListView>(page))
            grids << child;
        std::sort(grids.begin(), grids.end(), [](QWidget *a, QWidget *b) { return a->y() < b->y(); });
        for (QWidget *g : grids)
            keys << g->objectName();

        return keys;
    }

    QStringList timeLineTexts() const
    {
        QStringList out;
        TimeLineWidget *line = page->timeLine();
        for (int i = 0; i < line->topLevelItemCount(); ++i) {
            QTreeWidgetItem *top = line->topLevelItem(i);
            QStringList months;
            for (int k = 0; k < top->childCount(); ++k)
                months << top->child(k)->text(0);
            out << top->text(0) + (months.isEmpty() ? QString() : QStringLiteral("(") + months.join(',') + ')');
        }
        return out;
    }

    QScrollBar *scrollBar() const { return page->scrollArea()->verticalScrollBar(); }
};

inline QList<int> selectedRows(TimeAxisListView *grid)
{
    QList<int> rows;
    const QuorixPC::FileInfoList items = grid->listModel()->items();
    for (int i = 0; i < items.size(); ++i)
        if (items.at(i).selected)
            rows << i;
    return rows;
}

} // namespace axiskit
