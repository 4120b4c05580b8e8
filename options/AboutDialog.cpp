/*
 * Shows the about box and runs the update check behind its button. The constructor creates the
 * widgets once, and OnDpiChanged() sizes them, at the end of construction and again on each scale
 * signal. fitTexts() has to follow a change of font or text, so that the widths suit what is
 * shown. The answer to a check leads to a message, a label, the host's update dialog or the
 * installer. The host is the parent window when that implements UpdateHost; without one, the
 * online state comes from g_config and no update dialog opens.
 */
#include "AboutDialog.h"
#include "DialogFrame.h"
#include "StrictJson.h"

#include "AppUpdateWidget.h"
#include "CodeWidget.h"
#include "CommonUtils.h"
#include "DialogLook.h"
#include "GlobalConfig.h"
#include "LaunchUpdateInstaller.h"
#include "MyRelaySingleton.h"
#include "SMessageBox.h"
#include "SPushButton.h"
#include "TessaroSettings.h"
#include "TextRoom.h"
#include "TitleBar.h"
#include "UpdateHost.h"
#include "UpdateLinks.h"
#include "UpdateSetup.h"
#include "libUpcast.h"

#include <QDebug>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

const char *const kFamily = "微软雅黑";
// %1 takes the text alignment. The row of links uses right, center and left, which pulls the outer
// two texts toward the middle one.
const char *const kLinkStyle =
    "QPushButton{background-color:Transparent;text-align:%1;padding:2px;text-decoration: underline;"
    "color: rgb(38, 127, 247);}";

}  // namespace

// The cast gives null for a null parent or one that is no UpdateHost, so m_mainWidget must be
// tested before a call through it.
AboutDialog::AboutDialog(QWidget *parent)
    : SDragableShadowWidget(parent), m_mainWidget(dynamic_cast<UpdateHost *>(parent))
{
    setAttribute(Qt::WA_TranslucentBackground);
    setDragHeight(31);
    setShadowWidth(1);
    resize(424, 300);
    setAccessibleName(QStringLiteral("关于"));

    TitleBar::Options title;
    title.title = QStringLiteral("关于");
    title.titleName = QStringLiteral("titleLabel");
    title.closeName = QStringLiteral("closeButton");
    title.titleColour = QColor("#333333");
    title.closeFocus = Qt::NoFocus;
    const TitleBar bar = TitleBar::build(this, title);
    m_titleBar = bar.bar;
    m_titleLabel = bar.title;
    m_closeButton = bar.close;

    auto makeLabel = [this](const QString &name, const QString &text) {
        auto *label = new QLabel(text, this);
        label->setObjectName(name);
        label->setAlignment(Qt::AlignCenter);
        return label;
    };
    m_logoLabel = makeLabel(QStringLiteral("logoLabel"), QString());
    m_logoLabel->setPixmap(QPixmap(QStringLiteral(":/set/Set/setlogo.png")));
    // The picture is stretched to the label, whose size OnDpiChanged() sets, so one image serves
    // at different scales.
    m_logoLabel->setScaledContents(true);
    m_productLabel = makeLabel(QStringLiteral("productLabel"), QStringLiteral("Tessaro(客户端)"));
    m_versionLabel = makeLabel(QStringLiteral("versionLabel"), QStringLiteral("版本：v") + UpdateSetup::clientVersion());
    m_newVersionLabel = makeLabel(QStringLiteral("newVersionLabel"), QString());
    m_newVersionLabel->hide();
    m_checkButton = new QPushButton(QStringLiteral("检测更新"), this);
    m_checkButton->setObjectName(QStringLiteral("checkButton"));
    m_checkButton->setAutoDefault(false);
    m_checkButton->setStyleSheet(DialogLook::blueButtonStyle());
    m_licenceButton = new QPushButton(QStringLiteral("开源代码许可"), this);
    m_licenceButton->setObjectName(QStringLiteral("licenceButton"));
    m_licenceButton->setStyleSheet(QString::fromUtf8(kLinkStyle).arg(QStringLiteral("right")));
    m_serviceButton = new QPushButton(QStringLiteral("Quorix许可和服务协议"), this);
    m_serviceButton->setObjectName(QStringLiteral("serviceButton"));
    m_serviceButton->setStyleSheet(QString::fromUtf8(kLinkStyle).arg(QStringLiteral("center")));
    m_privacyButton = new QPushButton(QStringLiteral("隐私条款"), this);
    m_privacyButton->setObjectName(QStringLiteral("privacyButton"));
    m_privacyButton->setStyleSheet(QString::fromUtf8(kLinkStyle).arg(QStringLiteral("left")));
    for (QPushButton *link : {m_licenceButton, m_serviceButton, m_privacyButton}) {
        link->setCursor(Qt::PointingHandCursor);
        link->setAutoDefault(false);
    }
    m_rightsLabel = makeLabel(QStringLiteral("rightsLabel"), TessaroSettings::get().rightsText);
    m_rightsLabel->setStyleSheet(QStringLiteral("QLabel{color: #B3B3B3;}"));

    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(10);
    layout->setContentsMargins(0, 0, 0, 10);
    layout->addWidget(m_titleBar, 0, Qt::AlignTop);
    layout->addStretch();
    layout->addWidget(m_logoLabel, 0, Qt::AlignHCenter);
    layout->addSpacing(5);
    layout->addWidget(m_productLabel, 0, Qt::AlignHCenter);
    layout->addWidget(m_versionLabel, 0, Qt::AlignHCenter);
    layout->addWidget(m_newVersionLabel, 0, Qt::AlignHCenter);
    layout->addStretch();
    layout->addWidget(m_checkButton, 0, Qt::AlignHCenter);
    auto *links = new QHBoxLayout;
    links->setSpacing(10);
    links->addStretch();
    links->addWidget(m_licenceButton);
    links->addWidget(m_serviceButton);
    links->addWidget(m_privacyButton);
    links->addStretch();
    layout->addLayout(links);
    layout->addStretch();
    layout->addWidget(m_rightsLabel, 0, Qt::AlignHCenter);

    connect(m_checkButton, &QPushButton::clicked, this, &AboutDialog::OnCheckVersionSlot);
    connect(m_licenceButton, &QPushButton::clicked, this, &AboutDialog::OnLicenseBtnClickedSlot);
    connect(m_serviceButton, &QPushButton::clicked, this, &AboutDialog::OnServiceBtnClickedSlot);
    connect(m_privacyButton, &QPushButton::clicked, this, &AboutDialog::OnPrivacyBtnClickedSlot);

    // Called directly because the signal connected below only brings later changes; the widgets
    // above must exist by now.
    OnDpiChanged();
    // This colour cascades to the child widgets, but one in a child's own sheet, such as the grey
    // of the rights label, wins over it.
    setStyleSheet(QStringLiteral("color:%1;").arg(QStringLiteral("#DFDCE1")));
    connect(MyRelaySingleton::instance(), &MyRelaySingleton::OnDpiChangeSignal, this, &AboutDialog::OnDpiChanged);
    connect(MyRelaySingleton::instance(), &MyRelaySingleton::OnQuitSignal, this, &QWidget::close);
}

void AboutDialog::showNewVersion(const QString &version)
{
    m_newVersionLabel->setText(QStringLiteral("新版本：v") + version);
    m_newVersionLabel->show();
    // Only the caption changes: a click still runs OnCheckVersionSlot(), which checks again before
    // anything is installed.
    m_checkButton->setText(QStringLiteral("立即升级"));
    fitTexts();
}

void AboutDialog::OnDpiChanged()
{
    const double s = g_config.dpiScale;
    // The cast drops the fraction: at a scale of 1.25 the dialog is 530 x 375, the title bar 37
    // rather than 37.5 and the logo 82 rather than 82.5.
    auto px = [s](int value) { return int(value * s); };
    setFixedSize(px(424), px(300));
    m_titleBar->setFixedHeight(px(30));
    m_logoLabel->setFixedSize(px(66), px(66));
    const QString family = QString::fromUtf8(kFamily);
    for (QWidget *w : std::initializer_list<QWidget *>{m_titleLabel, m_logoLabel, m_versionLabel, m_newVersionLabel, m_checkButton})
        w->setFont(GetDpiFont(s, 57, family));
    m_productLabel->setFont(GetDpiFont(s, 75, family));
    // These pass a scale a quarter lower as well as a smaller size: 1.0 when the dialog is at
    // 1.25.
    for (QWidget *w : std::initializer_list<QWidget *>{m_licenceButton, m_serviceButton, m_privacyButton, m_rightsLabel})
        w->setFont(GetDpiFont(s - 0.25, 50, family));
    // Must come after the fonts, since the widths are fitted to the texts in their current font.
    fitTexts();
    // At exactly 1.5 the normal pictures stay; the 2x set starts above that.
    const bool large = s > 1.5;
    const QString base = QStringLiteral(":/title/Title/");
    m_closeButton->setNormalPixmap(base + (large ? "close_2x.png" : "close.png"));
    m_closeButton->setHoverPixmap(base + (large ? "close_h_2x.png" : "close_h.png"));
    m_closeButton->setPressedPixmap(base + (large ? "close_p_2x.png" : "close_p.png"));
}

void AboutDialog::fitTexts()
{
    // The sizes in the font they were made for; wider where this font needs more.
    const double s = g_config.dpiScale;
    auto px = [s](int value) { return int(value * s); };
    TextRoom::fixLabel(m_titleLabel, px(100), px(20));
    TextRoom::fixLabel(m_productLabel, px(200), px(20));
    TextRoom::fixLabel(m_versionLabel, px(200), px(18));
    TextRoom::fixLabel(m_newVersionLabel, px(200), px(18));
    TextRoom::fixButton(m_checkButton, px(88), px(26));
    TextRoom::fixButton(m_licenceButton, px(80), px(18));
    TextRoom::fixButton(m_serviceButton, px(120), px(18));
    TextRoom::fixButton(m_privacyButton, px(80), px(18));
    TextRoom::fixLabel(m_rightsLabel, px(200), px(18));
}

// Works through the check in one go. A non-zero code is a failure, zero with an empty result means
// there is nothing newer, and zero with text is a JSON description of the update.
void AboutDialog::OnCheckVersionSlot()
{
    const bool online = m_mainWidget ? m_mainWidget->isOnline() : g_config.isOnline;
    if (!online) {
        SMessageBox::showMessage(this, QStringLiteral("提示"), QStringLiteral("网络未连接，请先检查您的网络。"), 0,
                                 QStringLiteral(":/common/Common/tip.png"));
        return;
    }
    // Clears the answer of an earlier check, so that a failure below does not leave it standing.
    m_newVersionLabel->hide();
    UpdateSetup::prepareLibrary();
    lib_upcast_cancelupdate();
    QString result;
    const int code = lib_upcast_checkupdate(0, &result);
    if (code != 0) {
        // The manifest could not be fetched or read: that says nothing about being up to date.
        qDebug() << "没有检测到升级" << code;
        m_checkButton->setEnabled(true);
        SMessageBox::showMessage(this, QStringLiteral("提示"), QStringLiteral("网络连接失败"), 0,
                                 QStringLiteral(":/common/Common/tip.png"));
        return;
    }
    if (result.isEmpty()) {
        qDebug() << "没有检测到升级";
        m_newVersionLabel->setText(QStringLiteral("当前已经是最新版本"));
        fitTexts();
        m_newVersionLabel->show();
        m_checkButton->setEnabled(true);
        return;
    }
    qDebug() << "检测到有新版本" << result;
    // A missing key falls back to an empty string or, for force, to false, so an update counts as
    // forced only when the answer says so.
    const QJsonObject info = StrictJson::parse(result.toUtf8()).object();
    const QString path = info.value(QStringLiteral("filepath")).toString();
    const bool force = info.value(QStringLiteral("force")).toBool(false);
    const QString version = info.value(QStringLiteral("verison")).toString();

    m_newVersionLabel->setText(QStringLiteral("新版本：v") + version);
    m_checkButton->setText(QStringLiteral("立即升级"));
    fitTexts();
    m_newVersionLabel->show();

    // Null without a host: an optional update then ends with the label and the new caption, while
    // a forced one whose installer is on disk still launches.
    AppUpdateWidget *dialog = m_mainWidget ? m_mainWidget->getAppUpdateWidget() : nullptr;
    // A file already at path skips the download, and a forced update then starts without a
    // question.
    if (!path.isEmpty() && QFileInfo::exists(path)) {
        if (force) {
            LaunchUpdateInstaller(path, m_mainWidget);
        } else if (dialog) {
            dialog->showInstallPrompt(version);
            dialog->exec();
            // Zero is the result that leads to the installer, here and in the download branch. Any
            // other stores the version in the configuration here, whereas the download branch
            // cancels the update in the library.
            if (dialog->result() != 0) {
                g_config.appUpdateVersion = version;
                g_config.save();
            } else {
                LaunchUpdateInstaller(path, m_mainWidget);
            }
        }
    } else if (dialog) {
        if (force)
            dialog->startForcedUpdate(version);
        else
            dialog->showDownloadPrompt(version);
        dialog->exec();
        if (dialog->result() != 0)
            lib_upcast_cancelupdate();
        else
            LaunchUpdateInstaller(path, m_mainWidget);
    }
    m_checkButton->setEnabled(true);
}

void AboutDialog::OnLicenseBtnClickedSlot()
{
    // Can live on the stack because exec() returns only once the window is closed.
    CodeWidget notices(this);
    notices.exec();
}

void AboutDialog::OnServiceBtnClickedSlot()
{
    UpdateLinks::openOrTell(this, UpdateLinks::serviceAgreement());
}

void AboutDialog::OnPrivacyBtnClickedSlot()
{
    UpdateLinks::openOrTell(this, UpdateLinks::privacyPolicy());
}

void AboutDialog::paintEvent(QPaintEvent *event)
{
    // The base class paints first, so the frame is drawn over its output and not covered by it.
    SDragableShadowWidget::paintEvent(event);
    DialogFrame::Look look;
    look.outline = DialogFrame::Outline::EdgePixels;
    // The same 30 design pixels as the title bar's height in OnDpiChanged(); change both together,
    // or band and bar no longer line up.
    look.bandHeight = 30 * g_config.dpiScale;
    DialogFrame::paint(this, look);
}
