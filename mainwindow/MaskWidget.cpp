/*
 * Lays a dimming overlay over the main window and uses it for a paged first-use guide, a plain
 * notice, or the progress of a backup folder move. m_mode says which of these is up: the show
 * methods set it, and painting, layout and polling read it. For the guide, guideLayout() computes
 * one geometry that places the buttons and is also painted, while a timer watches whether the
 * highlighted area has moved. The notice is painted text, and the move view is a child panel.
 */
#include "MaskWidget.h"

#include "ClickedLabel.h"
#include "CommonUtils.h"
#include "GlobalConfig.h"
#include "MainWidget.h"
#include "SPushButton.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QTransform>
#include <QVBoxLayout>

namespace {

const QString kFamily = QStringLiteral("微软雅黑");

// Cuts off the fraction instead of rounding: 35 at a scale of 1.25 is 43.75 and gives 43.
int scaled(double base, double scale)
{
    return int(base * scale);
}

// Reads the scale at each call, so painted text follows a scale change at the next repaint.
// Widgets keep the font they were given and need it set again, as applyDpiScale does.
QFont maskFont(int weight)
{
    return GetDpiFont(g_config.dpiScale, weight, kFamily);
}

const char kNextStyle[] =
    "QPushButton{ padding: -2; color: #DFDCE1; \t\t\t\t\t\t  border: none; background: #4A81FD; }"
    "\t\t\tQPushButton:hover{ padding: -2; color: #DFDCE1; \t\t\t\tborder: 1px solid #496DE8; background: #496DE8; }"
    "\t\t\tQPushButton : pressed{ padding: -2; color: #DFDCE1; \t\t\t\tborder: none; background: #478FFF; }";

}  // namespace

MaskWidget::MaskWidget(QWidget *parent) : QWidget(parent)
{
    // With a parent of another type this stays null; the overlay then highlights nothing, leaves
    // the resize margins alone and does not fit itself to the window.
    m_mainWidget = qobject_cast<MainWidget *>(parent);
    m_arrow = QPixmap(QStringLiteral(":/common/Common/white.png"));
    m_mode = PcBackupPage;

    buildGuidePanel();
    buildMovePanel();
    // Only prepared here; updatePolling starts and stops it.
    m_rectPoll = new QTimer(this);
    m_rectPoll->setInterval(kRectPollMs);
    connect(m_rectPoll, &QTimer::timeout, this, &MaskWidget::pollGuideRect);
    // An explicit hide keeps the overlay down when its parent is shown; otherwise Qt would show it
    // together with the window.
    hide();

    // These signals differ from their slots only in letter case. Being queued, they let the
    // emitter finish first, and progress reports and the final hide still take effect in the order
    // they were emitted.
    connect(this, &MaskWidget::myhide, this, &MaskWidget::myHide, Qt::QueuedConnection);
    connect(this, &MaskWidget::mybackmoveshow, this, &MaskWidget::myBackMoveShow, Qt::QueuedConnection);
    connect(this, &MaskWidget::mybackmovevaluchanged, this, &MaskWidget::myBackMoveValueChanged,
            Qt::QueuedConnection);
}

// Makes the button and the skip link but gives the panel no position; relayoutGuide moves it for
// each page.
void MaskWidget::buildGuidePanel()
{
    const double s = g_config.dpiScale;
    m_guidePanel = new QWidget(this);
    // Transparent, because the light bubble behind the buttons is drawn by paintEvent and has to
    // show through.
    m_guidePanel->setStyleSheet(QStringLiteral("QWidget{background-color:transparent;}"));
    m_guidePanel->setFixedSize(scaled(350, s), scaled(80, s));

    m_nextButton = new QPushButton(m_guidePanel);
    m_nextButton->setFixedSize(scaled(120, s), scaled(35, s));
    m_nextButton->setFont(maskFont(57));
    m_nextButton->setStyleSheet(QString::fromUtf8(kNextStyle));
    m_nextButton->setText(tr("下一页"));
    connect(m_nextButton, &QPushButton::clicked, this, &MaskWidget::onBtnClicked);

    m_skipLink = new ClickedLabel(m_guidePanel);
    m_skipLink->setFixedSize(scaled(35, s), scaled(35, s));
    m_skipLink->setAlignment(Qt::AlignBottom);
    m_skipLink->setFont(maskFont(57));
    m_skipLink->setText(tr("跳过"));
    m_skipLink->setStyleSheet(QStringLiteral("QLabel{text-decoration: underline;color: #4A81FD;}"));
    connect(m_skipLink, &ClickedLabel::clicked, this, &MaskWidget::onSkip);

    auto *row = new QHBoxLayout(m_guidePanel);
    row->setSpacing(20);
    row->setContentsMargins(40, 0, 0, 0);
    row->addStretch();
    row->addWidget(m_nextButton, 0, Qt::AlignCenter);
    row->addWidget(m_skipLink);
    row->addStretch();
}

// The sizes here are unscaled starting values. layoutMovePanel sets the scaled panel size, the
// position and the button pictures each time the panel is shown.
void MaskWidget::buildMovePanel()
{
    m_movePanel = new QWidget(this);
    m_movePanel->setFixedSize(400, 175);
    m_movePanel->setObjectName(QStringLiteral("MoveWidget"));
    m_movePanel->setStyleSheet(
        QStringLiteral("QWidget#MoveWidget{background-color: #272629;border: 1px solid #161616;border-radius:10px}"));
    // Without this the style sheet's background is not drawn on a plain QWidget.
    m_movePanel->setAttribute(Qt::WA_StyledBackground);

    m_minButton = new SPushButton(m_movePanel);
    m_minButton->setFocusPolicy(Qt::NoFocus);
    connect(m_minButton, &QPushButton::clicked, this, &MaskWidget::OnMoveMiniMize);
    m_closeButton = new SPushButton(m_movePanel);
    m_closeButton->setFlat(true);
    m_closeButton->setFocusPolicy(Qt::NoFocus);
    connect(m_closeButton, &QPushButton::clicked, this, &MaskWidget::OnMoveClose);

    m_moveTitle = new QLabel(tr("文件迁移中，请耐心等待"), m_movePanel);
    m_moveTitle->setFixedSize(200, 20);
    m_moveTitle->setFont(QFont(kFamily, 10, 57));
    // The bar keeps its default range of 0 to 100, so a percentage can be set as it is; its own
    // text is off because m_progressLabel spells the number out.
    m_progressBar = new QProgressBar(m_movePanel);
    m_progressBar->setTextVisible(false);
    m_progressBar->setFixedHeight(6);
    m_progressBar->setStyleSheet(QStringLiteral(
        "QProgressBar{border: none; border-radius:2px; background-color: #313033;}"
        "QProgressBar::chunk {border-radius:2px; background-color: #4A81FD;}"));
    m_progressLabel = new QLabel(m_movePanel);
    m_progressLabel->setFont(QFont(kFamily, 9, 57));
    for (QLabel *label : {m_moveTitle, m_progressLabel}) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, QColor(QStringLiteral("#DFDCE1")));
        label->setPalette(palette);
    }

    auto *column = new QVBoxLayout(m_movePanel);
    column->setContentsMargins(10, 10, 10, 10);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_minButton);
    buttons->addWidget(m_closeButton);
    column->addLayout(buttons);
    column->addSpacing(20);
    column->addWidget(m_moveTitle, 0, Qt::AlignHCenter);
    column->addSpacing(10);
    column->addWidget(m_progressBar);
    column->addWidget(m_progressLabel);
    m_movePanel->hide();
}

// The argument sizes the guide's buttons, whereas layoutMovePanel and guideLayout read
// g_config.dpiScale. The configuration must therefore already hold the same scale when this is
// called.
void MaskWidget::applyDpiScale(double scale)
{
    m_guidePanel->setFixedSize(scaled(350, scale), scaled(80, scale));
    m_nextButton->setFixedSize(scaled(120, scale), scaled(35, scale));
    m_skipLink->setFixedSize(scaled(35, scale), scaled(35, scale));
    const QFont font = GetDpiFont(scale, 57, kFamily);
    m_nextButton->setFont(font);
    m_skipLink->setFont(font);
    if (m_mode == MoveMode)
        layoutMovePanel();
    relayoutGuide();
    update();
}

void MaskWidget::layoutMovePanel()
{
    const double s = g_config.dpiScale;
    const int w = scaled(400, s);
    const int h = scaled(175, s);
    m_movePanel->setFixedSize(w, h);
    // Centres the panel in the overlay. In an overlay of 1000 by 700 at a scale of 1.25 the panel
    // measures 500 by 218 and goes to x 250 and y 240.
    m_movePanel->move(int((width() - 400 * s) / 2), int((height() - 175 * s) / 2));
    m_moveTitle->setFixedSize(scaled(200, s), scaled(20, s));
    // The larger pictures start above 1.5, so a scale of exactly 1.5 still uses the small ones.
    const bool big = s > 1.5;
    const QString dir = QStringLiteral(":/title/Title/");
    m_minButton->setNormalPixmap(dir + (big ? "Minimize_2x.png" : "min.png"));
    m_minButton->setHoverPixmap(dir + (big ? "Minimize_h_2x.png" : "min_h.png"));
    m_minButton->setPressedPixmap(dir + (big ? "Minimize_p_2x.png" : "min_p.png"));
    m_closeButton->setNormalPixmap(dir + (big ? "close_2x.png" : "close.png"));
    m_closeButton->setHoverPixmap(dir + (big ? "close_h_2x.png" : "close_h.png"));
    m_closeButton->setPressedPixmap(dir + (big ? "close_p_2x.png" : "close_p.png"));
}

// Callers pass 0 while a notice or a move covers the window, which takes its resize margins away,
// and 1 when the overlay goes.
void MaskWidget::setWindowResizeBands(int width)
{
    if (m_mainWidget)
        m_mainWidget->setResizeMargins(width, width, width, width);
}

// Begins the guide at its first page. Unlike the notice and the move view it does not set the
// overlay's geometry, so the caller has to size it.
void MaskWidget::myShow()
{
    // Set first, because applyDpiScale ends in a guide layout that depends on the page.
    m_mode = PcBackupPage;
    applyDpiScale(g_config.dpiScale);
    show();
    m_guidePanel->show();
    m_skipLink->show();
    raise();
    relayoutGuide();
    // Must follow show(), since the timer is started only for a visible overlay.
    updatePolling();
    update();
}

// Ends whichever view is up. The mode stays as it was, and the first-use flag is not touched, so a
// guide hidden only this way comes back at the next start.
void MaskWidget::myHide()
{
    hide();
    updatePolling();
    setWindowResizeBands(1);
}

void MaskWidget::myUnBindShow(QString text)
{
    setWindowResizeBands(0);
    // Fits the overlay one pixel inside the window on each side, replacing any geometry the caller
    // gave it: a window of 1000 by 700 yields 998 by 698 at (1, 1).
    if (m_mainWidget)
        setGeometry(m_mainWidget->rect().adjusted(1, 1, -1, -1));
    m_noticeText = text;
    m_mode = NoticeMode;
    // The notice is painted on the overlay itself, and child panels left visible would lie on top
    // of it.
    m_guidePanel->hide();
    m_movePanel->hide();
    show();
    raise();
    updatePolling();
    update();
}

void MaskWidget::myBackMoveShow()
{
    setWindowResizeBands(0);
    if (m_mainWidget)
        setGeometry(m_mainWidget->rect().adjusted(1, 1, -1, -1));
    m_mode = MoveMode;
    // Each opening starts from zero with an empty label, so nothing of an earlier move shows
    // before the first report.
    m_progressValue = 0;
    m_progressBar->setValue(0);
    m_progressLabel->setText(QString());
    m_guidePanel->hide();
    show();
    m_movePanel->show();
    // Centring uses the overlay's size, so this has to come after the geometry is set above.
    layoutMovePanel();
    raise();
    updatePolling();
    update();
}

void MaskWidget::myBackMoveValueChanged(int value)
{
    // A report that finds the overlay hidden opens it again. With a value of 40, myBackMoveShow
    // first resets the bar to 0 and the lines below then put 40 into the bar and the label.
    if (isHidden())
        myBackMoveShow();
    m_progressValue = value;
    m_progressBar->setValue(value);
    m_progressLabel->setText(tr("备份目录迁移进度：%1%").arg(value));
    update();
}

// Walks through the pages in a fixed order: PC backup, transfers, mobile backup, server share. The
// click on the last page closes the guide for good; in any other mode a click does nothing.
void MaskWidget::onBtnClicked()
{
    switch (m_mode) {
    case PcBackupPage:
        m_mode = TransferPage;
        break;
    case TransferPage:
        m_mode = MobileBackupPage;
        break;
    case MobileBackupPage:
        m_mode = ServerSharePage;
        // No page follows, so the button turns into the closing one and skipping has nothing left
        // to skip.
        m_nextButton->setText(tr("我知道了"));
        m_skipLink->hide();
        break;
    case ServerSharePage:
        // Saved at once, because showWidgetFromLogin opens the guide whenever this flag is set.
        g_config.isFirstUse = false;
        g_config.save();
        myHide();
        return;
    default:
        return;
    }
    relayoutGuide();
    update();
}

// Leaves the guide with the same outcome as finishing its last page: hidden, margins restored and
// the first-use flag cleared and saved.
void MaskWidget::onSkip()
{
    hide();
    updatePolling();
    setWindowResizeBands(1);
    g_config.isFirstUse = false;
    g_config.save();
}

void MaskWidget::mousePressEvent(QMouseEvent *event)
{
    // Taken here, so the window below can be neither dragged nor resized through the overlay.
    event->accept();
}

void MaskWidget::enterEvent(QEvent *event)
{
    // A child widget without a cursor of its own shows its parent's, so a cursor the window had
    // set would otherwise carry over onto the overlay.
    setCursor(Qt::ArrowCursor);
    QWidget::enterEvent(event);
}

void MaskWidget::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_mode == MoveMode)
        layoutMovePanel();
    relayoutGuide();
}

// The mode is passed on as the page number, so guideRect must use the same values. Its result is
// used directly for painting and for moving the panel, that is, as overlay coordinates.
QRect MaskWidget::pageRect(int mode) const
{
    return m_mainWidget ? m_mainWidget->guideRect(mode) : QRect();
}

// Computes without changing anything. relayoutGuide and paintEvent both use it, which keeps the
// real buttons inside the painted bubble. Outside the guide it returns a default layout.
MaskWidget::GuideLayout MaskWidget::guideLayout() const
{
    GuideLayout g;
    if (!isGuideMode())
        return g;
    const double s = g_config.dpiScale;
    const QRect r = pageRect(m_mode);
    g.hole = r;
    // The arrow is used at its own pixel size; neither it nor the gaps around it grow with the
    // scale.
    const int pw = m_arrow.width();
    const int ph = m_arrow.height();
    switch (m_mode) {
    case PcBackupPage: {
        g.arrowAt = QPoint(r.x() + r.width() + 50, (r.y() + r.height()) / 2 + 25);
        const int bx = g.arrowAt.x() + pw;
        // The bubble is stacked by fixed offsets. At a scale of 1 the title takes 0 to 60, the
        // text 60 to 100 and the 80 high button panel 105 to 185, which is exactly the bubble's
        // height.
        g.bubble = QRect(bx, r.y(), scaled(350, s), scaled(185, s));
        g.panelAt = QPoint(bx, r.y() + scaled(105, s));
        g.titleBox = QRect(bx, r.y(), scaled(350, s), scaled(60, s));
        g.title = tr("电脑端备份");
        g.bodyBoxes << QRect(bx, r.y() + scaled(60, s), scaled(350, s), scaled(40, s));
        g.bodies << tr("您可以从这里查看不同电脑客户端备份的内容");
        break;
    }
    case TransferPage: {
        g.arrowRotated = true;
        // Rotated by 90 degrees the picture's width and height swap.
        const int qh = pw;
        g.arrowAt = QPoint(r.x() + 20, r.y() + r.height() + 20);
        // Here the bubble hangs below the highlighted area instead of beside it: an area ending at
        // y 100 puts the arrow at 120 and the bubble directly under the arrow.
        const int by = g.arrowAt.y() + qh;
        g.bubble = QRect(r.x(), by, scaled(350, s), scaled(185, s));
        g.panelAt = QPoint(r.x(), by + scaled(105, s));
        g.titleBox = QRect(r.x(), by, scaled(350, s), scaled(50, s));
        g.title = tr("备份设置/传输列表");
        g.bodyBoxes << QRect(r.x(), by + scaled(50, s), scaled(350, s), scaled(20, s))
                    << QRect(r.x(), by + scaled(70, s), scaled(350, s), scaled(20, s));
        g.bodies << tr("备份设置：更改本机客户端上备份的内容和设置 ") << tr("传输列表：查看本机客户端上传和下载的内容。");
        break;
    }
    case MobileBackupPage:
    case ServerSharePage: {
        const bool share = m_mode == ServerSharePage;
        const int bw = scaled(share ? 375 : 350, s);
        g.arrowAt = QPoint(r.x() + r.width() + 50, r.y() + r.height() / 2 - ph / 2);
        const int bx = g.arrowAt.x() + pw;
        // Centres the bubble on the highlighted area's middle. For an area at y 200 with height 40
        // and a scale of 1, that is 220 minus 92.5, cut to 127.
        const int by = int((r.y() + r.height() / 2) - 185 * s / 2);
        g.bubble = QRect(bx, by, bw, scaled(185, s));
        g.panelAt = QPoint(bx, by + scaled(105, s));
        g.titleBox = QRect(bx, by, bw, scaled(60, s));
        if (share) {
            g.title = tr("服务器文件的共享");
            // The text is inset by 40 on both sides and wraps: at a scale of 1 the 375 wide bubble
            // leaves 295 for it.
            g.bodyBoxes << QRect(bx + 40, by + scaled(60, s), bw - 80, scaled(40, s));
            g.bodies << tr("您可以从这里查看和下载您的Tessaro服务端共享的内容");
            g.bodyFlags = Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextWordWrap;
        } else {
            g.title = tr("移动端备份");
            g.bodyBoxes << QRect(bx, by + scaled(60, s), bw, scaled(40, s));
            g.bodies << tr("移动端备份可以查看所有移动设备备份的内容");
        }
        break;
    }
    default:
        break;
    }
    return g;
}

void MaskWidget::relayoutGuide()
{
    if (!isGuideMode())
        return;
    const GuideLayout g = guideLayout();
    // Remembered so that pollGuideRect can tell whether the area has moved since the last layout.
    m_shownRect = g.hole;
    m_guidePanel->move(g.panelAt);
}

// The highlighted area belongs to the main window and can move without the overlay being resized,
// so it is compared at intervals. An unchanged area costs no layout and no repaint.
void MaskWidget::pollGuideRect()
{
    if (pageRect(m_mode) == m_shownRect)
        return;
    relayoutGuide();
    update();
}

// Depends on both visibility and mode, so it has to be called after either has changed; the timer
// then runs only while a guide page can be seen.
void MaskWidget::updatePolling()
{
    if (isVisible() && isGuideMode())
        m_rectPoll->start();
    else
        m_rectPoll->stop();
}

void MaskWidget::paintEvent(QPaintEvent *event)
{
    QWidget::paintEvent(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    // Qt reads eight digits with the alpha first, so this is a near-black at 80 of 255 and the
    // window stays visible beneath it.
    painter.setBrush(QColor(QStringLiteral("#50050505")));
    QPainterPath dim;
    dim.addRect(rect());

    if (isGuideMode()) {
        const GuideLayout g = guideLayout();
        QPainterPath hole;
        hole.addRect(g.hole);
        dim = dim.subtracted(hole);
        // The clip stays set for the rest of the guide's painting, so the arrow and the bubble
        // cannot cover the highlighted area either.
        painter.setClipPath(dim);
        painter.drawRect(rect());
        if (g.arrowRotated) {
            const QPixmap rotated = m_arrow.transformed(QTransform().rotate(90), Qt::SmoothTransformation);
            painter.drawPixmap(g.arrowAt, rotated);
        } else {
            painter.drawPixmap(g.arrowAt, m_arrow);
        }
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(QStringLiteral("#F1F1F1")));
        painter.drawRoundedRect(g.bubble, 10, 10);
        painter.setFont(maskFont(75));
        painter.setPen(QColor(QStringLiteral("#303030")));
        painter.drawText(g.titleBox, Qt::AlignHCenter | Qt::AlignVCenter, g.title);
        painter.setFont(maskFont(57));
        painter.setPen(QColor(QStringLiteral("#838185")));
        painter.setBrush(Qt::NoBrush);
        // Boxes and texts are parallel lists, so guideLayout must add one text for every box; a
        // missing text would be read past the end.
        for (int i = 0; i < g.bodyBoxes.size(); ++i)
            painter.drawText(g.bodyBoxes.at(i), g.bodyFlags, g.bodies.at(i));
    } else if (m_mode == NoticeMode) {
        painter.drawRect(rect());
        painter.setFont(maskFont(75));
        painter.setPen(QColor(QStringLiteral("#ffffff")));
        painter.setBrush(Qt::NoBrush);
        painter.drawText(QPoint(width() / 2 - 75, height() / 2 - 10), m_noticeText);
    } else {
        // For a move only the dimming is painted, as the panel is a child widget that draws
        // itself.
        painter.drawRect(rect());
    }
}
