/*
 * Offers an update, or downloads one, in a dialog that is built once and switched between states
 * by hiding and showing the same widgets. A prompt or forced start first goes through prepare(),
 * which clears the previous answer; the buttons or the download's end then set m_result and close
 * the dialog. startdownload() hands the work to an AppDownloadThread, whose signals come back to
 * the download slots here. Sizes are laid out for scale 1.0 and recomputed by applyDpiScale().
 */
#include "AppUpdateWidget.h"

#include "AppDownloadThread.h"
#include "CommonUtils.h"
#include "DialogFrame.h"
#include "GlobalConfig.h"
#include "PlainText.h"
#include "SMessageBox.h"
#include "SPushButton.h"
#include "StartRequest.h"
#include "TitleBar.h"
#include "UpdateHost.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace {

const char *const kUpdateFamily = "微软雅黑";
const char *const kNote = "（升级时将为您暂停正在传输的任务）";
const char *const kTipIcon = ":/common/Common/tip.png";

// Keys the dialog takes and drops: in a Qt dialog Escape means reject() and Enter presses the
// default button, either of which could end a prompt or a forced download without a deliberate
// click.
bool isSwallowedKey(int key)
{
    return key == Qt::Key_Escape || key == Qt::Key_Return || key == Qt::Key_Enter;
}

QFont labelFont(double points, int weight, double scale)
{
    QFont font(QString::fromUtf8(kUpdateFamily));
    font.setPointSizeF(points * scale);
    font.setWeight(weight);
    return font;
}

}  // namespace

// Builds every state at scale 1.0 with the install button visible and the download button and
// progress panel hidden. The parent is also kept as m_mainWidget, which hostOnline() asks for the
// connection state.
AppUpdateWidget::AppUpdateWidget(QWidget *parent) : SDragableShadowWidget(parent), m_mainWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint | Qt::Dialog);
    setWindowTitle(QStringLiteral("软件升级"));
    setAccessibleName(QStringLiteral("软件升级"));
    setShadowWidth(1);
    setDragHeight(31);
    setFixedSize(402, 302);
    m_buttonStyle = QStringLiteral(
        "QPushButton{padding:-2;color:#FFFFFF;border:none;background:#4A81FD;}"
        "QPushButton:hover{padding:-2;color:#FFFFFF;border:1px solid;background:#496DE8;}"
        "QPushButton:pressed{padding:-2;color:#FFFFFF;border:none;background:#478FFF;}");

    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(5);
    layout->setContentsMargins(1, 1, 1, 1);

    // The title is drawn over the banner below: the band holds the close button alone, which
    // also tells the prompt's answer (connected below).
    TitleBar::Options title;
    title.hasTitle = false;
    title.closeName = QStringLiteral("closeButton");
    title.margins = QMargins(15, 0, 15, 0);
    title.spacing = 10;
    title.closeFocus = Qt::NoFocus;
    title.closesDialog = false;
    const TitleBar bar = TitleBar::build(this, title);
    m_topBar = bar.bar;
    m_topBar->setFixedHeight(30);
    m_closeButton = bar.close;
    setClosePictures();
    layout->addWidget(m_topBar);

    // Reserves the height over which paintEvent() draws the banner. The layout owns the item; the
    // pointer is kept so that applyDpiScale() can resize it.
    m_bannerSpacer = new QSpacerItem(40, 145, QSizePolicy::Minimum, QSizePolicy::Fixed);
    layout->addItem(m_bannerSpacer);

    auto makeLabel = [this](const QString &text, int width, const QFont &font) {
        auto *label = new QLabel(text, this);
        label->setFixedSize(width, 20);
        label->setFont(font);
        label->setAlignment(Qt::AlignCenter);
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, QColor("#DFDCE1"));
        label->setPalette(palette);
        return label;
    };
    m_titleLabel = makeLabel(QStringLiteral("发现新版本"), 100, labelFont(11, 75, 1.0));
    m_titleLabel->setObjectName(QStringLiteral("titleLabel"));
    m_textLabel = makeLabel(QString(), 350, labelFont(9, 57, 1.0));
    m_textLabel->setObjectName(QStringLiteral("textLabel"));
    m_noteLabel = makeLabel(QString(), 350, labelFont(9, 57, 1.0));
    m_noteLabel->setObjectName(QStringLiteral("noteLabel"));
    layout->addWidget(m_titleLabel, 0, Qt::AlignHCenter);
    layout->addWidget(m_textLabel, 0, Qt::AlignHCenter);
    layout->addWidget(m_noteLabel, 0, Qt::AlignHCenter);
    layout->addSpacing(5);

    m_installButton = new QPushButton(QStringLiteral("立即安装"), this);
    m_installButton->setObjectName(QStringLiteral("installButton"));
    m_downloadButton = new QPushButton(QStringLiteral("下载安装"), this);
    m_downloadButton->setObjectName(QStringLiteral("downloadButton"));
    // With autoDefault off, a focused button ignores Enter and passes it up to the dialog, where
    // keyPressEvent() swallows it. Left on, as Qt sets it for buttons in a dialog, Enter would
    // click the button.
    for (QPushButton *button : {m_installButton, m_downloadButton}) {
        button->setFixedSize(95, 25);
        button->setStyleSheet(m_buttonStyle);
        button->setCursor(Qt::PointingHandCursor);
        button->setAutoDefault(false);
        layout->addWidget(button, 0, Qt::AlignHCenter);
    }
    m_downloadButton->hide();

    // Shares the place of the two buttons: a layout gives hidden widgets no room, so whichever of
    // the three is shown moves up under the note.
    m_progressPanel = new QWidget(this);
    m_progressPanel->setObjectName(QStringLiteral("progressPanel"));
    m_progressPanel->setFixedSize(360, 30);
    auto *progressLayout = new QVBoxLayout(m_progressPanel);
    progressLayout->setSpacing(2);
    progressLayout->setContentsMargins(0, 0, 0, 0);
    m_progressBar = new QProgressBar(m_progressPanel);
    m_progressBar->setObjectName(QStringLiteral("progressBar"));
    m_progressBar->setRange(0, 100);
    m_progressBar->setTextVisible(false);
    m_progressBar->setFixedSize(360, 8);
    m_progressBar->setStyleSheet(QStringLiteral(
        "QProgressBar{border-radius:4px; border: 1px solid #313033; background-color: #313033;} "
        "QProgressBar::chunk{border-radius:5px; background-color: #4A81FD;}"));
    m_percentLabel = new QLabel(m_progressPanel);
    m_percentLabel->setObjectName(QStringLiteral("percentLabel"));
    m_percentLabel->setFixedSize(100, 20);
    m_percentLabel->setFont(labelFont(9, 57, 1.0));
    QPalette palette = m_percentLabel->palette();
    palette.setColor(QPalette::WindowText, QColor("#DFDCE1"));
    m_percentLabel->setPalette(palette);
    progressLayout->addWidget(m_progressBar);
    progressLayout->addWidget(m_percentLabel);
    progressLayout->addStretch();
    layout->addWidget(m_progressPanel, 0, Qt::AlignHCenter);
    m_progressPanel->hide();
    layout->addStretch();

    // The answer is stored before close(), since the caller reads result() as soon as exec()
    // returns. Ways of closing that skip these handlers leave the -1 set by prepare().
    connect(m_closeButton, &QPushButton::clicked, this, [this] {
        m_result = 1;
        close();
    });
    connect(m_installButton, &QPushButton::clicked, this, [this] {
        m_result = 0;
        close();
    });
    connect(m_downloadButton, &QPushButton::clicked, this, [this](bool) { startdownload(); });
}

// Brings the reused dialog back to a neutral state. Without the reset, result() could return the
// answer to an earlier prompt, and the close button would stay disabled after a forced update.
void AppUpdateWidget::prepare(const QString &text)
{
    m_result = -1;
    PlainText::setText(m_textLabel, text);
    m_noteLabel->setText(QString::fromUtf8(kNote));
    m_closeButton->setEnabled(true);
}

// Asks only for an answer: the install button stores 0 and closes, and no download is started from
// this state.
void AppUpdateWidget::showInstallPrompt(const QString &version)
{
    prepare(QStringLiteral("检测到新版本v%1，是否升级？").arg(version));
    m_downloadButton->hide();
    m_progressPanel->hide();
    m_installButton->show();
}

// The download button does not close the dialog; it moves on to the progress state, and result()
// becomes 0 once the package has been verified.
void AppUpdateWidget::showDownloadPrompt(const QString &version)
{
    prepare(QStringLiteral("检测到新版本v%1，是否为您下载安装？").arg(version));
    m_downloadButton->show();
    m_installButton->hide();
    m_progressPanel->hide();
}

void AppUpdateWidget::startForcedUpdate(const QString &version)
{
    Q_UNUSED(version)
    prepare(QStringLiteral("发现新版本，为您暂停正在传输的任务并开始升级"));
    m_downloadButton->hide();
    // Must come after prepare(), which enables the button again.
    m_closeButton->setEnabled(false);
    m_installButton->hide();
    m_progressPanel->show();
    startdownload();
}

// Computes sizes from the scale 1.0 values, not from the current ones, so repeated calls do not
// add up rounding errors. The cast drops the fraction: at 1.25 the width 402 becomes 502 (from
// 502.5) and the drag height 31 becomes 38 (from 38.75).
void AppUpdateWidget::applyDpiScale(double scale)
{
    auto px = [scale](int value) { return int(value * scale); };
    setFixedSize(px(402), px(302));
    setDragHeight(px(31));
    m_topBar->setFixedHeight(px(30));
    m_bannerSpacer->changeSize(40, px(145), QSizePolicy::Minimum, QSizePolicy::Fixed);
    m_titleLabel->setFixedSize(px(100), px(20));
    m_titleLabel->setFont(labelFont(11, 75, scale));
    for (QLabel *label : {m_textLabel, m_noteLabel}) {
        label->setFixedSize(px(350), px(20));
        label->setFont(labelFont(9, 57, scale));
    }
    m_percentLabel->setFixedSize(px(100), px(20));
    m_percentLabel->setFont(labelFont(9, 57, scale));
    for (QPushButton *button : {m_installButton, m_downloadButton}) {
        button->setFixedSize(px(95), px(25));
        button->setFont(GetDpiFont(scale, 57, QString::fromUtf8(kUpdateFamily)));
    }
    m_progressPanel->setFixedSize(px(360), px(30));
    m_progressBar->setFixedSize(px(360), px(8));
    // Set before setClosePictures() and the next paint, which both read m_scale.
    m_scale = scale;
    // Made again for the new scale when next painted.
    m_scaledBanner = QPixmap();
    setClosePictures();
    // QSpacerItem::changeSize() does not tell the layout by itself; the new banner height counts
    // only after the layout is invalidated.
    if (layout())
        layout()->invalidate();
}

// The double-size pictures start above 1.5, so a scale of exactly 1.5 still uses the normal ones.
void AppUpdateWidget::setClosePictures()
{
    const bool large = m_scale > 1.5;
    const QString base = QStringLiteral(":/appupdate/AppUpdate/");
    m_closeButton->setNormalPixmap(base + (large ? "close_2x.png" : "close.png"));
    m_closeButton->setHoverPixmap(base + (large ? "close_h_2x.png" : "close_h.png"));
    m_closeButton->setPressedPixmap(base + (large ? "close_p_2x.png" : "close_p.png"));
}

// The parent is a plain QWidget that need not be an UpdateHost. If the cast gives null, also for a
// missing parent, the global flag answers instead.
bool AppUpdateWidget::hostOnline() const
{
    if (auto *host = dynamic_cast<UpdateHost *>(m_mainWidget))
        return host->isOnline();
    return g_config.isOnline;
}

void AppUpdateWidget::showTip(const QString &text)
{
    SMessageBox::showMessage(this, QStringLiteral("提示"), text, 0, QString::fromUtf8(kTipIcon));
}

// Switches to the progress state, then starts a download unless one is registered. Reached from
// the download button and from startForcedUpdate().
void AppUpdateWidget::startdownload()
{
    m_downloadButton->hide();
    m_progressPanel->show();
    m_textLabel->setText(QStringLiteral("程序正在下载最新版本安装包，下载完毕后将自动安装"));
    // One download at a time: the one that runs (started from this dialog) keeps reporting here.
    if (AppDownloadThread::isDownloadRunning()) {
        qWarning() << "update download already running; no second one is started";
        return;
    }
    // The thread registers itself in its constructor, so it may be created only after the check
    // above; created earlier, it would find itself running and never be started.
    startRequest(new AppDownloadThread, this, &AppDownloadThread::myfinished, &AppUpdateWidget::downloadfinished,
                 &AppDownloadThread::myerror, &AppUpdateWidget::downloaderror, &AppDownloadThread::myfileerror,
                 &AppUpdateWidget::downloadfileerror, &AppDownloadThread::myvalue, &AppUpdateWidget::downloadvalue);
}

// Explains the failure only when offline; online, the dialog closes without a message. reject()
// leaves m_result at -1, so the caller sees neither an install nor a refusal.
void AppUpdateWidget::downloaderror()
{
    if (!hostOnline())
        showTip(QStringLiteral("下载中断，请检查网络并稍后重试？"));
    reject();
}

// The package failed verification. Unlike downloaderror() this shows a tip in both cases, and the
// connection state picks its wording.
void AppUpdateWidget::downloadfileerror()
{
    showTip(hostOnline() ? QStringLiteral("解包错误，请稍后重试。") : QStringLiteral("下载中断，请检查网络并稍后重试？"));
    reject();
}

// Gives the same result as the install button, so a caller handles a finished download and an
// accepted install prompt alike.
void AppUpdateWidget::downloadfinished()
{
    m_result = 0;
    close();
}

void AppUpdateWidget::downloadvalue(int value)
{
    m_progressBar->setValue(value);
    // The last percent sign has no digit after it, so arg() leaves it as text: 42 gives "已下载：42%".
    m_percentLabel->setText(QStringLiteral("已下载：%1%").arg(value));
}

void AppUpdateWidget::keyPressEvent(QKeyEvent *event)
{
    if (isSwallowedKey(event->key())) {
        event->accept();
        return;
    }
    SDragableShadowWidget::keyPressEvent(event);
}

// The release is dropped as well, so the base class does not see half of a key stroke.
void AppUpdateWidget::keyReleaseEvent(QKeyEvent *event)
{
    if (isSwallowedKey(event->key())) {
        event->accept();
        return;
    }
    SDragableShadowWidget::keyReleaseEvent(event);
}

// The base class and the frame paint first; the banner then goes over them, and the child widgets
// are drawn on top.
void AppUpdateWidget::paintEvent(QPaintEvent *event)
{
    SDragableShadowWidget::paintEvent(event);
    DialogFrame::Look look;
    look.outline = DialogFrame::Outline::EdgePixels;
    DialogFrame::paint(this, look);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The banner's top part fills the band; its aspect is kept.
    const QRectF band(1, 1, 400 * m_scale, 140 * m_scale);
    const QPixmap &banner = scaledBanner();
    // Height of the source part with the band's proportions. At scale 1.0 a banner 400 wide gives
    // 400 * 140 / 400 = 140, so rows below 140 are cut off rather than squeezed in.
    const double sourceHeight = banner.width() * band.height() / band.width();
    painter.drawPixmap(band, banner, QRectF(0, 0, banner.width(), sourceHeight));
}

const QPixmap &AppUpdateWidget::scaledBanner()
{
    // The dialog is built hidden while the client starts and is seldom shown: its picture is read
    // and scaled when it is first painted, not before the login window can show.
    if (m_scaledBanner.isNull()) {
        const QPixmap banner(QStringLiteral(":/appupdate/AppUpdate/pic.png"));
        // Fits the picture inside both limits, so it can come out narrower than the band;
        // paintEvent() therefore reckons with the actual width.
        m_scaledBanner = banner.scaled(QSize(int(400 * m_scale), int(168 * m_scale)), Qt::KeepAspectRatio,
                                       Qt::SmoothTransformation);
    }
    return m_scaledBanner;
}
