/*
 * Animates two crossed ellipses: each timer tick advances a counter and schedules a repaint, and
 * the paint derives both radii from that counter alone.
 */
#include "SLoadingWidget.h"

#include <QPainter>

SLoadingWidget::SLoadingWidget(QWidget* parent)
    : QWidget(parent)
    , m_timer(new QTimer(this))
{
    setFixedSize(kSide, kSide);
    connect(m_timer, &QTimer::timeout, this, &SLoadingWidget::myupdate);
}

void SLoadingWidget::start(int intervalMs)
{
    m_counter = 0;
    m_timer->stop();
    m_timer->start(intervalMs);
}

void SLoadingWidget::stop()
{
    m_timer->stop();
}

void SLoadingWidget::myupdate()
{
    ++m_counter;
    update();
}

QSize SLoadingWidget::radiiAt(int counter)
{
    // The second modulo brings a negative counter into 0..kFrames-1 as well.
    const int a = ((counter % kFrames) + kFrames) % kFrames;
    // One radius rises from 0 to 12 over eight steps, then falls, and the other is its complement:
    // a = 4 gives (6, 6), a = 10 gives (9, 3).
    const int d = a < 8 ? static_cast<int>(a * 12.0 / 8) : static_cast<int>(12 - (a - 8) * 12.0 / 8);
    return QSize(d, 12 - d);
}

void SLoadingWidget::paintEvent(QPaintEvent*)
{
    const QSize radii = radiiAt(m_counter);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    QColor colour(77, 214, 251);
    colour.setAlpha(150);
    painter.setBrush(colour);
    const QPointF centre(12, 12);
    painter.drawEllipse(centre, radii.width(), radii.height());
    painter.drawEllipse(centre, radii.height(), radii.width());
}
