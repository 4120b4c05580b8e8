/*
 * Draws a header strip, a title and an arrow with a rule filling the rest, and passes mouse input
 * on to its parent. A plain press also emits OnClickedSignal with objectName(), so a receiver can
 * tell strips apart only if each was given a name. The title label has a fixed width taken from
 * its text, so a change of text or font must measure it again.
 */
#include "TimeAxisTitleWidget.h"

#include "CommonUtils.h"
#include "GlobalConfig.h"
#include "PlainText.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>

TimeAxisTitleWidget::TimeAxisTitleWidget(QString text, QWidget *parent) : QWidget(parent)
{
    setStyleSheet(QStringLiteral("background-color:transparent;color:#DFDCE1"));
    const QFont font = GetDpiFont(g_config.dpiScale, 57, QStringLiteral("微软雅黑"));
    m_title = PlainText::newLabel(text, this);
    m_title->setFont(font);
    m_title->setFixedWidth(QFontMetrics(font).horizontalAdvance(text));
    m_arrow = new QLabel(this);
    setArrow(g_config.dpiScale);
    m_rule = new QWidget(this);
    m_rule->setFixedHeight(1);
    m_rule->setStyleSheet(QStringLiteral("background-color: #1F1E21;"));

    auto *layout = new QHBoxLayout(this);
    layout->setSpacing(5);
    layout->setContentsMargins(20, 0, 20, 0);
    layout->addWidget(m_title);
    layout->addWidget(m_arrow);
    layout->addSpacing(5);
    layout->addWidget(m_rule, 1);
}

void TimeAxisTitleWidget::setTitle(const QString &text)
{
    PlainText::setText(m_title, text);
    m_title->setFixedWidth(QFontMetrics(m_title->font()).horizontalAdvance(text));
}

QString TimeAxisTitleWidget::arrowPicture(double scale)
{
    return scale > 1.5 ? QStringLiteral(":/path/Path/down_2x.png") : QStringLiteral(":/path/Path/down.png");
}

void TimeAxisTitleWidget::setArrow(double scale)
{
    const QPixmap arrow(arrowPicture(scale));
    m_arrow->setPixmap(arrow);
    m_arrow->setFixedSize(arrow.size());
}

void TimeAxisTitleWidget::updateDpi(double scale)
{
    const int old = m_title->width();
    const QFont font = GetDpiFont(g_config.dpiScale, 57, QStringLiteral("微软雅黑"));
    m_title->setFont(font);
    const int now = QFontMetrics(font).horizontalAdvance(m_title->text());
    m_title->setFixedWidth(now);
    setArrow(scale);
    // The rule takes over at once what the title gave up, 20 pixels when it shrinks from 100 to
    // 80; a wider title is left to the layout.
    if (now < old)
        m_rule->resize(m_rule->width() + old - now, m_rule->height());
}

void TimeAxisTitleWidget::handOn(QMouseEvent *event)
{
    QWidget *parent = parentWidget();
    if (!parent)
        return;
    // Qt keeps sending moves and the release to the widget that was pressed, so y may lie outside
    // the strip: with the strip at y 300 and the cursor 50 above it, -50 becomes 250.
    QMouseEvent copy(event->type(), QPointF(event->localPos().x(), event->localPos().y() + y()),
                     event->windowPos(), event->screenPos(), event->button(), event->buttons(),
                     event->modifiers());
    QCoreApplication::sendEvent(parent, &copy);
}

void TimeAxisTitleWidget::mousePressEvent(QMouseEvent *event)
{
    if (!(event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier)))
        emit OnClickedSignal(objectName(), false);
    // The base handler is not called: it would ignore the event, and Qt would then deliver the
    // press to the parent a second time.
    handOn(event);
}

void TimeAxisTitleWidget::mouseReleaseEvent(QMouseEvent *event)
{
    handOn(event);
}

void TimeAxisTitleWidget::mouseMoveEvent(QMouseEvent *event)
{
    handOn(event);
}
