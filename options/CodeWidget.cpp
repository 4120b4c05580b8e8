/*
 * Shows a bundled text of licence notices in a fixed-size, read-only window. The constructor
 * builds a title bar above a text view, loads the text once and calls applyDpiScale last, because
 * that method dereferences the widgets built before it. A later change of scale goes through the
 * same method, which resizes the window and swaps the close pictures but leaves the fonts alone.
 * Painting takes its scale from g_config instead, so the value given to applyDpiScale has to match
 * it.
 */
#include "CodeWidget.h"

#include "DialogFrame.h"
#include "GlobalConfig.h"
#include "SPushButton.h"
#include "TitleBar.h"

#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollBar>
#include <QTextEdit>
#include <QVBoxLayout>

namespace {

// The weight is on Qt's 0 to 99 scale, where 57 is medium and 75 is bold.
QFont dialogFont(int points, int weight)
{
    QFont f(QStringLiteral("微软雅黑"));
    f.setPointSize(points);
    f.setWeight(weight);
    return f;
}

QString readNotices()
{
    // A resource that cannot be opened gives an empty string, so the window still opens, with an
    // empty view.
    QFile file(QStringLiteral(":/windows notice file2.txt"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

}  // namespace

CodeWidget::CodeWidget(QWidget *parent) : SDragableShadowWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAccessibleName(QStringLiteral("开源代码许可"));
    setShadowWidth(1);
    setDragHeight(31);
    setFixedSize(800, 600);

    TitleBar::Options title;
    title.title = QStringLiteral("开源代码许可");
    title.closeName = QStringLiteral("closeButton");
    title.titleColour = QColor("#FBF9FD");
    title.margins = QMargins(15, 0, 12, 0);
    title.spacing = 20;
    title.closeFocus = Qt::NoFocus;
    const TitleBar bar = TitleBar::build(this, title);
    m_titleBar = bar.bar;
    m_titleLabel = bar.title;
    m_closeButton = bar.close;
    m_titleLabel->setFont(dialogFont(10, 75));

    m_noticeView = new QTextEdit(this);
    m_noticeView->setObjectName(QStringLiteral("noticeView"));
    m_noticeView->setFont(dialogFont(12, 57));
    QPalette palette = m_noticeView->palette();
    palette.setColor(QPalette::Text, QColor("#DFDCE1"));
    m_noticeView->setPalette(palette);
    m_noticeView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_noticeView->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_noticeView->verticalScrollBar()->setContextMenuPolicy(Qt::NoContextMenu);
    m_noticeView->setReadOnly(true);
    m_noticeView->setStyleSheet(QStringLiteral(
        "QTextEdit{border:none;background-color: rgb(51, 49, 52);color: rgb(223, 220, 225);}"));
    m_noticeView->setPlainText(readNotices());

    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->addWidget(m_titleBar);
    layout->addWidget(m_noticeView);

    applyDpiScale(g_config.dpiScale);
}

void CodeWidget::applyDpiScale(double scale)
{
    // int() drops the fraction: at a scale of 1.25 the bar is 37 pixels high (from 37.5) and the
    // window 1000 by 750.
    m_titleBar->setFixedHeight(int(30 * scale));
    setFixedSize(int(800 * scale), int(600 * scale));
    setDragHeight(int(30 * scale));
    m_titleLabel->setFixedSize(int(100 * scale), int(20 * scale));
    // A scale of exactly 1.5 still takes the single-size pictures.
    const bool large = scale > 1.5;
    const QString base = QStringLiteral(":/title/Title/");
    m_closeButton->setNormalPixmap(base + (large ? "close_2x.png" : "close.png"));
    m_closeButton->setHoverPixmap(base + (large ? "close_h_2x.png" : "close_h.png"));
    m_closeButton->setPressedPixmap(base + (large ? "close_p_2x.png" : "close_p.png"));
}

void CodeWidget::paintEvent(QPaintEvent *event)
{
    // The base class paints first, so that the frame ends up on top of it.
    SDragableShadowWidget::paintEvent(event);
    DialogFrame::Look look;
    look.outline = DialogFrame::Outline::EdgePixels;
    look.bandHeight = 35 * g_config.dpiScale;
    DialogFrame::paint(this, look);
}
