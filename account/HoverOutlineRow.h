#pragma once

#include <QWidget>

// A row of the user-management lists: while the pointer is over it, a blue outline shows which
// row a click will act on.
class HoverOutlineRow : public QWidget
{
    Q_OBJECT
public:
    explicit HoverOutlineRow(QWidget *parent);

    bool isHovered() const { return m_hovered; }

protected:
    void enterEvent(QEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_hovered = false;
};
