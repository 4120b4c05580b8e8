/*
 * Builds and runs the main window's top bar: caption buttons, navigation, transfers and uploads,
 * the search box and the user's avatar and name. Clicks leave as signals or open windows, and
 * state comes back through slots such as handlePathChanged and enableUndo, which decide what is
 * shown and enabled. setOnline starts the account requests, whose answers fill both the bar and
 * the account pop-up. The full user name is kept in the name label's tool tip, and the shortened
 * text is made from it again whenever the width changes. Without a MainWidget as parent there is
 * no pop-up.
 */
#include "TitleWidget.h"

#include "MainWindowTransferHost.h"

#include "CommonUtils.h"
#include "DpiPicture.h"
#include "GlobalConfig.h"
#include "HostInfoThread.h"
#include "ImageButton.h"
#include "MainWidget.h"
#include "PictureDecoder.h"
#include "PlainText.h"
#include "SPushButton.h"
#include "StartRequest.h"
#include "UserMsgPopup.h"
#include "ServerGetUserInfo.h"
#include "downloadUserAvatat.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QTimer>
#include <QVBoxLayout>

namespace {

const char kTitlePictures[] = ":/title/Title/";
const char kDefaultAvatar[] = ":/title/Title/icon_head.png";
const char kTitleFontFamily[] = "微软雅黑";
const int kAvatarLeaveMs = 200;
// A picture whose header claims more than this is not decoded at all, whatever its byte size.
const qint64 kMaxAvatarPixels = 16LL * 1024 * 1024;

// The stem already carries its state and size suffixes: "max_h_2x" becomes
// ":/title/Title/max_h_2x.png".
QString titlePicture(const QString &stem)
{
    return QLatin1String(kTitlePictures) + stem + QLatin1String(".png");
}

// The selector's leading dot matches plain QWidget objects but no subclasses. Without it the rule
// would also match the line edit and the button that sit inside the box.
QString searchBoxStyle(int radius)
{
    return QStringLiteral(".QWidget{border-radius:%1px; border: 1px solid #131214; background-color:#1F1E21;"
                          "color: #A4A4A4}")
        .arg(radius);
}

// The characters a box name cannot hold; the search edit does not take them.
bool isRefusedSearchKey(const QKeyEvent *key)
{
    if (key->key() == Qt::Key_Space)
        return true;
    // Keys without text, such as the arrows or Shift, and keys that yield several characters pass.
    // Just a single character is looked up in the refused set, so "?" is held back and "a" is not.
    const QString text = key->text();
    if (text.size() != 1)
        return false;
    return QStringLiteral("\\/:*?\"<>|").contains(text.at(0));
}

// An unknown type is reported through known, so that the caller can leave the present placeholder
// alone. Type 2 gives the picture text and true; type 5 gives an empty string and false.
QString placeholderForFileType(int type, bool *known)
{
    *known = true;
    switch (type) {
    case 0:
        return TitleWidget::tr("搜索移动端备份");
    case 1:
        return TitleWidget::tr("搜索文档文件");
    case 2:
        return TitleWidget::tr("搜索图片文件");
    case 3:
        return TitleWidget::tr("搜索音乐文件");
    case 4:
        return TitleWidget::tr("搜索视频文件");
    default:
        *known = false;
        return QString();
    }
}

}  // namespace

// The cast gives null for a parent that is not a MainWidget. The bar still works then: the pop-up
// is not made, the event filters of the main widget are not installed, and workStation() and
// fileType() answer 0.
TitleWidget::TitleWidget(QWidget *parent) : QWidget(parent), m_mainWidget(qobject_cast<MainWidget *>(parent))
{
    m_avatarHot = false;
    setFixedHeight(80);
    m_scale = g_config.dpiScale;

    // Comes before the rest of the constructor, which uses the search edit and the backup button
    // made here.
    buildWidgets();

    m_searchEdit->setStyleSheet(m_searchEditStyle);
    m_searchEdit->installEventFilter(this);

    m_avatarLeaveTimer = new QTimer(this);
    m_avatarLeaveTimer->setInterval(kAvatarLeaveMs);
    connect(m_avatarLeaveTimer, &QTimer::timeout, this, [this] { m_avatarHot = false; });

    if (m_mainWidget)
        m_popup = std::make_unique<UserMsgPopup>(this, m_mainWidget);

    // The backup button stays disabled unless the backup dialog can be made.
    m_backupButton->setEnabled(false);
    // Runs after the backup button has been disabled, so that a state set during this call is not
    // overwritten by the default.
    createTransferWindows();
    connectBackupPasses();
}

TitleWidget::~TitleWidget()
{
    // Done in the destructor's body, while the members and the child widgets still exist. Both are
    // destroyed only after the body has ended.
    destroyTransferWindows();
}

// Makes a button with a 20 by 20 icon but no pictures yet. They come from the table in
// buildWidgets, so a new button needs a row there as well.
ImageButton *TitleWidget::makeImageButton(const QString &accessibleName, const QString &stem)
{
    Q_UNUSED(stem);
    auto *button = new ImageButton(this);
    button->setIconSize(20, 20);
    button->setAccessibleName(accessibleName);
    return button;
}

// Creates the child widgets, lays them out and connects them, in that order, since the layouts and
// connections take pointers to finished widgets. The sizes set here are for scale 1; updateDpi
// replaces those that depend on the scale.
void TitleWidget::buildWidgets()
{
    // a. Styles.
    m_searchEditStyle = QStringLiteral(
        "QLineEdit{color: #A4A4A4; border-width:0; border-style:outset; background-color:transparent;}");
    m_searchBoxStyle = searchBoxStyle(15);

    // b. The palette of the name and role.
    QPalette textPalette = palette();
    textPalette.setColor(QPalette::WindowText, QColor(QStringLiteral("#DFDCE1")));

    // c. Caption buttons.
    m_minButton = new SPushButton(this);
    m_minButton->setAccessibleName(tr("最小化"));
    m_maxButton = new SPushButton(this);
    m_maxButton->setAccessibleName(tr("最大化"));
    m_closeButton = new SPushButton(this);
    m_closeButton->setAccessibleName(tr("关闭"));

    // d. The ten picture buttons.
    m_backButton = makeImageButton(tr("后退"), QString());
    m_forwardButton = makeImageButton(tr("前进"), QString());
    m_backPlaceholder = makeImageButton(tr("后退"), QString());
    m_forwardPlaceholder = makeImageButton(tr("前进"), QString());
    m_refreshButton = makeImageButton(tr("刷新"), QString());
    m_backupButton = makeImageButton(tr("备份设置"), QString());
    m_transferButton = makeImageButton(tr("传输列表"), QString());
    m_uploadFileButton = makeImageButton(tr("上传"), QString());
    m_uploadFolderButton = makeImageButton(tr("上传文件夹"), QString());
    m_safeboxTransferButton = makeImageButton(tr("保险箱传输列表"), QString());

    struct Pictures {
        ImageButton *button;
        const char *normal, *hover, *pressed, *disabled;
    };
    // One row per button, with the pictures for normal, hover, pressed and disabled. The backup
    // and transfer rows reuse the normal picture for disabled, so those buttons look the same in
    // both states. The two placeholders use the greyed arrow as their normal picture, which makes
    // them look like switched-off navigation.
    const Pictures pictures[] = {
        {m_backupButton, "Backups_2x", "Backups_h_2x", "Backups_P_2x", "Backups_2x"},
        {m_transferButton, "Transport_2x", "Transport_h_2x", "Transport_P_2x", "Transport_2x"},
        {m_uploadFileButton, "UploadFile_2x", "UploadFile_h_2x", "UploadFile_p_2x", "UploadFile_d_2x"},
        {m_uploadFolderButton, "UploadFolder_2x", "UploadFolder_h_2x", "UploadFolder_P_2x", "UploadFolder_D_2x"},
        {m_safeboxTransferButton, "Transport_2x", "Transport_h_2x", "Transport_P_2x", "Transport_2x"},
        {m_backButton, "left_2x", "left_h_2x", "left_p_2x", "left_d_2x"},
        {m_forwardButton, "right_2x", "right_h_2x", "right_p_2x", "right_d_2x"},
        {m_backPlaceholder, "left_d_2x", "left_h_2x", "left_d_2x", "left_d_2x"},
        {m_forwardPlaceholder, "right_d_2x", "right_h_2x", "right_d_2x", "right_d_2x"},
        {m_refreshButton, "refresh_2x", "refresh_h_2x", "refresh_p_2x", "refresh_d_2x"},
    };
    for (const Pictures &p : pictures) {
        p.button->setNormalPixmap(titlePicture(QLatin1String(p.normal)));
        p.button->setHoverPixmap(titlePicture(QLatin1String(p.hover)));
        p.button->setPressedPixmap(titlePicture(QLatin1String(p.pressed)));
        p.button->setDisabledPixmap(titlePicture(QLatin1String(p.disabled)));
    }

    // Navigation clicks are refused by the main window while the view is still listing.
    for (ImageButton *navigation : {m_backButton, m_forwardButton, m_refreshButton}) {
        // The property marks the button for the main widget's event filter. The search button
        // below gets the same mark and the same filter.
        navigation->setProperty("ignore", 1);
        if (m_mainWidget)
            navigation->installEventFilter(m_mainWidget);
    }
    // Start state before any folder is shown: nothing to go back or forward to, and no upload
    // target. enableUndo, enableRedo and handlePathChanged switch these on later. The placeholders
    // stay disabled for good, as they only fill the space of the real arrows.
    m_backButton->setEnabled(false);
    m_forwardButton->setEnabled(false);
    m_backPlaceholder->setEnabled(false);
    m_backPlaceholder->hide();
    m_forwardPlaceholder->setEnabled(false);
    m_forwardPlaceholder->hide();
    m_uploadFileButton->setEnabled(false);
    m_uploadFolderButton->setEnabled(false);
    m_safeboxTransferButton->hide();

    // e. Navigation box.
    m_navBox = new QWidget(this);
    m_navBox->setFixedSize(165, 26);
    // Each arrow sits next to its placeholder, and a layout gives no room to a hidden widget. As
    // long as one of each pair is hidden, the arrows keep their places when onShowUndoRedo swaps
    // them. Adding the buttons here also makes them children of m_navBox, so their geometry is no
    // longer relative to the bar.
    auto *navLayout = new QHBoxLayout(m_navBox);
    navLayout->setSpacing(5);
    navLayout->setContentsMargins(0, 0, 0, 0);
    navLayout->addStretch();
    navLayout->addWidget(m_backButton);
    navLayout->addWidget(m_backPlaceholder);
    navLayout->addStretch();
    navLayout->addWidget(m_forwardButton);
    navLayout->addWidget(m_forwardPlaceholder);
    navLayout->addStretch();
    navLayout->addWidget(m_refreshButton);
    navLayout->addStretch();

    // f. Search edit.
    m_searchEdit = new QLineEdit(this);
    m_searchEdit->setContextMenuPolicy(Qt::NoContextMenu);
    m_searchEdit->setMaxLength(256);
    m_searchEdit->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_searchEdit->setFocusPolicy(Qt::StrongFocus);
    m_searchEdit->setAccessibleName(tr("搜索"));
    m_searchEdit->setStyleSheet(m_searchEditStyle);
    QPalette editPalette = m_searchEdit->palette();
    editPalette.setColor(QPalette::PlaceholderText, QColor(QStringLiteral("#414141")));
    m_searchEdit->setPalette(editPalette);

    // g. Search button.
    m_searchButton = new SPushButton(this);
    m_searchButton->setProperty("ignore", 1);
    m_searchButton->setCursor(Qt::ArrowCursor);
    m_searchButton->setAccessibleName(tr("搜索"));
    if (m_mainWidget)
        m_searchButton->installEventFilter(m_mainWidget);

    // h. Search box.
    m_searchBox = new QWidget(this);
    // Makes the style draw the box's sheet-defined background, including its rounded border.
    m_searchBox->setAttribute(Qt::WA_StyledBackground);
    m_searchBox->setStyleSheet(m_searchBoxStyle);
    auto *searchLayout = new QHBoxLayout(m_searchBox);
    searchLayout->setSpacing(0);
    searchLayout->setContentsMargins(12, 1, 0, 1);
    searchLayout->addWidget(m_searchEdit, 0, Qt::AlignVCenter);
    searchLayout->addWidget(m_searchButton, 0, Qt::AlignVCenter);
    searchLayout->addStretch();

    // i. Avatar and its ring.
    m_avatarLabel = new QLabel(this);
    m_avatarLabel->setFixedSize(30, 30);
    m_avatarLabel->setScaledContents(true);
    m_avatarLabel->setPixmap(QPixmap(QLatin1String(kDefaultAvatar)));
    m_avatarLabel->installEventFilter(this);
    m_avatarLabel->setCursor(Qt::ArrowCursor);
    m_avatarLabel->setFocusPolicy(Qt::StrongFocus);
    m_avatarLabel->setAccessibleName(tr("用户头像"));
    // The ring is a child of the avatar label and covers it completely. A QLabel showing a picture
    // does not accept mouse events, so clicks on the ring pass on to the avatar label, where
    // eventFilter sees them.
    m_avatarRing = new QLabel(m_avatarLabel);
    m_avatarRing->setGeometry(0, 0, 30, 30);
    m_avatarRing->setScaledContents(true);
    m_avatarRing->setPixmap(QPixmap(titlePicture(QStringLiteral("icon_head_1"))));

    // j. Name and role.
    m_nameLabel = new QLabel(this);
    m_roleLabel = new QLabel(this);
    // Watched for resizes, because the shortened name depends on the label's width. The role is a
    // short fixed text and needs no such care.
    m_nameLabel->installEventFilter(this);
    for (QLabel *label : {m_nameLabel, m_roleLabel}) {
        label->setFixedSize(100, 20);
        label->setPalette(textPalette);
        label->setFocusPolicy(Qt::StrongFocus);
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    }

    // k. Logo.
    m_logoLabel = new QLabel(this);
    m_logoLabel->setFixedSize(120, 20);
    m_logoLabel->setScaledContents(true);
    m_logoLabel->setPixmap(QPixmap(titlePicture(QStringLiteral("LOGO_2x"))));
    m_logoBox = new QWidget(this);
    m_logoBox->setStyleSheet(QStringLiteral("background-color:Transparent;"));
    auto *logoLayout = new QHBoxLayout(m_logoBox);
    logoLayout->setSpacing(0);
    logoLayout->setContentsMargins(0, 0, 0, 0);
    logoLayout->addWidget(m_logoLabel, 0, Qt::AlignCenter);

    // l. Top strip.
    m_topStrip = new QWidget(this);
    auto *topLayout = new QHBoxLayout(m_topStrip);
    topLayout->setContentsMargins(0, 0, 0, 0);
    topLayout->addWidget(m_logoBox, 0, Qt::AlignLeft | Qt::AlignVCenter);
    topLayout->addStretch();
    topLayout->addWidget(m_minButton, 0, Qt::AlignVCenter);
    topLayout->addSpacing(18);
    topLayout->addWidget(m_maxButton);
    topLayout->addSpacing(18);
    topLayout->addWidget(m_closeButton);
    topLayout->addSpacing(18);

    // m. Second row.
    auto *row = new QHBoxLayout;
    row->setSpacing(18);
    row->setContentsMargins(0, 0, 0, 0);
    // The backup and transfer buttons and the safebox transfer button share this stretch of the
    // row. setSafeboxMode shows one set and hides the other, and the hidden ones take no space.
    row->addWidget(m_navBox, 0, Qt::AlignVCenter);
    row->addWidget(m_backupButton, 0, Qt::AlignVCenter);
    row->addWidget(m_transferButton, 0, Qt::AlignVCenter);
    row->addWidget(m_safeboxTransferButton, 0, Qt::AlignVCenter);
    row->addWidget(m_uploadFileButton, 0, Qt::AlignVCenter);
    row->addWidget(m_uploadFolderButton, 0, Qt::AlignVCenter);
    row->addStretch();
    row->addWidget(m_searchBox, 0, Qt::AlignVCenter);
    row->addSpacing(10);
    row->addWidget(m_avatarLabel, 0, Qt::AlignVCenter);
    auto *names = new QVBoxLayout;
    names->setContentsMargins(0, 0, 0, 0);
    names->setSpacing(2);
    names->addStretch();
    names->addWidget(m_nameLabel);
    names->addWidget(m_roleLabel);
    names->addStretch();
    row->addLayout(names);

    // n. Main layout.
    auto *main = new QVBoxLayout(this);
    main->setContentsMargins(0, 0, 0, 0);
    main->setSpacing(0);
    main->addWidget(m_topStrip);
    main->addLayout(row);

    // o. Texts.
    m_backButton->setToolTip(tr("返回"));
    m_forwardButton->setToolTip(tr("前进"));
    m_backPlaceholder->setToolTip(tr("返回"));
    m_refreshButton->setToolTip(tr("刷新"));
    m_forwardPlaceholder->setToolTip(tr("前进"));
    m_closeButton->setToolTip(tr("关闭"));
    m_minButton->setToolTip(tr("最小化"));
    m_maxButton->setToolTip(tr("最大化"));
    m_searchEdit->setPlaceholderText(tr("搜索移动端备份"));
    m_backupButton->setText(tr("备份设置"));
    m_transferButton->setText(tr("传输列表"));
    m_uploadFileButton->setText(tr("上传文件"));
    m_uploadFolderButton->setText(tr("上传文件夹"));
    m_safeboxTransferButton->setText(tr("保险箱传输列表"));

    // p. Connections.
    connect(m_forwardButton, &QPushButton::clicked, this, [this] { emit onRedo(); });
    // The search is emptied before the signal goes out, so a directly connected receiver already
    // finds the edit clear. Losing the focus also brings the placeholder back through
    // filterSearchEdit.
    connect(m_refreshButton, &QPushButton::clicked, this, [this] {
        m_searchEdit->clear();
        m_searchEdit->clearFocus();
        emit onRefresh();
    });
    connect(m_backButton, &QPushButton::clicked, this, [this] { emit onUndo(); });
    // The Return key and the search button share one slot, so both apply the same check for empty
    // text.
    connect(m_searchEdit, &QLineEdit::returnPressed, this, &TitleWidget::onSearchReturn);
    connect(m_searchButton, &QPushButton::clicked, this, &TitleWidget::onSearchReturn);
    connect(m_maxButton, &QPushButton::clicked, this, [this] { emit onMaximum(); });
    connect(m_closeButton, &QPushButton::clicked, this, [this] { emit onClose(); });
    connect(m_minButton, &QPushButton::clicked, this, [this] { emit onMinimum(); });
    connect(m_backupButton, &QPushButton::clicked, this, &TitleWidget::OnBtnBackupsSetSlot);
    connect(m_transferButton, &QPushButton::clicked, this, &TitleWidget::OnBtnTransferSlot);
    connect(m_safeboxTransferButton, &QPushButton::clicked, this, &TitleWidget::OnBtnSafeBoxTransferSlot);
    connect(m_uploadFileButton, &QPushButton::clicked, this, &TitleWidget::OnBtnUploadFileSlot);
    connect(m_uploadFolderButton, &QPushButton::clicked, this, &TitleWidget::OnBtnUploadFolderSlot);
}

// ---- Scale ----

void TitleWidget::updateDpi(double s)
{
    // Stored first because paintEvent and loadPicOver work from m_scale; the strips painted must
    // match the sizes set below.
    m_scale = s;
    m_logoBox->setFixedSize(DpiScaled(165, s), DpiScaled(30, s));
    setFixedHeight(DpiScaled(80, s));
    m_topStrip->setFixedHeight(DpiScaled(35, s));

    m_searchEdit->setFont(GetDpiFont(s, 57, QLatin1String(kTitleFontFamily)));

    m_logoLabel->setFixedSize(DpiScaled(120, s), DpiScaled(20, s));
    m_searchBox->setFixedSize(DpiScaled(160, s), DpiScaled(30, s));
    m_searchEdit->setFixedSize(DpiScaled(123, s), DpiScaled(28, s));
    m_avatarLabel->setFixedSize(DpiScaled(30, s), DpiScaled(30, s));
    m_avatarRing->setGeometry(0, 0, DpiScaled(30, s), DpiScaled(30, s));

    // The name and role give way first in a squeezed window (at scale 2 a 1600-pixel screen holds
    // less than the bar's normal width): down to 60 pixels, the name elided to what is left, so
    // that no part of the bar is laid over another.
    const QFont nameFont = GetDpiFont(s, 57, QLatin1String(kTitleFontFamily));
    m_nameLabel->setFont(nameFont);
    // A quarter step below the name's scale, so that the role is set smaller than the name: at
    // scale 1.5 it is requested for 1.25.
    const QFont roleFont = GetDpiFont(s - 0.25, 50, QLatin1String(kTitleFontFamily));
    m_roleLabel->setFont(roleFont);
    for (QLabel *label : {m_nameLabel, m_roleLabel}) {
        label->setMinimumWidth(DpiScaled(60, s));
        label->setMaximumWidth(DpiScaled(100, s));
        // The height is taken from the label's own font, so the fonts have to be set before this
        // loop.
        label->setFixedHeight(QFontMetrics(label->font()).height());
    }

    // Needs the new font. If the layout then changes the label's width, the resize caught in
    // eventFilter shortens the name again.
    elideName();

    if (m_popup)
        m_popup->updateDpi(s);

    // Reloads the maximise button's pictures without changing its state. onMaximized reads the
    // scale from g_config and not from s, so g_config.dpiScale has to hold the new value before
    // updateDpi is called.
    onMaximized(m_mainWidget && m_mainWidget->getMaximized());

    m_navBox->setFixedSize(DpiScaled(165, s), DpiScaled(26, s));

    // Half the box's height, which rounds its ends fully: 15 at scale 1, and 22 at scale 1.5,
    // where 22.5 is cut down.
    m_searchBoxStyle = searchBoxStyle(int(30 * s / 2));
    m_searchBox->setStyleSheet(m_searchBoxStyle);

    // Exactly 1.5 still takes the small pictures. The minimise button has a different stem for
    // each size, so its hover picture is "min_p" at scale 1.5 and "Minimize_p_2x" at scale 2.
    const bool large = s > 1.5;
    const QString suffix = large ? QStringLiteral("_2x") : QString();
    m_closeButton->setNormalPixmap(titlePicture(QStringLiteral("close") + suffix));
    m_closeButton->setHoverPixmap(titlePicture(QStringLiteral("close_p") + suffix));
    m_closeButton->setPressedPixmap(titlePicture(QStringLiteral("close_p") + suffix));
    m_searchButton->setNormalPixmap(titlePicture(QStringLiteral("search") + suffix));
    m_searchButton->setHoverPixmap(titlePicture(QStringLiteral("search_p") + suffix));
    m_searchButton->setPressedPixmap(titlePicture(QStringLiteral("search_p") + suffix));
    m_searchButton->setDisabledPixmap(titlePicture(QStringLiteral("disabled search") + suffix));
    const QString minStem = large ? QStringLiteral("Minimize") : QStringLiteral("min");
    m_minButton->setNormalPixmap(titlePicture(minStem + suffix));
    m_minButton->setHoverPixmap(titlePicture(minStem + QStringLiteral("_p") + suffix));
    m_minButton->setPressedPixmap(titlePicture(minStem + QStringLiteral("_p") + suffix));

    for (ImageButton *button : {m_backupButton, m_transferButton, m_uploadFileButton, m_uploadFolderButton,
                                m_safeboxTransferButton, m_backButton, m_forwardButton, m_backPlaceholder,
                                m_forwardPlaceholder, m_refreshButton})
        button->OnChangeDpiSlot();
    update();
}

// Switches the button between its two looks and its tool tip; it does not resize the window.
// Maximised at scale 2, the hover picture is "max2_h_2x"; not maximised at scale 1, it is "max_h".
void TitleWidget::onMaximized(bool maximized)
{
    const QString suffix = g_config.dpiScale > 1.5 ? QStringLiteral("_2x") : QString();
    const QString stem = maximized ? QStringLiteral("max2") : QStringLiteral("max");
    m_maxButton->setToolTip(maximized ? tr("向下还原") : tr("最大化"));
    m_maxButton->setNormalPixmap(titlePicture(stem + suffix));
    m_maxButton->setHoverPixmap(titlePicture(stem + QStringLiteral("_h") + suffix));
    m_maxButton->setPressedPixmap(titlePicture(stem + QStringLiteral("_p") + suffix));
}

// ---- Painting and mouse ----

void TitleWidget::paintEvent(QPaintEvent *event)
{
    QWidget::paintEvent(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setClipping(true);
    painter.setPen(Qt::NoPen);
    const QRect r = rect();
    const int strip = int(35 * m_scale);
    // The body is filled first and the two darker areas are laid over it, so the order matters. At
    // scale 1 and a height of 80 the strip covers rows 1 to 35. The left column then starts at row
    // 36, 44 rows high and 164 pixels wide, beneath the strip. One pixel stays free at the left,
    // top and right edges.
    painter.fillRect(QRect(r.x() + 1, r.y() + 1, r.width() - 2, r.height() - 1), QColor(QStringLiteral("#272629")));
    painter.fillRect(QRect(r.x() + 1, r.y() + 1, r.width() - 2, strip), QColor(QStringLiteral("#0E0E0E")));
    painter.fillRect(QRect(r.x() + 1, r.y() + 1 + strip, int(165 * m_scale) - int(1 * m_scale), r.height() - 1 - strip),
                     QColor(QStringLiteral("#1F1E21")));
    painter.setPen(QColor(QStringLiteral("#000000")));
    painter.drawLine(0, r.height(), r.width(), r.height());
}

void TitleWidget::enterEvent(QEvent *event)
{
    setCursor(Qt::ArrowCursor);
    QWidget::enterEvent(event);
}

void TitleWidget::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && !m_avatarLabel->geometry().contains(event->pos())) {
        // Raises the maximise button's own signal, so a double click takes the same path as a
        // click on that button and leaves as onMaximum.
        emit m_maxButton->clicked();
        QWidget::mouseDoubleClickEvent(event);
        return;
    }
    // Hands the event on to the parent widget, as for other buttons or a double click over the
    // avatar.
    event->ignore();
}

// The name label is only observed: false lets it handle its own resize. For the avatar and the
// search edit the helpers decide, and true keeps the event from the widget.
bool TitleWidget::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_nameLabel) {
        if (event->type() == QEvent::Resize)
            elideName();
        return false;
    }
    if (watched == m_avatarLabel)
        return filterAvatar(event);
    if (watched == m_searchEdit)
        return filterSearchEdit(event);
    return QWidget::eventFilter(watched, event);
}

bool TitleWidget::filterAvatar(QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonRelease:
        // Stopped before the flag is set; otherwise a timeout left over from an earlier leave
        // would clear the flag while the pop-up has just been opened.
        m_avatarLeaveTimer->stop();
        m_avatarHot = true;
        onPopup();
        return true;
    case QEvent::Leave:
        // The flag is not cleared at once but when the timer fires, 200 ms later. A click within
        // that time keeps it set.
        m_avatarLeaveTimer->start();
        return true;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        // Taken here so that presses on the avatar do not travel on to the bar behind it. The
        // pop-up opens on the release.
        return true;
    default:
        return false;
    }
}

bool TitleWidget::filterSearchEdit(QEvent *event)
{
    switch (event->type()) {
    case QEvent::FocusIn:
        // The hint disappears as soon as the edit has the focus, not just when text is typed.
        // FocusOut puts back the text for the current file type. Both return false, because the
        // edit still has to process the focus change itself.
        m_searchEdit->setPlaceholderText(QString());
        return false;
    case QEvent::FocusOut:
        setPlaceholderByFileType();
        return false;
    case QEvent::KeyPress:
        return isRefusedSearchKey(static_cast<QKeyEvent *>(event));
    default:
        return false;
    }
}

void TitleWidget::onPopup()
{
    if (!m_popup)
        return;
    const QRect bar = rect();
    // Puts the pop-up directly under the bar, 5 pixels in from its right edge. With a bar 1000
    // wide and 80 high and a pop-up 240 wide, the corner is at (755, 80), which is then mapped to
    // screen coordinates.
    const QPoint topLeft(width() - m_popup->width() - 5, bar.y() + bar.height());
    m_popup->showAt(mapToGlobal(topLeft));
}

void TitleWidget::showUpdateNotice(bool pending, const QString &version)
{
    if (m_popup)
        m_popup->setUpdateNotice(pending, version);
}

// ---- Search and navigation ----

int TitleWidget::workStation() const
{
    return m_mainWidget ? static_cast<int>(m_mainWidget->getWorkStation()) : 0;
}

int TitleWidget::fileType() const
{
    return m_mainWidget ? m_mainWidget->getFileType() : 0;
}

// Asks the main widget for the type at the time of the call. For a type outside 0 to 4 the
// placeholder stays as it is, which is empty if the edit had just gained the focus.
void TitleWidget::setPlaceholderByFileType()
{
    bool known = false;
    const QString text = placeholderForFileType(fileType(), &known);
    if (known)
        m_searchEdit->setPlaceholderText(text);
}

void TitleWidget::onSearchReturn()
{
    const QString text = m_searchEdit->text();
    if (!text.isEmpty())
        emit searchChanged(text, QString(), workStation(), kSearchReason);
    // Also done for an empty text, where no search is sent: a click on the search button may have
    // taken the focus, and the user can go on typing.
    m_searchEdit->setFocus();
}

// The mode is remembered so that fileTypeChanged can tell whether the normal buttons have to be
// brought back. In both directions the old set is hidden before the new one is shown, so the row
// never has to hold both.
void TitleWidget::setSafeboxMode(bool on)
{
    m_safeboxMode = on;
    if (on) {
        m_backupButton->hide();
        m_transferButton->hide();
        m_safeboxTransferButton->show();
    } else {
        m_safeboxTransferButton->hide();
        m_backupButton->show();
        m_transferButton->show();
    }
}

// Adapts the bar to the folder now shown: which transfer buttons appear, whether uploads are
// allowed, and whether there is a search box and with which hint. Any search text is dropped, as
// it belonged to the previous folder.
void TitleWidget::handlePathChanged(const QString &path, const QString &displayPath, int, int)
{
    const int w = workStation();
    // The part after the second slash: "/a/上传/b" splits into an empty part, "a", "上传" and "b", so
    // part 2 is "上传". A path with fewer than two slashes gives an empty string, which matches no
    // folder name below.
    const QString top = displayPath.section(QLatin1Char('/'), 2, 2).trimmed();
    const QString safeboxFolder = QStringLiteral("保险箱");
    const bool inSafebox
        = w == 2 || top == safeboxFolder || (w == 3 && displayPath.startsWith(QLatin1String("safebox")));
    setSafeboxMode(inSafebox);

    // isOwnBackup is required in every case. With it, "/a/上传/b" allows uploads while the normal
    // transfer buttons stay, whereas another folder outside the safebox leaves both upload buttons
    // disabled.
    const bool canUpload = g_config.isOwnBackup && (top == QStringLiteral("上传") || top == safeboxFolder || inSafebox);
    m_uploadFileButton->setEnabled(canUpload);
    m_uploadFolderButton->setEnabled(canUpload);

    // Has to come before the switch. If the edit has the focus, losing it sets the placeholder by
    // file type, which would otherwise overwrite the text chosen below.
    m_searchEdit->clearFocus();
    m_searchEdit->clear();

    // Work station 0 has a hint for each file type, 1 and 2 have no search, and 3 has one unless
    // the path begins with "safebox". Other values get the general hint.
    switch (w) {
    case 0:
        setPlaceholderByFileType();
        m_searchBox->show();
        break;
    case 1:
    case 2:
        m_searchBox->hide();
        break;
    case 3:
        if (path.startsWith(QLatin1String("safebox"))) {
            m_searchBox->hide();
        } else {
            m_searchEdit->setPlaceholderText(tr("搜索"));
            m_searchBox->show();
        }
        break;
    default:
        m_searchEdit->setPlaceholderText(tr("搜索"));
        m_searchBox->show();
        break;
    }
}

// The argument is not used: the placeholder is read from the main widget, which must therefore
// hold the new type before this slot runs. The search box is shown again because handlePathChanged
// may have hidden it.
void TitleWidget::fileTypeChanged(const QString &)
{
    if (m_safeboxMode)
        setSafeboxMode(false);
    m_searchEdit->clear();
    m_searchEdit->clearFocus();
    setPlaceholderByFileType();
    m_searchBox->show();
}

// Only visibility changes here. The enabled state that enableUndo and enableRedo set stays on the
// real arrows while they are hidden, so it is right again when they return.
void TitleWidget::onShowUndoRedo(bool show)
{
    // Hiding before showing keeps the navigation box from growing for a moment.
    if (show) {
        m_backPlaceholder->hide();
        m_forwardPlaceholder->hide();
        m_backButton->show();
        m_forwardButton->show();
    } else {
        m_backButton->hide();
        m_forwardButton->hide();
        m_backPlaceholder->show();
        m_forwardPlaceholder->show();
    }
}

void TitleWidget::enableUndo(bool on)
{
    m_backButton->setEnabled(on);
}

void TitleWidget::enableRedo(bool on)
{
    m_forwardButton->setEnabled(on);
}

void TitleWidget::OnBtnUploadFileSlot()
{
    emit OnUploadFileSignal();
}

void TitleWidget::OnBtnUploadFolderSlot()
{
    emit OnUploadFolderSignal();
}

// The area around the backup and transfer buttons with a margin of 5 pixels, in the bar's
// coordinates. It relies on the transfer button standing to the right of the backup button in the
// same row. With the backup button at (200, 40), 24 high, and the transfer button at x 308, 90
// wide, the result starts at (195, 35) and measures 208 by 34.
QRect TitleWidget::guideRect() const
{
    const QRect backup = m_backupButton->geometry();
    const QRect transfer = m_transferButton->geometry();
    return QRect(backup.x() - 5, backup.y() - 5, (transfer.x() + transfer.width() - backup.x()) + 10,
                 backup.height() + 10);
}

// ---- Account information ----

void TitleWidget::setOnline(bool online)
{
    // Offline needs no request: the notice goes through the same handlers as a real answer, so the
    // bar and the pop-up change together. The avatar is left as it is.
    if (!online) {
        loadNameOver(tr("离线"));
        loadHostNameOver(tr("离线"));
        return;
    }
    startAccountInfo();
}

void TitleWidget::setHostName(const QString &name)
{
    loadHostNameOver(name);
}

// The three requests are independent and may be answered in any order, since each handler fills
// its own fields. Calling this again repeats all three.
void TitleWidget::startAccountInfo()
{
    startRequest(new HostInfoThread(QString()), this, &HostInfoThread::myQueryFinished, &TitleWidget::loadHostNameOver);

    startRequest(new ServerGetUserInfo(QString()), this, &ServerGetUserInfo::myfinished, &TitleWidget::loadNameOver);

    startRequest(new downloadUserAvatat(g_config.currentUser.uid), this, &downloadUserAvatat::loadover,
                 &TitleWidget::loadPicOver);
}

void TitleWidget::elideName()
{
    // Starts from the full name in the tool tip and not from the label's text. That text may
    // already be shortened, and the letters lost would not come back when the label grows. The
    // dots go in the middle, so the start and end of the name stay readable.
    PlainText::setText(m_nameLabel, ElideText(PlainText::shown(PlainText::toolTipText(m_nameLabel)), m_nameLabel->width(),
                                              m_nameLabel->font(), Qt::ElideMiddle));
}

void TitleWidget::loadNameOver(const QString &name)
{
    const QString role = g_config.sessionInfo.isAdmin ? tr("管理员") : tr("普通用户");
    // The tool tip must be set first, because elideName reads the name from it.
    PlainText::setToolTip(m_nameLabel, name);
    elideName();
    m_nameLabel->setAccessibleName(name);
    m_roleLabel->setText(role);
    m_roleLabel->setAccessibleName(role);
    if (!m_popup)
        return;
    QLabel *user = m_popup->userValue();
    // The pop-up's label has its own width and font, so the name is shortened separately for it
    // instead of reusing the bar's text. The tool tip and accessible name carry the full form.
    PlainText::setText(user, ElideText(PlainText::shown(name), user->width(), user->font(), Qt::ElideMiddle));
    PlainText::setToolTip(user, name);
    user->setAccessibleName(name);
    QLabel *roleValue = m_popup->roleValue();
    roleValue->setText(role);
    roleValue->setToolTip(role);
    roleValue->setAccessibleName(role);
}

void TitleWidget::loadHostNameOver(const QString &name)
{
    // Kept in full even when there is no pop-up to show it.
    m_hostName = name;
    if (!m_popup)
        return;
    QLabel *server = m_popup->serverValue();
    PlainText::setText(server, ElideText(PlainText::shown(name), server->width(), server->font(), Qt::ElideMiddle));
    PlainText::setToolTip(server, name);
    server->setAccessibleName(name);
}

void TitleWidget::loadPicOver(const QByteArray &data)
{
    // No data means no avatar of the user's own, so the default returns. Data that is refused or
    // fails to decode leaves the present picture in place instead.
    if (data.isEmpty()) {
        m_avatarLabel->setPixmap(QPixmap(QLatin1String(kDefaultAvatar)));
        return;
    }
    // The picture comes from the box: its header is checked before anything is decoded, and it
    // is decoded straight to the label's size.
    PictureHeader header;
    // The header is read only after the check has reported no refusal, as the short circuit
    // ensures. The limit itself is allowed: 16,777,216 pixels pass, one more is refused.
    if (PictureDecoder::check(data, &header) != PictureDecoder::Refusal::None
        || header.pixels() > kMaxAvatarPixels)
        return;
    // Uses the scale in force when the answer arrives. After a later change of scale the label
    // stretches this same picture, because it scales its contents, until another one is loaded.
    const int side = DpiScaled(30, m_scale);
    const QImage picture = PictureDecoder::decodeImage(data, QSize(side, side), Qt::KeepAspectRatioByExpanding);
    if (picture.isNull())
        return;
    m_avatarLabel->setPixmap(QPixmap::fromImage(picture));
}
