/*
 * Shows a short message in a frameless translucent window that fades in, stays a while, fades out
 * and deletes itself. showToast() does the whole run: it picks the area, sizes the toast to its
 * text, centres it and starts the animation. The size must be settled before the centring, which
 * uses it.
 */
#include "MyToastWidget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPropertyAnimation>
#include <QTimer>

#include "CommonUtils.h"
#include "DpiPicture.h"
#include "GlobalConfig.h"
#include "PlainText.h"
#include "ToastHost.h"

MyToastWidget* MyToastWidget::showToast(const QString& text, QWidget* where)
{
    QWidget* area = where;
    if (const auto* host = dynamic_cast<const ToastHost*>(where)) {
        // A host without an area of its own falls back to the host widget itself.
        if (QWidget* hostArea = host->toastArea())
            area = hostArea;
    }
    auto* toast = new MyToastWidget(area);
    // Changing window flags hides a widget, so this comes before the show() in
    // startShowAnimation().
    toast->setWindowFlags(toast->windowFlags() | Qt::ToolTip);
    toast->setText(text);
    // The text's own size within the toast's limits; adjustSize() would also cap a window at two
    // thirds of the screen, cutting long texts on small screens before the 960-pixel limit.
    toast->resize(toast->sizeHint().expandedTo(toast->minimumSize()).boundedTo(toast->maximumSize()));
    if (area) {
        // The toast is a window and moves in screen coordinates. In an 800 x 600 area a 200 x 52
        // toast lands at (300, 274) from the area's corner.
        const QPoint centred((area->width() - toast->width()) / 2, (area->height() - toast->height()) / 2);
        toast->move(area->mapToGlobal(centred));
    }
    toast->startShowAnimation(kHoldMs);
    return toast;
}

MyToastWidget::MyToastWidget(QWidget* parent)
    : QWidget(parent)
{
    const double s = g_config.dpiScale;
    m_label = new QLabel(this);
    m_label->setStyleSheet(QStringLiteral(
        "QLabel{background-color:rgba(0, 0, 0, 0.80);border-radius:20px;color:#FFFFFF;"
        "padding-left:25px;padding-right:25px; }"));
    m_label->setFont(GetDpiFont(s, 57, QStringLiteral("微软雅黑")));

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_label);

    // The height is fixed and follows the scale (78 at 1.5), while the width limits stay in plain
    // pixels.
    setMinimumHeight(DpiScaled(52, s));
    setMaximumHeight(DpiScaled(52, s));
    setMinimumWidth(150);
    setMaximumWidth(960);

    setWindowFlags(windowFlags() | Qt::FramelessWindowHint | Qt::Tool);
    setAttribute(Qt::WA_TranslucentBackground);
}

void MyToastWidget::setText(const QString& text)
{
    // One line: a name in the text shows its breaks as marks.
    PlainText::setText(m_label, PlainText::shown(text));
}

// Gives the text as displayed, with marks where the original had line breaks.
QString MyToastWidget::text() const
{
    return m_label->text();
}

void MyToastWidget::setFadeLevel(qreal level)
{
    m_fadeLevel = level;
    setWindowOpacity(level);
}

// holdMs counts from the start of the fade-in, so the toast lives for about holdMs + kFadeMs.
void MyToastWidget::startShowAnimation(int holdMs)
{
    auto* opening = new QPropertyAnimation(this, "MyToastAnimation", this);
    opening->setDuration(kFadeMs);
    opening->setStartValue(0.0);
    opening->setEndValue(1.0);
    opening->start(QAbstractAnimation::DeleteWhenStopped);
    show();

    // With the toast as context, the timer does nothing if the toast is destroyed first, for
    // example along with its parent.
    QTimer::singleShot(holdMs, Qt::PreciseTimer, this, [this] {
        auto* closing = new QPropertyAnimation(this, "MyToastAnimation", this);
        closing->setDuration(kFadeMs);
        closing->setStartValue(1.0);
        closing->setEndValue(0.0);
        connect(closing, &QAbstractAnimation::finished, this, [this] {
            close();
            // The toast frees itself here, so a pointer from showToast() must not be kept beyond
            // the fade-out.
            deleteLater();
        });
        closing->start(QAbstractAnimation::DeleteWhenStopped);
    });
}

void MyToastWidget::paintEvent(QPaintEvent*)
{
    // Only the label is visible; the toast's own rectangle stays transparent around its corners.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.fillRect(rect(), QColor(255, 255, 255, 0));
}
