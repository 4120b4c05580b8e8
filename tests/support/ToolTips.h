#pragma once

// Tool tips as a person sees them: shown the way Qt shows a widget's own, found on screen, and
// their pixels measured.

#include "Contrast.h"

#include <QApplication>
#include <QLabel>
#include <QPixmap>
#include <QToolTip>
#include <QWidget>
#include <QtTest>

namespace tooltips {

// The tip on screen, or null.
inline QLabel *shown()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->windowType() == Qt::ToolTip && w->isVisible())
            if (auto *tip = qobject_cast<QLabel *>(w))
                return tip;
    return nullptr;
}

// Shows text as widget's tool tip (null: a tip of no widget, as item delegates show theirs) at the
// widget's centre, and returns the tip once it shows that text.
inline QLabel *show(QWidget *widget, const QString &text)
{
    const QPoint at = widget ? widget->mapToGlobal(widget->rect().center()) : QPoint(200, 200);
    QToolTip::showText(at, text, widget);
    QLabel *tip = nullptr;
    const bool there = QTest::qWaitFor([&] {
        tip = shown();
        return tip && tip->text() == text;
    }, 3000);
    return there ? tip : nullptr;
}

// The tip's text against its ground, inside its outline.
inline contrast::InkOnGround measure(QLabel *tip, QImage *picture = nullptr)
{
    const QImage image = tip->grab().toImage();
    if (picture)
        *picture = image;
    const int inset = int(3 * image.devicePixelRatio());
    return contrast::measure(image, image.rect().adjusted(inset, inset, -inset, -inset));
}

} // namespace tooltips
