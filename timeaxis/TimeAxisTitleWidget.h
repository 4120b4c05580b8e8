#pragma once

#include <QWidget>

class QLabel;

// The header line of one group on the time-axis page: its title, a small down arrow and a thin
// rule to the right edge. A plain press clears the page's selection; presses, moves and releases
// are handed on to the page's content so that a rubber band can start on a header.
class TimeAxisTitleWidget : public QWidget
{
    Q_OBJECT

public:
    TimeAxisTitleWidget(QString text, QWidget *parent);

    void updateDpi(double scale);
    // Gives the header another title (a header is used again for another group).
    void setTitle(const QString &text);
    QLabel *titleLabel() const { return m_title; }
    QLabel *arrowLabel() const { return m_arrow; }
    QWidget *rule() const { return m_rule; }
    // The arrow picture for a scale: the double-size one above 1.5.
    static QString arrowPicture(double scale);

signals:
    void OnClickedSignal(QString key, bool);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    void handOn(QMouseEvent *event);
    void setArrow(double scale);

    QLabel *m_arrow;
    QLabel *m_title;
    QWidget *m_rule;
};
