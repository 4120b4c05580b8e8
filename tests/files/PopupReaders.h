#pragma once
// Reads what pops up next, the way a person looks at it before closing it: the texts of a modal
// message box, the entries of a context menu. Each waits at most five seconds.

#include <QAction>
#include <QApplication>
#include <QEventLoop>
#include <QLabel>
#include <QMenu>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace popups {

// Runs a local loop until `take` has found and closed what it waits for.
inline void pollUntil(const std::function<bool()> &take)
{
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (take())
            loop.quit();
    });
    poll.start();
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    loop.exec();
}

// Texts of the next modal message box, which is then closed.
inline QStringList closeNextMessage()
{
    QStringList texts;
    pollUntil([&] {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal)
            return false;
        for (QLabel *label : modal->findChildren<QLabel *>())
            if (!label->text().isEmpty())
                texts << label->text();
        modal->close();
        return true;
    });
    return texts;
}

// Entries of the next popup menu (a sub-menu by its title), which is then closed.
inline QStringList closeNextMenu()
{
    QStringList entries;
    pollUntil([&] {
        auto *popup = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!popup)
            return false;
        for (QAction *a : popup->actions())
            if (a->isVisible() && !a->isSeparator())
                entries << (a->menu() ? a->menu()->title() : a->text());
        popup->close();
        return true;
    });
    return entries;
}

} // namespace popups
