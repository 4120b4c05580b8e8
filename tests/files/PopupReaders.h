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

// A menu's visible entries, a sub-menu by its title.
inline QStringList entriesOf(const QMenu *menu)
{
    QStringList entries;
    for (QAction *a : menu->actions())
        if (a->isVisible() && !a->isSeparator())
            entries << (a->menu() ? a->menu()->title() : a->text());
    return entries;
}

// Entries of the next popup menu, which is then closed.
inline QStringList closeNextMenu()
{
    QStringList entries;
    pollUntil([&] {
        auto *popup = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!popup)
            return false;
        entries = entriesOf(popup);
        popup->close();
        return true;
    });
    return entries;
}

// Closes the menu that an action taken while it lives opens, and keeps its entries. It watches
// only for the scope it is made in: a click that opens no menu leaves nothing armed that would
// close the next click's menu before it could be read.
class MenuCloser
{
public:
    MenuCloser()
    {
        m_poll.setInterval(20);
        QObject::connect(&m_poll, &QTimer::timeout, [this] {
            auto *popup = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            if (!popup)
                return;
            m_entries = entriesOf(popup);
            popup->close();
            m_poll.stop();
        });
        m_poll.start();
    }
    MenuCloser(const MenuCloser &) = delete;
    MenuCloser &operator=(const MenuCloser &) = delete;

    QStringList entries() const { return m_entries; }

private:
    QTimer m_poll;
    QStringList m_entries;
};

} // namespace popups
