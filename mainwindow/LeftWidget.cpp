/*
 * Builds the pane's entries from one table, fills the list of PC clients from the box's answers
 * and keeps the storage gauge current. Fixed entries and client buttons share one exclusive button
 * group and one slot, onClicked(), which reads the sender's object name and properties to decide
 * which signal to send. syncSelection() checks entries through the same path with the signals held
 * back. Listings and space queries run as threads whose answers come back with a request number,
 * and an answer with an outdated number is ignored. Sizes derive from the scale that
 * applyDpiScale() stores.
 */
#include "LeftWidget.h"

#include "CommonUtils.h"
#include "FileInfoListThread.h"
#include "FileRecords.h"
#include "GetSpaceThread.h"
#include "GlobalConfig.h"
#include "MetaTypes.h"
#include "NavigationHost.h"
#include "PcClientButton.h"
#include "PlainText.h"
#include "StartRequest.h"
#include "XPushButton.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// One fixed entry of the pane. The key becomes the button's object name and the type sent on a
// click, a null picture leaves the entry without icons, and superior names the top entry it
// belongs to.
struct EntryRow {
    const char *key;
    const char *text;
    const char *picture;
    const char *checkedPicture;
    const char *superior;
};

// The order matters: setupUi() takes rows 0, 1, 6 and 7 by index, puts rows 2 to 6 into the mobile
// group and uses the index as the button's group id. A row added or moved here means changing
// those numbers too.
const EntryRow kEntryRows[] = {
    {"pcclient", "电脑端备份", ":/left/Left/PCClient.png", ":/left/Left/PCClient_P.png", "pcclient"},
    {"mobile", "移动端备份", ":/left/Left/Mobile.png", ":/left/Left/Mobile_P.png", "mobile"},
    {"pic", "图片", nullptr, nullptr, "mobile"},
    {"video", "视频", nullptr, nullptr, "mobile"},
    {"audio", "音乐", nullptr, nullptr, "mobile"},
    {"doc", "文档", nullptr, nullptr, "mobile"},
    {"safebox", "保险箱", nullptr, nullptr, "mobile"},
    {"pcserver", "服务器端共享", ":/left/Left/PCServer.png", ":/left/Left/PCServer_P.png", "pcserver"},
};

const QString kDeregistered = QStringLiteral(" 已注销");
const QString kFontFamily = QStringLiteral("微软雅黑");

// The sort order as the listing request spells it. Key 1 with direction 1 gives "time_desc"; a key
// outside 0 to 2, such as duration (3), gives "none" whatever the direction.
QString orderText()
{
    const bool ascending = g_config.sortTypeTwo == 0;
    switch (g_config.sortTypeOne) {
    case 0:
        return ascending ? QStringLiteral("name_asc") : QStringLiteral("name_desc");
    case 1:
        return ascending ? QStringLiteral("time_asc") : QStringLiteral("time_desc");
    case 2:
        return ascending ? QStringLiteral("size_asc") : QStringLiteral("size_desc");
    default:
        return QStringLiteral("none");
    }
}

}  // namespace

// The timer is only created and connected here; space queries begin with startDiskSizeTimer(). The
// host may be null, in which case no event filter is installed and no client list is requested.
LeftWidget::LeftWidget(NavigationHost *host, QWidget *parent) : QWidget(parent), m_host(host)
{
    QuorixPC::registerMetaTypes();
    setFixedWidth(165);
    setFocusPolicy(Qt::StrongFocus);
    // The pane paints all of its area itself: a button repainted at once on a click (as buttons
    // do on press and release) need not have the window beneath painted first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setupUi();
    m_diskSizeTimer = new QTimer(this);
    connect(m_diskSizeTimer, &QTimer::timeout, this, &LeftWidget::OnTimerRefreshDiskSize);
}

void LeftWidget::initStyles()
{
    m_progressStyleNormal = QStringLiteral(
        "QProgressBar{border: none; border-radius:2px; background-color: #313033;}QProgressBar::chunk "
        "{border-radius:2px; background-color: #5C83F6;}");
    m_progressStyleWarning = QStringLiteral(
        "QProgressBar { border:none; border-radius:2px;background-color: #313033;}QProgressBar::chunk "
        "{border-radius:2px;background-color: #CF392C;}");
    m_separatorStyle = QStringLiteral("QWidget{background-color:%1;}").arg(QStringLiteral("#131214"));
}

void LeftWidget::setupUi()
{
    initStyles();
    m_buttonGroup = new QButtonGroup(this);
    // Exclusive across fixed entries and client buttons alike: checking one unchecks the other, so
    // a change of selection calls onClicked() twice, once with false and once with true.
    m_buttonGroup->setExclusive(true);

    QWidget *filter = m_host ? m_host->navigationWindow() : nullptr;
    int index = 0;
    for (const EntryRow &row : kEntryRows) {
        auto *entry = new XPushButton(this);
        const QString text = QString::fromUtf8(row.text);
        entry->setAccessibleName(text);
        entry->setObjectName(QString::fromLatin1(row.key));
        entry->setFixedSize(163, 36);
        if (row.picture) {
            const QString normal = QString::fromLatin1(row.picture);
            entry->setNormalIcon(normal);
            entry->setHoverIcon(normal);
            entry->setPressedIcon(normal);
            entry->setDisabledIcon(normal);
            entry->setCheckedIcon(QString::fromLatin1(row.checkedPicture));
        }
        // Row 1 is the mobile entry, the one whose group folds open and shut.
        if (index == 1)
            entry->setExpandable(true);
        entry->setButtonText(text);
        entry->setCheckable(true);
        if (filter)
            entry->installEventFilter(filter);
        entry->setProperty("ignore", true);
        entry->setProperty("superior", QString::fromLatin1(row.superior));
        m_buttonGroup->addButton(entry, index);
        // toggled also fires when code checks an entry, not just on a click, which is why
        // syncSelection() has to hold the signals back.
        connect(entry, &QPushButton::toggled, this, &LeftWidget::onClicked);
        m_entries.append(entry);
        ++index;
    }
    m_pcBackupEntry = m_entries.at(0);
    m_mobileEntry = m_entries.at(1);
    m_safeboxEntry = m_entries.at(6);
    m_serverShareEntry = m_entries.at(7);
    // Hidden explicitly, so it stays hidden when the mobile group around it is shown again. It is
    // still a member of the button group: syncSelection() can check it, which unchecks the entry
    // marked before.
    m_safeboxEntry->hide();

    m_pcClientList = new QListWidget(this);
    m_pcClientList->setFrameShape(QFrame::NoFrame);
    m_pcClientList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_pcClientList->setFocusPolicy(Qt::NoFocus);
    m_pcClientList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Room for five rows of 36 pixels until the first listing sets the height by its number of
    // clients.
    m_pcClientList->setFixedHeight(180);

    auto makeSeparator = [this] {
        auto *line = new QWidget(this);
        line->setFixedSize(161, 1);
        line->setStyleSheet(m_separatorStyle);
        line->setAttribute(Qt::WA_StyledBackground);
        return line;
    };
    m_clientListSeparator = makeSeparator();
    m_shareSeparator = makeSeparator();

    auto *column = new QVBoxLayout(this);
    column->setSpacing(10);
    // One pixel on each side of the 163 wide entries makes up the pane's width of 165 and leaves
    // the right edge free for the line paintEvent() draws.
    column->setContentsMargins(1, 0, 1, 2);
    column->addSpacing(5);
    column->addWidget(m_pcBackupEntry);
    column->addWidget(m_pcClientList);
    column->addWidget(m_clientListSeparator, 4);
    column->addWidget(m_mobileEntry);
    m_mobileGroup = new QWidget(this);
    auto *group = new QVBoxLayout(m_mobileGroup);
    group->setSpacing(0);
    group->setContentsMargins(0, 0, 0, 0);
    // Rows 2 to 6 are the media categories and the safebox. They sit in a widget of their own so
    // that a single call shows or hides them together.
    for (int i = 2; i <= 6; ++i)
        group->addWidget(m_entries.at(i));
    column->addWidget(m_mobileGroup);
    column->addWidget(m_shareSeparator, 4);
    column->addWidget(m_serverShareEntry);
    column->addStretch();

    QFont labelFont(kFontFamily, 7);
    labelFont.setWeight(57);
    auto makeLabel = [this, &labelFont](const QString &text, Qt::Alignment alignment) {
        auto *label = new QLabel(text, this);
        label->setAlignment(alignment);
        label->setFont(labelFont);
        QPalette pal = label->palette();
        pal.setColor(QPalette::WindowText, QColor(QStringLiteral("#757575")));
        label->setPalette(pal);
        return label;
    };
    m_storageBar = new QProgressBar(this);
    m_storageBar->setStyleSheet(m_progressStyleNormal);
    m_storageBar->setTextVisible(false);
    m_storageBar->setFixedHeight(5);
    m_storageBar->setRange(0, 100);
    m_storageBar->setValue(0);
    m_availableLabel = makeLabel(QStringLiteral("已用"), Qt::AlignLeft | Qt::AlignTop);
    m_totalLabel = makeLabel(QStringLiteral("可用"), Qt::AlignRight | Qt::AlignTop);
    m_availableLabel->setFixedHeight(18);
    m_totalLabel->setFixedHeight(18);
    m_warningLabel = makeLabel(QString(), Qt::AlignLeft);
    m_warningLabel->setWordWrap(true);
    m_warningLabel->setStyleSheet(QStringLiteral("QLabel{color: #CF392C;}"));

    auto *storage = new QVBoxLayout;
    storage->setSpacing(2);
    storage->setContentsMargins(20, 0, 20, 0);
    storage->addWidget(m_storageBar);
    auto *labels = new QHBoxLayout;
    labels->setSpacing(0);
    labels->setContentsMargins(0, 0, 0, 0);
    labels->addWidget(m_availableLabel);
    labels->addWidget(m_totalLabel);
    storage->addLayout(labels);
    storage->addWidget(m_warningLabel);
    column->addLayout(storage);
}

// Shows or hides the categories and lets the mobile entry's arrow follow. isVisibleTo() answers
// for the group within this pane, so the comparison also holds while the pane itself is not on
// screen.
void LeftWidget::setMobileGroupVisible(bool visible)
{
    if (m_mobileGroup->isVisibleTo(this) == visible)
        return;
    m_mobileGroup->setVisible(visible);
    m_mobileEntry->updateArrow();
}

// Runs for the entry that lost its check as well as for the one that gained it. Group visibility
// and the own-backup flag are updated in both cases, even during syncSelection(); the sort key and
// the signals are touched only for a newly checked entry while user actions are enabled. The slot
// depends on sender(), so a plain call from code returns at once.
void LeftWidget::onClicked(bool checked)
{
    QObject *entry = sender();
    if (!entry)
        return;
    const QString superior = entry->property("superior").toString();
    const QString name = entry->objectName();
    setMobileGroupVisible(superior == QLatin1String("mobile"));
    // Client buttons carry their uuid as object name, so this follows the check of this session's
    // own client in both directions. The empty test keeps a session without a uuid from matching a
    // button whose name is empty.
    if (!g_config.sessionInfo.uuid.isEmpty() && name == g_config.sessionInfo.uuid)
        g_config.isOwnBackup = checked;
    if (!checked || !m_userActionEnabled)
        return;
    // Sorting by duration applies to videos alone, so any other entry falls back to name. This
    // comes before the signals, so that a directly connected slot already finds the new key.
    if (g_config.sortTypeOne == 3 && name != QLatin1String("video"))
        g_config.sortTypeOne = 0;
    if (name == QLatin1String("pic") || name == QLatin1String("doc") || name == QLatin1String("audio")
        || name == QLatin1String("video"))
        emit checkuuid();
    // A client button leads to a folder, not to a file type. With uuid "a1" and name "Office" the
    // path is "backup/a1" and the display path "backup/Office/". The top entry "pcclient" has the
    // same superior but is excluded here and goes out through fileTypeChanged.
    if (superior == QLatin1String("pcclient") && name != QLatin1String("pcclient")) {
        emit OnHandlePathChangedSignal(QStringLiteral("backup/%1").arg(name),
                                       QStringLiteral("backup/%1/").arg(entry->property("showpath").toString()),
                                       PcStation, ReasonJump);
        return;
    }
    emit fileTypeChanged(name);
}

// Marks the entry of a location without sending the window there again. The flag works because
// toggled is delivered directly: onClicked() has run and returned before setChecked() does. Each
// path through the switch must therefore reach the last line, or later clicks would stay silent.
void LeftWidget::syncSelection(const QString &displayPath, WorkStation ws)
{
    m_userActionEnabled = false;
    switch (ws) {
    case MobileStation:
        m_mobileEntry->setChecked(true);
        break;
    case SafeboxStation:
        m_safeboxEntry->setChecked(true);
        break;
    case ShareStation:
        m_serverShareEntry->setChecked(true);
        break;
    default: {
        // The second part of the display path names the client: "backup/Office/docs" gives
        // "Office", while "backup/" gives an empty name and so the top entry.
        const QString name = displayPath.section(QLatin1Char('/'), 1, 1).trimmed();
        if (name.isEmpty()) {
            m_pcBackupEntry->setChecked(true);
            break;
        }
        for (QPushButton *button : pcClientButtons()) {
            // The button's own text may be elided, so the tooltip text is compared. If no button
            // matches, the selection stays as it was.
            if (PlainText::toolTipText(button) == name) {
                button->setChecked(true);
                break;
            }
        }
        break;
    }
    }
    m_userActionEnabled = true;
}

// The client buttons in row order; a row without a button is skipped, so an index here need not
// equal the row.
QList<QPushButton *> LeftWidget::pcClientButtons() const
{
    QList<QPushButton *> buttons;
    for (int row = 0; row < m_pcClientList->count(); ++row)
        if (auto *button = qobject_cast<QPushButton *>(m_pcClientList->itemWidget(m_pcClientList->item(row))))
            buttons.append(button);
    return buttons;
}

// Asks for the client list only while the window stands at the top folder of the PC backups (file
// type 7). Anywhere else nothing is sent and the shown list stays.
void LeftWidget::loadPcClients()
{
    if (!m_host || m_host->getCurrentPath() != QLatin1String("backup/") || m_host->getFileType() != 7)
        return;
    const QString root = QStringLiteral("backup/");
    auto *thread = new FileInfoListThread(0, QStringList{QStringLiteral("win")}, root, root, QStringLiteral("all"),
                                          orderText(), 0, kPcListPageSize);
    // The callbacks keep their own copy of the number. If request 4 is out and a second call or
    // dropPendingReplies() raises the counter to 5, the answer to 4 no longer matches and changes
    // nothing.
    const quint64 request = ++m_pcListRequest;
    startRequest(
        thread, this, &FileInfoListThread::myfinished,
        [this, request](QVariant list, int pages) {
            if (request == m_pcListRequest)
                OnGetPcClientList(list, pages);
        },
        &FileInfoListThread::myerror,
        [this, request](int code, QString message) {
            if (request == m_pcListRequest)
                OnGetPcClientRrror(code, message);
        });
}

void LeftWidget::dropPendingReplies()
{
    ++m_pcListRequest;
    ++m_spaceRequest;
    // A dropped answer never reaches onSpaceReply(), which otherwise clears this flag. Left set,
    // it would make each later timer tick return without asking.
    m_spaceRequestOut = false;
}

// The list is at most five rows high, so from the sixth on it scrolls and rows give up 12 pixels
// for the scroll bar. At scale 1.0 that is 163 pixels for five rows and 151 for six.
int LeftWidget::pcRowWidth(int rows) const
{
    const int width = int(163 * m_scale);
    return rows > 5 ? width - 12 : width;
}

// The left padding of 60 (scaled) and the right one of 10 are subtracted again where the names are
// elided; change them together, or names get cut too early or run past the edge.
QString LeftWidget::pcButtonStyle() const
{
    return QStringLiteral(
               "QPushButton{border-style:none; color:#FBF9FD; background:#1F1E21; text-align:left; "
               "padding-left:%1px; padding-right:10px;}QPushButton:hover{border-style:none; background:#28324D; "
               "color:#FBF9FD;}QPushButton:checked{border-style:none; color:#FFFFFF; background:#4A81FD;}")
        .arg(int(60 * m_scale));
}

// Empties the list from the top. The button is fetched before its item is taken, since it can't be
// looked up through the item afterwards, and it leaves the button group before it is deleted.
// takeItem() hands the item over to the caller, hence the delete.
void LeftWidget::clearPcClientList()
{
    while (m_pcClientList->count() > 0) {
        QListWidgetItem *item = m_pcClientList->item(0);
        QWidget *button = m_pcClientList->itemWidget(item);
        m_pcClientList->removeItemWidget(item);
        if (auto *b = qobject_cast<QPushButton *>(button))
            m_buttonGroup->removeButton(b);
        delete m_pcClientList->takeItem(0);
        delete button;
    }
}

// Replaces the whole list with one checkable button per record. An empty answer leaves a list of
// height zero, while seven clients at scale 1.0 give five visible rows, 180 pixels.
void LeftWidget::OnGetPcClientList(QVariant list, int)
{
    const QuorixPC::FileInfoList records = list.value<QuorixPC::FileInfoList>();
    clearPcClientList();
    const int n = records.size();
    const int rowWidth = pcRowWidth(n);
    const int rowHeight = int(36 * m_scale);
    const QFont font = GetDpiFont(m_scale, 57, kFontFamily);
    const QString style = pcButtonStyle();
    QWidget *filter = m_host ? m_host->navigationWindow() : nullptr;
    for (const QuorixPC::FileInfo &record : records) {
        const QString name = record.name;
        const QString tip = record.udelete == 1 ? name + kDeregistered : name;
        // The folder below "backup/" is the client's uuid: "backup/a1" gives "a1". It becomes the
        // button's object name, which onClicked() builds the path from.
        const QString uuid = record.path.section(QLatin1Char('/'), 1, 1).trimmed();
        // Remembers the name of this session's own client for getClientName(). If no record
        // matches, the earlier name is kept.
        if (!uuid.isEmpty() && uuid == g_config.sessionInfo.uuid)
            m_clientName = name;
        auto *item = new QListWidgetItem(m_pcClientList);
        item->setSizeHint(QSize(rowWidth, rowHeight));
        item->setData(Qt::UserRole, uuid);
        auto *button = new PcClientButton;
        button->setObjectName(uuid);
        button->setFont(font);
        // The width left for text is the row less both paddings: 163 - 60 - 10 = 93 pixels at
        // scale 1.0 with up to five clients. The tooltip keeps the text uncut.
        const QString elided = ElideText(PlainText::shown(tip), rowWidth - int(60 * m_scale) - 10, font, Qt::ElideMiddle);
        button->setText(elided);
        button->setFocusPolicy(Qt::StrongFocus);
        button->setAccessibleName(elided);
        button->setCheckable(true);
        button->setFlat(false);
        button->setStyleSheet(style);
        // With -1 Qt gives the button a negative id of its own, so it can't clash with the ids 0
        // to 7 of the fixed entries.
        m_buttonGroup->addButton(button, -1);
        m_pcClientList->setItemWidget(item, button);
        PlainText::setToolTip(button, tip);
        if (filter)
            button->installEventFilter(filter);
        button->setProperty("ignore", true);
        button->setProperty("superior", QStringLiteral("pcclient"));
        // The bare name without the deregistered mark, as it goes into the display path.
        button->setProperty("showpath", name);
        connect(button, &QPushButton::toggled, this, &LeftWidget::onClicked);
    }
    m_pcClientList->setFixedSize(int(163 * m_scale), qMin(n, 5) * rowHeight);
    // The checked button shows the selection, so the list itself keeps no current row.
    m_pcClientList->setCurrentRow(-1);
}

void LeftWidget::OnGetPcClientRrror(int, QString)
{
    // A failed listing keeps the list the pane shows.
}

void LeftWidget::OnTimerRefreshDiskSize()
{
    // One request at a time: a tick while the box has not answered yet is skipped, and nothing
    // here waits, so no tick can run inside another.
    if (m_spaceRequestOut)
        return;
    m_spaceRequestOut = true;
    const quint64 request = ++m_spaceRequest;
    auto *thread = new GetSpaceThread;
    startRequest(
        thread, this, &GetSpaceThread::myfinished,
        [this, request](qlonglong total, qlonglong, qlonglong available) {
            if (request == m_spaceRequest)
                onSpaceReply(true, total, available);
        },
        &GetSpaceThread::myerror,
        [this, request](int, QString) {
            if (request == m_spaceRequest)
                onSpaceReply(false, 0, 0);
        });
}

// Ends a space request, answered or failed. Both outcomes clear the flag so that the next tick may
// ask again, and both send diskSizeRefreshed; a failure leaves the last figures on display.
void LeftWidget::onSpaceReply(bool ok, qlonglong total, qlonglong available)
{
    m_spaceRequestOut = false;
    if (ok) {
        // Whole percent, rounded down, with a total of zero counted as nothing free. With 1000 in
        // total, 250 available gives 25 and the normal bar at 75; 199 available gives 19, below
        // the limit of 20, so the bar turns to the warning style at 81.
        const qint64 percentFree = total != 0 ? qint64(available) * 100 / qint64(total) : 0;
        if (available <= 0 || total <= 0 || percentFree < 20) {
            m_warningLabel->setText(QStringLiteral("设备空间不足，\r\n请扩充空间后再行使用"));
            m_storageBar->setStyleSheet(m_progressStyleWarning);
        } else {
            m_storageBar->setStyleSheet(m_progressStyleNormal);
            m_warningLabel->clear();
        }
        m_storageBar->setValue(int(100 - percentFree));
        // A negative figure would turn into a huge number as unsigned, so it is shown as zero.
        m_availableLabel->setText(QStringLiteral("可用 ") + FormatSize(quint64(qMax<qlonglong>(available, 0)), 1));
        m_totalLabel->setText(QStringLiteral("共") + FormatSize(quint64(qMax<qlonglong>(total, 0)), 1));
    }
    emit diskSizeRefreshed(ok);
}

// Asks at once instead of after the first interval. Calling it again while the timer runs asks
// again but leaves the running interval alone.
void LeftWidget::startDiskSizeTimer()
{
    OnTimerRefreshDiskSize();
    if (!m_diskSizeTimer->isActive())
        m_diskSizeTimer->start(kDiskSizeIntervalMs);
}

// Stops the ticks only. A request already sent still updates the gauge when it is answered, unless
// dropPendingReplies() is called.
void LeftWidget::stopDiskSizeTimer()
{
    m_diskSizeTimer->stop();
}

// Works from the sizes at scale 1.0 each time, so repeated calls don't add up: at 1.5 an entry is
// 244 by 54, fractions cut off. The scale is stored first because pcRowWidth() and pcButtonStyle()
// read it.
void LeftWidget::applyDpiScale(double scale)
{
    m_scale = scale;
    for (XPushButton *entry : qAsConst(m_entries)) {
        entry->applyDpiScale(scale);
        entry->setFixedSize(int(163 * scale), int(36 * scale));
    }
    setFixedWidth(int(165 * scale));
    m_availableLabel->setFixedHeight(int(18 * scale));
    m_totalLabel->setFixedHeight(int(18 * scale));
    m_warningLabel->setFixedHeight(int(36 * scale));
    m_clientListSeparator->setFixedSize(int(161 * scale), int(1 * scale));
    m_shareSeparator->setFixedSize(int(161 * scale), int(1 * scale));
    m_storageBar->setFixedHeight(int(5 * scale));

    const int n = m_pcClientList->count();
    const int rowWidth = pcRowWidth(n);
    const int rowHeight = int(36 * scale);
    m_pcClientList->setFixedSize(int(163 * scale), qMin(n, 5) * rowHeight);
    const QFont font = GetDpiFont(scale, 57, kFontFamily);
    const QString style = pcButtonStyle();
    for (int row = 0; row < n; ++row) {
        QListWidgetItem *item = m_pcClientList->item(row);
        item->setSizeHint(QSize(rowWidth, rowHeight));
        if (auto *button = qobject_cast<QPushButton *>(m_pcClientList->itemWidget(item))) {
            button->setFont(font);
            // Elides from the tooltip's full text; the text on the button may already be cut and
            // could not grow back at a larger scale.
            button->setText(
                ElideText(PlainText::shown(PlainText::toolTipText(button)), rowWidth - int(60 * scale) - 10, font, Qt::ElideMiddle));
            button->setStyleSheet(style);
        }
    }
}

// The area of the PC backup entry together with the client list below it, ending five pixels above
// the separator. It is in window coordinates, or in the pane's own if there is no window.
QRect LeftWidget::pcBackupGuideRect() const
{
    QWidget *window = m_host ? m_host->navigationWindow() : nullptr;
    const QPoint topLeft = window ? m_pcBackupEntry->mapTo(window, QPoint(0, 0)) : m_pcBackupEntry->pos();
    const QPoint separator =
        window ? m_clientListSeparator->mapTo(window, QPoint(0, 0)) : m_clientListSeparator->pos();
    return QRect(topLeft.x(), topLeft.y(), m_pcBackupEntry->width(), separator.y() - 5 - topLeft.y());
}

// The mobile entry alone, without its categories, in the same coordinates as pcBackupGuideRect().
QRect LeftWidget::mobileBackupGuideRect() const
{
    QWidget *window = m_host ? m_host->navigationWindow() : nullptr;
    return QRect(window ? m_mobileEntry->mapTo(window, QPoint(0, 0)) : m_mobileEntry->pos(), m_mobileEntry->size());
}

QRect LeftWidget::serverShareGuideRect() const
{
    QWidget *window = m_host ? m_host->navigationWindow() : nullptr;
    return QRect(window ? m_serverShareEntry->mapTo(window, QPoint(0, 0)) : m_serverShareEntry->pos(),
                 m_serverShareEntry->size());
}

// The pane is declared opaque in the constructor, so Qt does not clear it beforehand: the fill has
// to cover the full rectangle, or old pixels would remain. The line at the right edge is drawn
// after it, on top.
void LeftWidget::paintEvent(QPaintEvent *event)
{
    QWidget::paintEvent(event);
    QPainter painter(this);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(QStringLiteral("#1F1E21")));
    painter.drawRect(rect());
    painter.setPen(QColor(QStringLiteral("#000000")));
    painter.drawLine(width() - 1, 0, width() - 1, height());
}

void LeftWidget::enterEvent(QEvent *)
{
    setCursor(Qt::ArrowCursor);
}
