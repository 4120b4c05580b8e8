#include "ToolTipStyle.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QPalette>
#include <QToolTip>

ToolTipStyle::ToolTipStyle(QObject *parent) : QObject(parent) {}

void ToolTipStyle::install()
{
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    if (!app || app->findChild<ToolTipStyle *>(QString(), Qt::FindDirectChildrenOnly))
        return;
    QPalette palette = QToolTip::palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::ToolTipBase, ground());
        palette.setColor(group, QPalette::ToolTipText, text());
    }
    QToolTip::setPalette(palette);
    app->installEventFilter(new ToolTipStyle(app));
}

QString ToolTipStyle::styleSheet()
{
    // No selector: the rules are the tip's own and reach nothing else.
    return QStringLiteral("color:%1;background-color:%2;border:1px solid %3;")
        .arg(text().name(), ground().name(), outline().name());
}

bool ToolTipStyle::eventFilter(QObject *watched, QEvent *event)
{
    // Qt gives a tip the sheets of the widget it is about to show it for by setting the tip's own
    // sheet (which restyles it: StyleChange), and styles a new tip once when it is made (Polish);
    // the tip is sized after either, so it is sized in this look.
    const QEvent::Type type = event->type();
    if ((type == QEvent::StyleChange || type == QEvent::Polish) && watched->isWidgetType()) {
        auto *widget = static_cast<QWidget *>(watched);
        if (widget->windowType() == Qt::ToolTip && qobject_cast<QLabel *>(widget)) {
            const QString sheet = styleSheet();
            if (widget->styleSheet() != sheet)
                widget->setStyleSheet(sheet);
        }
    }
    return QObject::eventFilter(watched, event);
}
