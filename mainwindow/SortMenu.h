#pragma once

#include <QMenu>

class QAction;
class QActionGroup;

// The sort button's pop-up: the sort key and the direction, each a group of exclusive entries.
// Every entry emits its own signal when triggered, even when it was already checked.
class SortMenu : public QMenu
{
    Q_OBJECT
public:
    explicit SortMenu(QWidget *parent = nullptr);

    // Ticks the entries of a stored sort type (0 name, 1 time, 2 size, else duration) and
    // direction (0 ascending, 1 descending, else unchanged) without emitting anything.
    void setSortState(int sortType, int sortDirection);
    void setTimeText(const QString &text);
    void setDurationVisible(bool visible);
    void applyDpiScale(double scale);

    QAction *byNameAction() const { return m_byNameAction; }
    QAction *byTimeAction() const { return m_byTimeAction; }
    QAction *bySizeAction() const { return m_bySizeAction; }
    QAction *byDurationAction() const { return m_byDurationAction; }
    QAction *ascendingAction() const { return m_ascendingAction; }
    QAction *descendingAction() const { return m_descendingAction; }

signals:
    void sortbyname();
    void sortbytime();
    void sortbysize();
    void sortup();
    void sortdown();
    void sortByDurationSignal();

private:
    void setupUi();
    void applyStyleSheet(const QString &path);

    QActionGroup *m_keyGroup = nullptr;
    QActionGroup *m_orderGroup = nullptr;
    QAction *m_byNameAction = nullptr;
    QAction *m_byTimeAction = nullptr;
    QAction *m_bySizeAction = nullptr;
    QAction *m_ascendingAction = nullptr;
    QAction *m_descendingAction = nullptr;
    QAction *m_byDurationAction = nullptr;
};
