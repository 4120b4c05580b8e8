/*
 * Shows the properties of one box entry, at first from the record the caller passes in and then
 * from the box's answers. The constructor works out a location text, builds the widgets, fills
 * them and starts the requests the entry needs: the original path and name for a file, the totals
 * for a folder, and the client list when a backup path belongs to a client of unknown kind. Each
 * answer updates members or labels in place. Long names and locations are shortened only in the
 * labels; the members and tooltips keep them whole.
 */
#include "AttributeDialog.h"

#include "BakUserListThread.h"
#include "BoxPathText.h"
#include "CommonUtils.h"
#include "DialogFrame.h"
#include "FileAttributesThread.h"
#include "FileBrowserHost.h"
#include "GetDirAttributes.h"
#include "GlobalConfig.h"
#include "MetaTypes.h"
#include "MyRelaySingleton.h"
#include "PlainText.h"
#include "SPushButton.h"
#include "StartRequest.h"
#include "WindowTitleFollower.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace {

int scaled(int value, double scale)
{
    // The fraction is cut off, not rounded: 31 at a scale of 1.25 is 38.75 and gives 38.
    return int(value * scale);
}

const QString kCounting = QStringLiteral("计算中...");
// What a folder's totals read when the box could not give them.
const QString kUnknown = QStringLiteral("-");

bool isBackupPath(const QString &path)
{
    // Either separator counts, since the constructor turns the slashes of a file's path into
    // backslashes before it asks the box.
    return path.startsWith(QLatin1String("backup/")) || path.startsWith(QLatin1String("backup\\"));
}

// The rest of a client path from its first "/" after the area's name on.
QString afterArea(const QString &clientPath, const QString &area)
{
    // The separator stays in the result: "share/docs/a.txt" with the area "share" gives
    // "/docs/a.txt", ready to follow a translated area name.
    return clientPath.mid(area.size());
}

} // namespace

AttributeDialog::AttributeDialog(QWidget *parent, QuorixPC::FileInfo info, QPixmap icon, bool fromTimeLine)
    : SDragableShadowWidget(parent), m_Info(std::move(info)), m_Icon(std::move(icon)), m_FromTimeLine(fromTimeLine)
{
    // With a parent that is no FileBrowserHost the value stays 0, which selects the mobile area
    // name below and allows the attribute query for files.
    if (auto *host = dynamic_cast<FileBrowserHost *>(parent))
        m_workStation = host->browserWorkStation();
    // A path under none of the three areas is shown unchanged.
    m_Location = m_Info.clientPath;
    if (m_Info.clientPath.startsWith(QLatin1String("backup/"))) {
        // m_AreaName is set in this branch only. showBoxPath() and onAttributes() use it later,
        // and it is empty for the other areas.
        m_AreaName = m_workStation != 0 ? tr("电脑端备份") : tr("移动端备份");
        m_Location = m_AreaName + afterArea(m_Info.clientPath, QStringLiteral("backup"));
    } else if (m_Info.clientPath.startsWith(QLatin1String("share/"))) {
        m_Location = tr("服务器端共享") + afterArea(m_Info.clientPath, QStringLiteral("share"));
    } else if (m_Info.clientPath.startsWith(QLatin1String("safebox/"))) {
        m_Location = tr("保险箱") + afterArea(m_Info.clientPath, QStringLiteral("safebox"));
    }
    // The view's client path differs by view (a search or a kind lists the box path, with the
    // client's id; a folder the names the pane gave): the box path reads the same from all.
    if (isBackupPath(m_Info.path))
        showBoxPath(m_Info.path);

    const double s = g_config.dpiScale;
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(scaled(400, s), scaled(320, s));
    setDragHeight(scaled(31, s));
    // The widgets have to exist before updateValues(), which writes to the labels and measures
    // their width and font to shorten the texts.
    initUI();
    updateValues();

    // Files of the backup areas were backed up from a device: the box knows their original place.
    if (!m_Info.dir && m_workStation != 1 && m_workStation != 2) {
        // The query takes the path with backslashes. Changing the member does no harm to
        // updateValues(), which reads the path for folders only.
        m_Info.path.replace(QLatin1Char('/'), QLatin1Char('\\'));
        startRequest(new FileAttributesThread(m_Info.path), this, &FileAttributesThread::myfinished,
                     [this](QString path, QString name, double) { onAttributes(path, name); });
    }

    connect(MyRelaySingleton::instance(), &MyRelaySingleton::OnQuitSignal, this, &QWidget::close);
    connect(m_closeButton, &QPushButton::clicked, this, &AttributeDialog::myClose);
}

QLabel *AttributeDialog::valueLabel()
{
    const double s = g_config.dpiScale;
    auto *label = new QLabel(this);
    // The fixed width is also the limit to which updateValues() and showLocation() shorten the
    // name and location.
    label->setFixedSize(scaled(200, s), scaled(20, s));
    label->setFont(GetDpiFont(s, 57, QStringLiteral("微软雅黑")));
    label->setStyleSheet(QStringLiteral("color:#FBF9FD;"));
    // A QLabel takes no keyboard focus by default; this lets Tab reach the value.
    label->setFocusPolicy(Qt::TabFocus);
    return label;
}

QLabel *AttributeDialog::captionLabel(const QString &text, int height)
{
    const double s = g_config.dpiScale;
    auto *label = new QLabel(text, this);
    label->setFixedSize(scaled(75, s), scaled(height, s));
    label->setFont(GetDpiFont(s, 57, QStringLiteral("微软雅黑")));
    label->setStyleSheet(QStringLiteral("color:#838185;"));
    label->setFocusPolicy(Qt::TabFocus);
    return label;
}

void AttributeDialog::initUI()
{
    const double s = g_config.dpiScale;
    m_titleLabel = new QLabel(QStringLiteral("属性"), this);
    m_titleLabel->setObjectName(QStringLiteral("title"));
    m_titleLabel->setFixedSize(scaled(100, s), scaled(20, s));
    m_titleLabel->setFont(GetDpiFont(s, 75, QStringLiteral("微软雅黑")));
    m_titleLabel->setStyleSheet(QStringLiteral("color:#FBF9FD;"));
    WindowTitleFollower::follow(m_titleLabel, this);

    m_closeButton = new SPushButton(this);
    m_closeButton->setObjectName(QStringLiteral("close"));
    m_closeButton->setAccessibleName(QStringLiteral("关闭"));
    // The larger images start above 1.5, so a scale of exactly 1.5 still uses the normal ones.
    const bool twice = s > 1.5;
    m_closeButton->setNormalPixmap(twice ? QStringLiteral(":/title/Title/close_2x.png")
                                         : QStringLiteral(":/title/Title/close.png"));
    m_closeButton->setHoverPixmap(twice ? QStringLiteral(":/title/Title/close_h_2x.png")
                                        : QStringLiteral(":/title/Title/close_h.png"));
    m_closeButton->setPressedPixmap(twice ? QStringLiteral(":/title/Title/close_p_2x.png")
                                          : QStringLiteral(":/title/Title/close_p.png"));

    m_iconLabel = new QLabel(this);
    m_iconLabel->setFixedSize(scaled(26, s), scaled(26, s));
    m_nameLabel = valueLabel();
    m_nameLabel->setObjectName(QStringLiteral("name"));
    m_locationLabel = valueLabel();
    m_locationLabel->setObjectName(QStringLiteral("location"));
    m_foldersLabel = valueLabel();
    m_foldersLabel->setObjectName(QStringLiteral("folders"));
    m_filesLabel = valueLabel();
    m_filesLabel->setObjectName(QStringLiteral("files"));
    m_sizeLabel = valueLabel();
    m_sizeLabel->setObjectName(QStringLiteral("size"));
    m_timeLabel = valueLabel();
    m_timeLabel->setObjectName(QStringLiteral("time"));

    auto *titleBar = new QWidget(this);
    titleBar->setFixedHeight(scaled(30, s));
    auto *titleLayout = new QHBoxLayout(titleBar);
    titleLayout->setSpacing(10);
    titleLayout->setContentsMargins(15, 0, 15, 0);
    titleLayout->addWidget(m_titleLabel, 0, Qt::AlignVCenter);
    titleLayout->addStretch();
    titleLayout->addWidget(m_closeButton, 0, Qt::AlignVCenter);

    auto row = [](QBoxLayout *into) {
        auto *layout = new QHBoxLayout;
        layout->setSpacing(20);
        layout->setContentsMargins(20, 0, 0, 0);
        into->addLayout(layout);
        return layout;
    };
    // Unlike row(), this puts the layout on a widget of its own, so that a caption and its value
    // can be hidden and shown together.
    auto containerRow = [](QWidget *container) {
        auto *layout = new QHBoxLayout(container);
        layout->setSpacing(20);
        layout->setContentsMargins(20, 0, 0, 0);
        return layout;
    };

    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(10);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->addWidget(titleBar);
    layout->addSpacing(10);
    QHBoxLayout *nameRow = row(layout);
    nameRow->addWidget(m_iconLabel);
    nameRow->addWidget(m_nameLabel);
    nameRow->addStretch();
    layout->addSpacing(10);
    QHBoxLayout *locationRow = row(layout);
    locationRow->addWidget(captionLabel(QStringLiteral("位置"), 20));
    locationRow->addWidget(m_locationLabel);
    locationRow->addStretch();

    m_foldersRow = new QWidget(this);
    QHBoxLayout *folders = containerRow(m_foldersRow);
    folders->addWidget(captionLabel(QStringLiteral("目录数"), 27));
    folders->addWidget(m_foldersLabel);
    folders->addStretch();
    // Hidden rows take no space in the layout, so a file's dialog has no gap here; updateValues()
    // shows both count rows for a folder.
    m_foldersRow->hide();
    layout->addWidget(m_foldersRow);

    m_filesRow = new QWidget(this);
    QHBoxLayout *files = containerRow(m_filesRow);
    files->addWidget(captionLabel(QStringLiteral("文件数"), 20));
    files->addWidget(m_filesLabel);
    files->addStretch();
    m_filesRow->hide();
    layout->addWidget(m_filesRow);

    QHBoxLayout *sizeRow = row(layout);
    sizeRow->addWidget(captionLabel(QStringLiteral("大小"), 27));
    sizeRow->addWidget(m_sizeLabel);
    sizeRow->addStretch();
    QHBoxLayout *timeRow = row(layout);
    timeRow->addWidget(captionLabel(QStringLiteral("修改时间"), 20));
    timeRow->addWidget(m_timeLabel);
    timeRow->addStretch();
    // Takes up the height left over, which keeps the rows together at the top.
    layout->addStretch();

    setAccessibleName(QStringLiteral("属性"));
}

// Can run again for a file once onAttributes() has new values. For a folder each call starts
// another totals query, so it is not a plain repaint helper.
void AttributeDialog::updateValues()
{
    const double s = g_config.dpiScale;
    m_iconLabel->setPixmap(m_Icon.scaled(scaled(26, s), scaled(26, s), Qt::KeepAspectRatio, Qt::SmoothTransformation));
    PlainText::setText(m_nameLabel, ElideText(PlainText::shown(m_Info.name), m_nameLabel->width(), m_nameLabel->font(), Qt::ElideMiddle));
    PlainText::setToolTip(m_nameLabel, m_Info.name);
    showLocation();
    const QString time = m_Info.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // Only the time line treats a start time below 1 as unknown; elsewhere the formatted time is
    // shown whatever its value.
    m_timeLabel->setText(m_FromTimeLine && m_Info.sttime < 1 ? QStringLiteral("未知时间") : time);
    m_sizeLabel->setText(FormatSize(quint64(m_Info.size), 2));

    // For a folder the size written above gives way to the counting text, until getMsgFromThread()
    // or onFolderQueryFailed() replaces it.
    if (m_Info.dir) {
        startRequest(new GetDirAttributes(m_Info.path), this, &GetDirAttributes::myfinished,
                     &AttributeDialog::getMsgFromThread, &GetDirAttributes::myerror,
                     [this](int, QString) { onFolderQueryFailed(); });
        m_sizeLabel->setText(kCounting);
        m_foldersLabel->setText(kCounting);
        m_filesLabel->setText(kCounting);
        m_foldersRow->show();
        m_filesRow->show();
    }
}

void AttributeDialog::onAttributes(const QString &path, const QString &name)
{
    // The name the box reports takes the place of the listed one, in the label and in the tooltip.
    m_Info.name = name;
    if (isBackupPath(path)) {
        showBoxPath(path);
    } else {
        // A client list that arrives later finds this empty and leaves the new location alone.
        // Without the clearing it would put the old backup path back.
        m_BoxPath.clear();
        // With an area name, a path such as "DCIM\a.jpg" is shown as the area name, a backslash
        // and that path; without one the path stands alone.
        m_Location = m_AreaName.isEmpty() ? path : m_AreaName + QLatin1Char('\\') + path;
    }
    // Reached for files only, so no folder query is started here.
    updateValues();
}

void AttributeDialog::showBoxPath(const QString &boxPath)
{
    // The argument can be m_BoxPath itself, as in the client-list answer, so the member must not
    // be cleared while boxPath is still read. No label is touched in this method either: the
    // constructor calls it before initUI() has created them, and callers refresh the display
    // afterwards.
    m_BoxPath = boxPath;
    // The client's name the view itself knows (a folder listing carries the pane's name where the
    // box path has the id), until the box's list names it and its kind.
    const QString id = boxPath.section(QRegularExpression(QStringLiteral("[/\\\\]")), 1, 1);
    // Both names are the second part of their path: "backup/c01/DCIM" gives the id "c01", and
    // "backup/Phone/DCIM" the name "Phone". A view that lists the id itself gives two equal parts,
    // and then there is no name to take over.
    const QString clientName = m_Info.clientPath.section(QLatin1Char('/'), 1, 1);
    BoxPathText::ClientNames clients;
    if (!id.isEmpty() && !clientName.isEmpty() && clientName != id
        && m_Info.clientPath.startsWith(QLatin1String("backup/")))
        clients[id].name = clientName;
    // The list the window holds, then the one this dialog asked for, which is the newer.
    for (const BoxPathText::ClientNames &listed :
         {BoxPathText::fromBackupClients(g_config.backupClients), m_Clients})
        for (auto it = listed.constBegin(); it != listed.constEnd(); ++it)
            clients.insert(it.key(), it.value());
    // The text is set at once from what is known so far. If the client's kind is still unknown,
    // the list is requested and the answer describes the same path again.
    m_Location = BoxPathText::describe(boxPath, clients, m_AreaName).full();
    if (!id.isEmpty() && clients.value(id).kind == BoxPathText::Client::Kind::Unknown)
        askClientsIfNeeded();
}

void AttributeDialog::askClientsIfNeeded()
{
    if (m_ClientsAsked)
        return;
    // Set before the request and not reset, even on failure. When the answer still lacks this
    // client, showBoxPath() comes back here, and the flag keeps that from becoming an endless
    // round of requests.
    m_ClientsAsked = true;
    startRequest(
        new BakUserListThread, this, &BakUserListThread::myfinished,
        [this](QVariant list) {
            m_Clients = BoxPathText::fromBackupClients(list.value<QuorixPC::UuidnameInfoList>());
            // The location may have stopped being a backup path while the request ran. The list is
            // kept all the same.
            if (m_BoxPath.isEmpty())
                return;
            showBoxPath(m_BoxPath);
            // Refreshes the location alone; updateValues() would start a folder's totals query
            // again and put its labels back to counting.
            showLocation();
        },
        &BakUserListThread::myerror, [](int, QString) {
            // The location keeps the names already known.
        });
}

void AttributeDialog::showLocation()
{
    // m_Location itself stays whole, so locationText() returns the full text even when the label
    // shows it with the middle left out.
    PlainText::setText(m_locationLabel,
                       ElideText(PlainText::shown(m_Location), m_locationLabel->width(), m_locationLabel->font(), Qt::ElideMiddle));
    PlainText::setToolTip(m_locationLabel, m_Location);
}

// Without this the three labels would keep saying the box is still counting.
void AttributeDialog::onFolderQueryFailed()
{
    m_sizeLabel->setText(kUnknown);
    m_foldersLabel->setText(kUnknown);
    m_filesLabel->setText(kUnknown);
}

void AttributeDialog::getMsgFromThread(double size, int dirs, int files)
{
    m_DirBytes = size;
    m_DirFolders = dirs;
    m_DirFiles = files;
    // The total arrives as a double and is cut to whole bytes for formatting.
    m_sizeLabel->setText(FormatSize(quint64(size), 2));
    m_foldersLabel->setText(QString::number(dirs));
    m_filesLabel->setText(QString::number(files));
}

void AttributeDialog::myClose()
{
    close();
}

void AttributeDialog::paintEvent(QPaintEvent *event)
{
    // The base class paints first, and the frame is then drawn over its result.
    SDragableShadowWidget::paintEvent(event);
    DialogFrame::Look look;
    look.outline = DialogFrame::Outline::None;
    // The same 30 scaled pixels as the title bar's height in initUI(); change both together, or
    // the band and the title bar no longer match.
    look.bandHeight = int(30 * g_config.dpiScale);
    DialogFrame::paint(this, look);
}
