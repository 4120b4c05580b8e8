#pragma once

#include <QMap>
#include <QTreeWidget>

// The narrow year/month navigator at the right edge of the time-axis page. In date mode it lists
// the years of the groups shown, each with its months, and "未知" last for records without a
// date; in name mode (music) the group names. Every entry carries a group key of the page; a
// click asks the page to scroll to that group, and the page's scrolling makes the entry of the
// group at the top current.
class TimeLineWidget : public QTreeWidget
{
    Q_OBJECT

public:
    explicit TimeLineWidget(QWidget *parent);

    void setDateMode(bool dateMode) { m_dateMode = dateMode; }
    void addKey(const QString &key);
    void clearKeys();
    void selectFirstIfNone();
    void setCurrentKey(const QString &key);
    void clearFollowBlock() { m_followBlock = false; }
    bool followBlock() const { return m_followBlock; }
    void updateDpi(double scale);
    void scrollToSelected();

signals:
    void OnViewPositionChanged(QString key);

public slots:
    void ShowContextMenu(const QPoint &) {}

protected:
    void wheelEvent(QWheelEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private slots:
    void OnItemClickedSlot(QTreeWidgetItem *item, int column);

private:
    QTreeWidgetItem *newEntry(const QString &text, const QString &key) const;
    void addTopLevel(QTreeWidgetItem *item);

    QMap<int, QTreeWidgetItem *> m_years;
    bool m_hasUnknownEntry = false;
    bool m_followBlock = false;
    bool m_dateMode = true;
};
