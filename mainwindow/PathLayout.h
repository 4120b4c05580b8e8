#pragma once

#include <QLayout>
#include <QList>

// Lines the crumbs up from left to right at their own sizes, 10 px apart, never wrapping or
// shrinking them: the scroll area around it shows the part that fits. Hidden crumbs take no room.
class PathLayout : public QLayout
{
    Q_OBJECT
public:
    explicit PathLayout(QWidget *parent = nullptr, int margin = -1);
    ~PathLayout() override;

    void addItem(QLayoutItem *item) override;
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;
    int count() const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect &rect) override;
    bool hasHeightForWidth() const override { return false; }

private:
    QList<QLayoutItem *> m_items;
};
