/*
 * Lets the user pick the client whose safebox password is to be reset. setSafeboxList() fills the
 * list with ClientItem rows; a click on a row's reset button arrives in OnResetSlot(), which keeps
 * the record and accepts the dialog. The dialog and its rows each follow scale changes through the
 * relay, and the relay's quit signal closes the dialog.
 */
#include "ClientSafeboxDlg.h"

#include "ClientItem.h"
#include "CommonUtils.h"
#include "DialogFrame.h"
#include "DialogLook.h"
#include "DpiPicture.h"
#include "GlobalConfig.h"
#include "MyRelaySingleton.h"
#include "SPushButton.h"
#include "TitleBar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QScrollBar>
#include <QVBoxLayout>

ClientSafeboxDlg::ClientSafeboxDlg(QWidget *parent) : SDragableShadowWidget(parent)
{
    setDragHeight(31);
    setShadowWidth(1);
    resize(424, 284);
    setAccessibleName(tr("重置保险箱密码"));

    TitleBar::Options title;
    title.title = tr("重置保险箱密码");
    title.titleColour = QColor("#FBF9FD");
    title.titleAlignment = title.closeAlignment = Qt::Alignment();
    title.closeFocus = Qt::NoFocus;
    const TitleBar bar = TitleBar::build(this, title);
    m_titleBar = bar.bar;
    m_titleLabel = bar.title;
    m_closeButton = bar.close;

    m_list = new QListWidget(this);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setSpacing(5);
    m_list->setFocusPolicy(Qt::NoFocus);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->verticalScrollBar()->setContextMenuPolicy(Qt::NoContextMenu);

    m_hintLabel = new QLabel(tr("容选择需要重置保险箱密码的客户端"), this);
    m_hintLabel->hide();

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(2, 0, 2, 5);
    column->setSpacing(0);
    column->addWidget(m_titleBar);
    column->addWidget(m_list);
    column->addWidget(m_hintLabel);

    // Needs the title bar, list and hint label to exist, so it comes after they are built.
    OnDpiChangedSlot();
    connect(MyRelaySingleton::instance(), &MyRelaySingleton::OnDpiChangeSignal, this,
            &ClientSafeboxDlg::OnDpiChangedSlot);
    connect(MyRelaySingleton::instance(), &MyRelaySingleton::OnQuitSignal, this, &QWidget::close);
}

// Appends one row per record and does not clear the list, so a second call adds to the rows
// already there. An empty list adds nothing.
void ClientSafeboxDlg::setSafeboxList(const QuorixPC::ClientSafeboxList &list)
{
    for (const QuorixPC::ClientSafeboxInfo &info : list) {
        auto *row = new ClientItem(m_list, info);
        connect(row, &ClientItem::OnResetSignal, this, &ClientSafeboxDlg::OnResetSlot);
        auto *item = new QListWidgetItem(m_list);
        // The item, not the row widget, decides the height the list reserves, so it is set here to
        // the same 60 units as in the style sheet.
        item->setSizeHint(QSize(row->sizeHint().width(), DpiScaled(60, g_config.dpiScale)));
        // Hands the row to the list, which deletes it with the item.
        m_list->setItemWidget(item, row);
    }
}

void ClientSafeboxDlg::OnDpiChangedSlot()
{
    const double s = g_config.dpiScale;
    const QString family = DialogLook::fontFamily();
    setFixedSize(DpiScaled(424, s), DpiScaled(284, s));
    m_titleBar->setFixedHeight(DpiScaled(30, s));
    m_titleLabel->setFixedSize(DpiScaled(200, s), DpiScaled(20, s));
    m_titleLabel->setFont(GetDpiFont(s, 75, family));
    m_hintLabel->setFont(GetDpiFont(s, 57, family));
    DialogLook::setClosePictures(m_closeButton, s);
    m_list->setStyleSheet(QStringLiteral("QListWidget{ background-color:#333134; } "
                                         "QListWidget::item{ background-color:#242224;height:%1px; }")
                              .arg(DpiScaled(60, s)));
    // Existing items keep their old size hints when the style changes, so their heights are
    // renewed here; the width is left as it was.
    for (int i = 0; i < m_list->count(); ++i)
        m_list->item(i)->setSizeHint(QSize(m_list->item(i)->sizeHint().width(), DpiScaled(60, s)));
}

// Stores the choice before accept() ends exec(), so it is ready for the caller. A variant of
// another type would yield a default-constructed record.
void ClientSafeboxDlg::OnResetSlot(QVariant info)
{
    m_selected = info.value<QuorixPC::ClientSafeboxInfo>();
    accept();
}

void ClientSafeboxDlg::paintEvent(QPaintEvent *event)
{
    // The base class paints first so that the frame ends up over its background.
    SDragableShadowWidget::paintEvent(event);
    DialogFrame::paint(this, g_config.dpiScale);
}
