#include "DarkScrollBar.h"

#include "ClientFileDialog.h"
#include "GlobalConfig.h"
#include "MyRelaySingleton.h"
#include "SDragableShadowWidget.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QEvent>
#include <QScrollBar>

namespace {

// Marks a bar that took the look here, so a change of scale resizes it.
const char kGivenProperty[] = "darkScrollBarGiven";

} // namespace

DarkScrollBar::DarkScrollBar(QObject *parent) : QObject(parent) {}

void DarkScrollBar::install()
{
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    if (!app || app->findChild<DarkScrollBar *>(QString(), Qt::FindDirectChildrenOnly))
        return;
    auto *filter = new DarkScrollBar(app);
    app->installEventFilter(filter);
    connect(MyRelaySingleton::instance(), &MyRelaySingleton::OnDpiChangeSignal, filter, &DarkScrollBar::rescale);
}

QString DarkScrollBar::styleSheet(double scale)
{
    auto px = [scale](int value) { return QString::number(qMax(1, int(value * scale))); };
    return QStringLiteral(
               "QScrollBar:vertical{ width:%1px; background:#1F1E21; margin:0px; }"
               "QScrollBar::handle:vertical{ margin-left:%2px; margin-right:%2px; border-radius:%3px;"
               " background:#4D4C4D; min-height:%4px; }"
               "QScrollBar::handle:vertical:hover{ background:#5B5B5B; }"
               "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical{ height:0px; }"
               "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical{ background:none; }"
               "QScrollBar:horizontal{ height:%1px; background:#1F1E21; margin:0px; }"
               "QScrollBar::handle:horizontal{ margin-top:%2px; margin-bottom:%2px; border-radius:%3px;"
               " background:#4D4C4D; min-width:%4px; }"
               "QScrollBar::handle:horizontal:hover{ background:#5B5B5B; }"
               "QScrollBar::add-line:horizontal, QScrollBar::sub-line:horizontal{ width:0px; }"
               "QScrollBar::add-page:horizontal, QScrollBar::sub-page:horizontal{ background:none; }")
        .arg(px(12), px(2), px(4), px(20));
}

bool DarkScrollBar::wanted(const QScrollBar *bar)
{
    const QWidget *window = bar->window();
    if (!qobject_cast<const SDragableShadowWidget *>(window) && !qobject_cast<const ClientFileDialog *>(window))
        return false;
    // A sheet on the way up that speaks of scroll bars gives them the look its window chose.
    for (const QWidget *w = bar; w; w = w->isWindow() ? nullptr : w->parentWidget())
        if (w->styleSheet().contains(QLatin1String("QScrollBar")))
            return false;
    return !qApp->styleSheet().contains(QLatin1String("QScrollBar"));
}

void DarkScrollBar::give(QScrollBar *bar, const QString &sheet)
{
    bar->setStyleSheet(sheet);
    // The view that holds the bar lays out its bars again for their new breadth; a bar already
    // laid out (one that showed before its view came into its window) kept the old one.
    for (QWidget *w = bar->parentWidget(); w; w = w->isWindow() ? nullptr : w->parentWidget())
        if (auto *area = qobject_cast<QAbstractScrollArea *>(w)) {
            QCoreApplication::postEvent(area, new QEvent(QEvent::LayoutRequest));
            break;
        }
}

void DarkScrollBar::rescale()
{
    const QString sheet = styleSheet(g_config.dpiScale);
    for (QWidget *top : QApplication::topLevelWidgets())
        for (QScrollBar *bar : top->findChildren<QScrollBar *>())
            if (bar->property(kGivenProperty).toBool())
                give(bar, sheet);
}

bool DarkScrollBar::eventFilter(QObject *watched, QEvent *event)
{
    // A bar is styled before it is first shown, though perhaps before its view sits in its
    // window: it is looked at again when it shows.
    if (event->type() == QEvent::Polish || event->type() == QEvent::Show) {
        auto *bar = qobject_cast<QScrollBar *>(watched);
        if (bar && !bar->property(kGivenProperty).toBool() && wanted(bar)) {
            bar->setProperty(kGivenProperty, true);
            give(bar, styleSheet(g_config.dpiScale));
        }
    }
    return QObject::eventFilter(watched, event);
}
