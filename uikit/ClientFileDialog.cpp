/*
 * Builds Qt's own file dialog as a parentless window, then reaches into its child widgets by type
 * and object name to give them the client's look. The constructor sizes and styles it once and
 * puts an event filter on the completion list; each show then refits the detail columns and places
 * the dialog over its owner. Where a named child isn't found, its adjustment is skipped.
 */
#include "ClientFileDialog.h"

#include "CommonUtils.h"
#include "FileDialogColumns.h"
#include "GlobalConfig.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QHeaderView>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScreen>
#include <QShowEvent>
#include <QSplitter>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QWindow>

namespace {

const char kFamily[] = "微软雅黑";

} // namespace

ClientFileDialog::ClientFileDialog(QWidget *owner, const QString &caption)
    : QFileDialog(nullptr, caption), m_owner(owner)
{
    setObjectName(QStringLiteral("clientFileDialog"));
    // Must come before applyScale() and watchCompletion(): the buttons, splitter and name field
    // they look up are Qt's own widgets, which a native dialog wouldn't have.
    setOption(QFileDialog::DontUseNativeDialog, true);
    setWindowModality(Qt::ApplicationModal);
    setProxyModel(new FileDialogColumns(this));
    applyScale(g_config.dpiScale);
    watchCompletion();
}

void ClientFileDialog::watchCompletion()
{
    auto *name = findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    QCompleter *completer = name ? name->completer() : nullptr;
    if (!completer)
        return;
    m_completions = completer->popup();
    // Filters run last installed first: this one sees a press before the completer does.
    m_completions->installEventFilter(this);
}

bool ClientFileDialog::eventFilter(QObject *watched, QEvent *event)
{
    // While the completions are open they take every press; one outside them only closes them,
    // and the click the user meant for a button or the list (the accept button, say) would be
    // lost. The list is closed and the click goes on to what is under the pointer.
    if (watched == m_completions && event->type() == QEvent::MouseButtonPress) {
        auto *press = static_cast<QMouseEvent *>(event);
        const QPoint global = press->globalPos();
        if (!m_completions->rect().contains(m_completions->mapFromGlobal(global))) {
            // Hidden first, so that widgetAt() finds what lies beneath rather than the list
            // itself.
            m_completions->hide();
            QWidget *target = QApplication::widgetAt(global);
            // A press over another window only closes the list.
            if (target && target->window() == this) {
                const QPoint local = target->mapFromGlobal(global);
                const Qt::MouseButton button = press->button();
                // The click is replayed from the event loop, once this filter has returned. With
                // the target as the timer's context, nothing runs if that widget is destroyed
                // first.
                QTimer::singleShot(0, target, [target, local, global, button] {
                    QMouseEvent down(QEvent::MouseButtonPress, local, global, button, button, Qt::NoModifier);
                    QCoreApplication::sendEvent(target, &down);
                    QMouseEvent up(QEvent::MouseButtonRelease, local, global, button, Qt::NoButton, Qt::NoModifier);
                    QCoreApplication::sendEvent(target, &up);
                });
            }
            // Swallowed, so the original press isn't handled a second time.
            return true;
        }
    }
    return QFileDialog::eventFilter(watched, event);
}

QString ClientFileDialog::styleSheetFor(double scale)
{
    // Scaled lengths are cut to whole pixels but never below 1: px(6) is 9 at scale 1.5, and px(2)
    // at 0.4 would be 0 and becomes 1.
    auto px = [scale](int value) { return QString::number(qMax(1, int(value * scale))); };
    return QStringLiteral(
               "QFileDialog,QMessageBox{background-color:#333134;}"
               "QLabel{color:#DFDCE1;background:transparent;}"
               "QLineEdit,QComboBox{color:#FBF9FD;background:#242326;border:1px solid #4A4950;"
               "padding:%1px %2px;min-height:%3px;}"
               "QComboBox QAbstractItemView{color:#FBF9FD;background:#242326;"
               "selection-background-color:#4A81FD;selection-color:#FFFFFF;}"
               "QListView,QTreeView{color:#DFDCE1;background:#272629;border:1px solid #1F1E21;"
               "selection-background-color:#4A81FD;selection-color:#FFFFFF;}"
               "QHeaderView{background:#272629;}"
               "QHeaderView::section{color:#DFDCE1;background:#272629;border:none;"
               "border-right:1px solid #1F1E21;border-bottom:1px solid #1F1E21;padding:%1px %2px;}"
               "QPushButton{color:#DFDCE1;background:#4A81FD;border:none;padding:%1px %4px;"
               "min-width:%5px;min-height:%3px;}"
               "QPushButton:hover{background:#496DE8;}"
               "QPushButton:pressed{background:#478FFF;}"
               "QPushButton:disabled{color:#8E8C92;background:#3A393E;}"
               "QToolButton{background:#DFDCE1;border:none;border-radius:%6px;padding:%6px;}"
               "QToolButton:hover{background:#FBF9FD;}"
               "QToolButton:disabled{background:#8E8C92;}"
               "QSplitter::handle{background:#1F1E21;}")
        .arg(px(2), px(6), px(20), px(16), px(72), px(2));
}

void ClientFileDialog::applyScale(double scale)
{
    const QFont font = GetDpiFont(scale, 50, QString::fromUtf8(kFamily));
    setFont(font);
    // The button box's buttons keep a font of their own unless given this one.
    for (QAbstractButton *button : findChildren<QAbstractButton *>())
        button->setFont(font);
    for (QToolButton *tool : findChildren<QToolButton *>())
        tool->setIconSize(QSize(int(16 * scale), int(16 * scale)));
    setStyleSheet(styleSheetFor(scale));
    // Room for the detail view's four columns at their natural widths, and for the places.
    resize(int(760 * scale), int(460 * scale));
    // 130 and 630 add up to the 760 of the dialog's width, so both parts scale with it.
    if (auto *splitter = findChild<QSplitter *>(QStringLiteral("splitter")))
        splitter->setSizes({int(130 * scale), int(630 * scale)});
}

void ClientFileDialog::fitDetailColumns()
{
    auto *details = findChild<QTreeView *>(QStringLiteral("treeView"));
    if (!details)
        return;
    QHeaderView *header = details->header();
    // Column 0 takes the width left over by the others, which fit their contents. The header's
    // stretching of its last section is turned off because it would claim that spare width too.
    header->setStretchLastSection(false);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int column = 1; column < header->count(); ++column)
        header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
}

void ClientFileDialog::showEvent(QShowEvent *event)
{
    fitDetailColumns();
    // The owner is a QPointer, so a window destroyed meanwhile reads as null and the dialog is
    // shown without being placed here.
    QWidget *over = m_owner ? m_owner->window() : nullptr;
    if (over && over->isVisible()) {
        // The dialog has no parent, so this link is what tells the window system to keep it above
        // the owner.
        if (QWindow *own = windowHandle())
            own->setTransientParent(over->windowHandle());
        // Centred over the owner, and on its screen as far as the size allows.
        QRect area(QPoint(), frameGeometry().size());
        area.moveCenter(over->frameGeometry().center());
        if (const QScreen *screen = over->screen()) {
            const QRect room = screen->availableGeometry();
            // right() is the last pixel inside, hence the + 1: on a screen of 0 to 1919, a
            // 760-wide dialog starts at 1160 at most. The outer qMax wins when the dialog is
            // larger than the screen, so its left and top edges stay visible.
            area.moveLeft(qMax(room.left(), qMin(area.left(), room.right() + 1 - area.width())));
            area.moveTop(qMax(room.top(), qMin(area.top(), room.bottom() + 1 - area.height())));
        }
        move(area.topLeft());
    }
    QFileDialog::showEvent(event);
}
