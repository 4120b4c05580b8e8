/*
 * Builds the modal folder chooser and hands back the picked folder's path. The constructor wires
 * the tree to its model, the two buttons to accept and close, and the relay's scale and quit
 * signals to the dialog. Sizes depend on the global scale: the constructor sets plain ones, then
 * OnDpiChangedSlot puts scaled ones over them and runs again at each scale change. getFolderPath
 * reads the tree's current row only after the dialog was accepted.
 */
#include "MyOperateFileTreeWidget.h"

#include "CommonUtils.h"
#include "DialogFrame.h"
#include "GlobalConfig.h"
#include "MyOperateFileTreeModel.h"
#include "MyRelaySingleton.h"
#include "SPushButton.h"
#include "TitleBar.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

namespace {

// Cuts the fraction off instead of rounding: 30 at a scale of 1.25 is 37.5 and gives 37.
int treeScaled(int value, double scale)
{
    return int(value * scale);
}

} // namespace

QString MyOperateFileTreeWidget::getFolderPath(QWidget *parent, bool inSafebox, bool spare)
{
    // The end of exec() hides the dialog but does not destroy it, so the tree and its current row
    // are still there for currentPath(). The cancel button and the quit signal close it as
    // rejected, which gives the empty text.
    MyOperateFileTreeWidget dialog(parent, inSafebox, spare);
    if (dialog.exec() != QDialog::Accepted)
        return QString();
    return dialog.currentPath();
}

MyOperateFileTreeWidget::MyOperateFileTreeWidget(QWidget *parent, bool inSafebox, bool spare)
    : SDragableShadowWidget(parent), m_mainWindow(parent), m_inSafebox(inSafebox)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setDragHeight(31);
    setShadowWidth(1);
    setFixedSize(400, 400);
    const double s = g_config.dpiScale;

    TitleBar::Options title;
    title.title = QStringLiteral("选择文件夹");
    title.titleName = QStringLiteral("title");
    title.margins = QMargins(15, 0, 15, 0);
    title.spacing = 10;
    const TitleBar bar = TitleBar::build(this, title);
    m_titleBar = bar.bar;
    m_titleBar->setFixedHeight(30);
    m_titleLayout = bar.layout;
    m_titleLabel = bar.title;
    m_titleLabel->setFixedSize(treeScaled(100, s), treeScaled(20, s));
    QFont titleFont(QStringLiteral("微软雅黑"));
    titleFont.setWeight(75);
    m_titleLabel->setFont(titleFont);
    m_closeButton = bar.close;

    m_treeView = new QTreeView(this);
    m_treeView->header()->hide();
    m_treeView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_treeView->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_treeView->setIconSize(QSize(30, 30));
    m_model = new MyOperateFileTreeModel(parent, inSafebox, spare);
    m_treeView->setModel(m_model);
    // The model keeps its set of open folders by these two signals; without them a reply could
    // make an open, empty folder fetchable again.
    connect(m_treeView, &QTreeView::expanded, m_model, &MyOperateFileTreeModel::OnExpanded);
    connect(m_treeView, &QTreeView::collapsed, m_model, &MyOperateFileTreeModel::OnCollapsed);
    connect(m_treeView, &QTreeView::pressed, this, &MyOperateFileTreeWidget::onEnableBtn);

    m_confirmButton = new QPushButton(QStringLiteral("确认"), this);
    m_confirmButton->setObjectName(QStringLiteral("0"));
    m_confirmButton->setFixedSize(80, 30);
    m_confirmButton->setFocusPolicy(Qt::StrongFocus);
    connect(m_confirmButton, &QPushButton::clicked, this, &QDialog::accept);
    m_cancelButton = new QPushButton(QStringLiteral("取消"), this);
    m_cancelButton->setObjectName(QStringLiteral("cancel"));
    m_cancelButton->setFixedSize(80, 30);
    m_cancelButton->setFocusPolicy(Qt::StrongFocus);
    connect(m_cancelButton, &QPushButton::clicked, this, &QWidget::close);

    auto *bottom = new QHBoxLayout;
    bottom->setSpacing(5);
    bottom->setContentsMargins(20, 10, 20, 10);
    bottom->addStretch();
    bottom->addWidget(m_confirmButton);
    bottom->addWidget(m_cancelButton);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 10);
    layout->setSpacing(10);
    layout->addWidget(m_titleBar);
    layout->addWidget(m_treeView, 1);
    layout->addLayout(bottom);
    setAccessibleName(QStringLiteral("选择文件夹"));

    // The dark look of the client's lists, then the row height of the scale.
    m_treeView->setStyleSheet(
        QStringLiteral("QTreeView{background:#333134; color:#DFDCE1; border:none; outline:0;}"
                       "QTreeView::item:hover{background:#2B2F3F;}"
                       "QTreeView::item:selected{background:#2C3449; color:#FBF9FD;}"
                       "QTreeView::item{height: %1px}")
            .arg(30 * s));

    // Has to come after the title bar and both buttons are built, as it uses them unchecked. At a
    // scale of 1.5 it turns the 400 by 400 set above into 600 by 600.
    OnDpiChangedSlot();
    connect(MyRelaySingleton::instance(), &MyRelaySingleton::OnDpiChangeSignal, this,
            &MyOperateFileTreeWidget::OnDpiChangedSlot);
    connect(MyRelaySingleton::instance(), &MyRelaySingleton::OnQuitSignal, this, &QWidget::close);
}

// The model goes before the view that shows it.
MyOperateFileTreeWidget::~MyOperateFileTreeWidget()
{
    // A view does not own its model, so the dialog deletes it here. Detaching first leaves the
    // view without indexes into nodes that are about to be freed.
    m_treeView->setModel(nullptr);
    delete m_model;
}

QString MyOperateFileTreeWidget::currentPath() const
{
    // The current row follows the arrow keys as well as the mouse; until there is one, the index
    // is invalid and stands for the root.
    return m_model->pathOf(m_treeView->currentIndex());
}

void MyOperateFileTreeWidget::OnDpiChangedSlot()
{
    const double s = g_config.dpiScale;
    setFixedSize(treeScaled(400, s), treeScaled(400, s));
    m_titleLabel->setFont(GetDpiFont(s, 75, QStringLiteral("微软雅黑")));
    m_titleBar->setFixedHeight(treeScaled(30, s));
    m_titleLayout->setSpacing(treeScaled(10, s));
    m_titleLayout->setContentsMargins(treeScaled(15, s), 0, treeScaled(15, s), 0);
    // The doubled images start above 1.5, so a scale of exactly 1.5 still takes the plain ones.
    const bool twice = s > 1.5;
    m_closeButton->setNormalPixmap(twice ? QStringLiteral(":/title/Title/close_2x.png")
                                         : QStringLiteral(":/title/Title/close.png"));
    m_closeButton->setHoverPixmap(twice ? QStringLiteral(":/title/Title/close_h_2x.png")
                                        : QStringLiteral(":/title/Title/close_h.png"));
    m_closeButton->setPressedPixmap(twice ? QStringLiteral(":/title/Title/close_p_2x.png")
                                          : QStringLiteral(":/title/Title/close_p.png"));
    m_confirmButton->setFixedSize(treeScaled(80, s), treeScaled(30, s));
    m_cancelButton->setFixedSize(treeScaled(80, s), treeScaled(30, s));
}

void MyOperateFileTreeWidget::onEnableBtn(const QModelIndex &)
{
    m_confirmButton->setEnabled(true);
}

void MyOperateFileTreeWidget::paintEvent(QPaintEvent *event)
{
    SDragableShadowWidget::paintEvent(event);
    DialogFrame::Look look;
    look.outline = DialogFrame::Outline::HalfOutside;
    // Cut to a whole number the same way as the title bar's height in OnDpiChangedSlot, so band
    // and bar stay equal: 37 for both at 1.25.
    look.bandHeight = int(30 * g_config.dpiScale);
    DialogFrame::paint(this, look);
}
