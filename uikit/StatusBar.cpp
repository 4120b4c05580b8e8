/*
 * Shows one line of status text beside a spinner on a dark strip. Each new text replaces the old
 * one and resets a shared single-shot timer, which empties the label when it fires; the spinner
 * runs independently of the text.
 */
#include "StatusBar.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTimer>

#include "CommonUtils.h"
#include "DpiPicture.h"
#include "PlainText.h"
#include "SLoadingWidget.h"

namespace {
constexpr int kSpinnerIntervalMs = 100;
}

StatusBar::StatusBar(QWidget* parent)
    : QWidget(parent)
{
    setFixedHeight(30);
    setFocusPolicy(Qt::ClickFocus);
    QPalette textPalette = palette();
    textPalette.setColor(QPalette::WindowText, QColor("#DFDCE1"));
    setPalette(textPalette);

    m_label = new QLabel(this);
    m_label->setFixedHeight(25);
    m_label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_label->setPalette(textPalette);

    m_spinner = new SLoadingWidget(this);
    m_spinner->hide();

    auto* layout = new QHBoxLayout(this);
    layout->setSpacing(2);
    layout->setContentsMargins(3, 1, 3, 1);
    layout->addSpacing(18);
    layout->addWidget(m_spinner, 0, Qt::AlignVCenter);
    layout->addWidget(m_label, 0, Qt::AlignVCenter);
    layout->addStretch();
    layout->addSpacing(20);

    m_timer = new QTimer(this);
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &StatusBar::timeOut);
}

void StatusBar::showStatusText(const QString& text, int timeoutMs)
{
    const QFontMetrics metrics(m_label->font());
    // Cut in the middle to the strip's width less the reserve, so a strip 800 wide leaves 650
    // pixels. This happens once per call, not on a later resize.
    PlainText::setText(m_label, metrics.elidedText(PlainText::shown(text), Qt::ElideMiddle, width() - kElideReserve));
    // A newer text always stops or restarts the timer, so an older time-out never clears it.
    m_timer->stop();
    // Zero or less means the text stays until it is replaced or cleared.
    if (timeoutMs > 0)
        m_timer->start(timeoutMs);
}

void StatusBar::setStatusText(const QString& text)
{
    showStatusText(text, 0);
}

void StatusBar::clearStatusText()
{
    m_label->setText(QString());
}

QString StatusBar::statusText() const
{
    // Returns the text as the label holds it, shortened if it was cut.
    return m_label->text();
}

bool StatusBar::isTimeoutPending() const
{
    return m_timer->isActive();
}

void StatusBar::loadingBegin()
{
    m_spinner->show();
    m_spinner->start(kSpinnerIntervalMs);
}

// Begin and end are not counted: one end stops the spinner however many begins came before.
void StatusBar::loadingEnd()
{
    m_spinner->hide();
    m_spinner->stop();
}

void StatusBar::timeOut()
{
    m_label->setText(QString());
}

// Works from the base sizes each time, so repeated calls do not add up.
void StatusBar::applyDpiScale(double scale)
{
    setFixedHeight(DpiScaled(30, scale));
    m_label->setFixedHeight(DpiScaled(25, scale));
    m_label->setFont(GetDpiFont(scale, 57, QStringLiteral("微软雅黑")));
}

void StatusBar::enterEvent(QEvent* event)
{
    // Without a cursor of its own the strip would show its parent's.
    setCursor(Qt::ArrowCursor);
    event->ignore();
}

void StatusBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(Qt::NoPen);
    painter.fillRect(rect(), QColor("#272629"));
}
