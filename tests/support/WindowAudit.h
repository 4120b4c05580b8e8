#pragma once
// What a person would notice in a window at a glance, checked by machine on a real X server:
// a label's or button's text wider than the room it is drawn in (cut off or squeezed), and a
// window that should be in front but is not the top-most one. Screenshots are kept beside.
//
// Under a private X server without a window manager the stacking order is exactly what the
// client asks for, so a pop-up that forgets to raise itself is caught.

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTextDocument>
#include <QTreeView>
#include <QWidget>
#include <QWindow>
#include <QtMath>

#include <xcb/xcb.h>

#include <memory>

namespace windowaudit {

inline QString describe(const QWidget *w)
{
    QString name = QString::fromLatin1(w->metaObject()->className());
    if (!w->objectName().isEmpty())
        name += QLatin1Char('#') + w->objectName();
    return name;
}

// The width a label's text needs in its font, or -1 for labels that show no text of their own.
inline int labelTextWidth(const QLabel *label)
{
    if (label->text().isEmpty() || label->wordWrap() || !label->pixmap(Qt::ReturnByValue).isNull())
        return -1;
    const bool rich = label->textFormat() == Qt::RichText
                      || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
    if (rich) {
        QTextDocument document;
        document.setDocumentMargin(0);
        document.setDefaultFont(label->font());
        document.setHtml(label->text());
        return qCeil(document.idealWidth());
    }
    int widest = 0;
    const QFontMetrics metrics(label->font());
    QString text = label->text();
    // A label with a buddy draws its mnemonic's "&" as an underline under the next letter.
    if (label->buddy())
        text.remove(QRegExp(QStringLiteral("&(?!&)")));
    for (const QString &line : text.split(QLatin1Char('\n')))
        widest = qMax(widest, metrics.horizontalAdvance(line));
    return widest;
}

inline int labelRoom(const QLabel *label)
{
    int indent = label->indent();
    if (indent < 0)
        indent = label->frameWidth() > 0 ? label->fontMetrics().horizontalAdvance(QLatin1Char('x')) / 2 : 0;
    return label->contentsRect().width() - 2 * label->margin() - indent;
}

inline QString buttonText(const QAbstractButton *button)
{
    QString text = button->text();
    text.remove(QRegExp(QStringLiteral("&(?!&)")));
    return text;
}

// The room the style gives a button's text (after padding, borders and the check indicator).
inline int buttonRoom(const QAbstractButton *button, int *iconWidth)
{
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    option.icon = button->icon();
    option.iconSize = button->iconSize();
    *iconWidth = option.icon.isNull() ? 0 : option.iconSize.width() + 4;
    QStyle::SubElement element = QStyle::SE_PushButtonContents;
    if (qobject_cast<const QCheckBox *>(button))
        element = QStyle::SE_CheckBoxContents;
    else if (qobject_cast<const QRadioButton *>(button))
        element = QStyle::SE_RadioButtonContents;
    else if (const auto *push = qobject_cast<const QPushButton *>(button); push && push->isFlat())
        option.features |= QStyleOptionButton::Flat;
    return button->style()->subElementRect(element, &option, button).width();
}

// Every visible label and button of root (root included) whose text does not fit its room.
inline QStringList clippedTexts(QWidget *root)
{
    QStringList found;
    QList<QWidget *> widgets = root->findChildren<QWidget *>();
    widgets.prepend(root);
    for (QWidget *w : widgets) {
        if (!w->isVisible() || w->width() <= 0)
            continue;
        int need = -1;
        int room = 0;
        QString text;
        if (auto *label = qobject_cast<QLabel *>(w)) {
            need = labelTextWidth(label);
            room = labelRoom(label);
            text = label->text();
        } else if (auto *button = qobject_cast<QAbstractButton *>(w);
                   button && (qobject_cast<QPushButton *>(w) || qobject_cast<QCheckBox *>(w)
                              || qobject_cast<QRadioButton *>(w))) {
            text = buttonText(button);
            if (text.isEmpty())
                continue;
            int icon = 0;
            room = buttonRoom(button, &icon);
            need = button->fontMetrics().horizontalAdvance(text) + icon;
        }
        // One pixel of rounding is not a cut.
        if (need > room + 1)
            found << QStringLiteral("%1 \"%2\" needs %3 px, has %4").arg(describe(w), text).arg(need).arg(room);
    }
    return found;
}

// Every date in a visible list cell of root that the cell's width cuts (elides): the text in the
// cell's font and the margin an item delegate keeps on both sides of it must fit the column.
inline QStringList elidedDates(QWidget *root)
{
    static const QRegularExpression date(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}"));
    QStringList found;
    QList<QTreeView *> views = root->findChildren<QTreeView *>();
    if (auto *self = qobject_cast<QTreeView *>(root))
        views.prepend(self);
    for (QTreeView *view : views) {
        if (!view->isVisible() || !view->model())
            continue;
        QAbstractItemModel *model = view->model();
        const int margin =
            2 * (view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1);
        const int rows = qMin(model->rowCount(view->rootIndex()), 50);
        for (int row = 0; row < rows; ++row)
            for (int column = 0; column < model->columnCount(view->rootIndex()); ++column) {
                if (view->isColumnHidden(column))
                    continue;
                const QModelIndex index = model->index(row, column, view->rootIndex());
                const QString text = index.data().toString();
                if (!date.match(text).hasMatch())
                    continue;
                const QVariant font = index.data(Qt::FontRole);
                const QFontMetrics metrics(font.isValid() ? font.value<QFont>() : view->font());
                const int need = metrics.horizontalAdvance(text) + margin;
                if (need > view->columnWidth(column))
                    found << QStringLiteral("%1 column %2 \"%3\" needs %4 px, has %5")
                                 .arg(describe(view))
                                 .arg(column)
                                 .arg(text)
                                 .arg(need)
                                 .arg(view->columnWidth(column));
            }
    }
    return found;
}

// A window that reaches past the available area of its screen: its part beyond is out of reach.
// Scroll bars drawn in a light look (a groove brighter than mid-grey) inside a dark window.
inline QStringList lightScrollBars(QWidget *root)
{
    QStringList found;
    for (QScrollBar *bar : root->findChildren<QScrollBar *>()) {
        if (!bar->isVisible() || bar->width() < 2 || bar->height() < 2)
            continue;
        const QImage picture = bar->grab().toImage().convertToFormat(QImage::Format_RGB32);
        QHash<QRgb, int> counts;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                ++counts[picture.pixel(x, y)];
        QRgb groove = 0;
        int most = 0;
        for (auto it = counts.cbegin(); it != counts.cend(); ++it)
            if (it.value() > most) {
                most = it.value();
                groove = it.key();
            }
        if (qGray(groove) > 128)
            found << describe(bar->parentWidget() ? bar->parentWidget() : bar)
                         + QStringLiteral(": light scroll bar (%1)").arg(QColor(groove).name());
    }
    return found;
}

inline QString outsideScreen(const QWidget *window)
{
    const QScreen *screen = window->screen();
    if (!screen || !window->isWindow())
        return QString();
    const QRect area = screen->availableGeometry();
    const QRect frame = window->frameGeometry();
    if (area.contains(frame))
        return QString();
    return QStringLiteral("%1 at %2,%3 %4x%5 reaches past the screen's %6x%7")
        .arg(describe(window))
        .arg(frame.x())
        .arg(frame.y())
        .arg(frame.width())
        .arg(frame.height())
        .arg(area.width())
        .arg(area.height());
}

// The top-most of the client's visible windows on the X server, by the server's stacking order.
inline WId topMostWindow()
{
    QSet<WId> ours;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowHandle())
            ours.insert(w->winId());
    std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t *)> connection(xcb_connect(nullptr, nullptr),
                                                                              xcb_disconnect);
    if (!connection || xcb_connection_has_error(connection.get()))
        return 0;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection.get())).data->root;
    std::unique_ptr<xcb_query_tree_reply_t, void (*)(void *)> tree(
        xcb_query_tree_reply(connection.get(), xcb_query_tree(connection.get(), root), nullptr), free);
    if (!tree)
        return 0;
    const xcb_window_t *children = xcb_query_tree_children(tree.get());
    // Children come bottom to top.
    for (int i = xcb_query_tree_children_length(tree.get()) - 1; i >= 0; --i)
        if (ours.contains(WId(children[i])))
            return WId(children[i]);
    return 0;
}

inline bool isTopMost(QWidget *w)
{
    QCoreApplication::processEvents();
    return w->isVisible() && topMostWindow() == w->winId();
}

} // namespace windowaudit
