/*
 * Builds the navigation bar and keeps it in step with the host. It shows either the crumbs or a
 * filter row with the device list and category buttons; handlePathChanged() and fileTypeChanged()
 * read the host's file type and choose between them. Filter choices are written to g_config and
 * then announced, by OnViewChangedSignal for grouping or by onRefresh() on the host for the
 * document type. Code that sets a filter or refills the device list itself has to silence those
 * signals, or the change would be announced as if the user had made it.
 */
#include "PathWidget.h"

#include "BakUserListThread.h"
#include "CommonUtils.h"
#include "GlobalConfig.h"
#include "MetaTypes.h"
#include "NavigationHost.h"
#include "PathGroup.h"
#include "PlainText.h"
#include "SPushButton.h"
#include "SortMenu.h"
#include "StartRequest.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDebug>
#include <QFile>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStandardItemModel>
#include <QTimer>

namespace {

const QString kPathFontFamily = QStringLiteral("微软雅黑");
const int kSortButtonResetMs = 50;

QString readStyle(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QHBoxLayout *pageLayout(QWidget *page)
{
    auto *box = new QHBoxLayout(page);
    box->setSpacing(0);
    box->setContentsMargins(0, 0, 80, 0);
    return box;
}

}  // namespace

PathWidget::PathWidget(NavigationHost *host, QWidget *parent) : QWidget(parent), m_host(host)
{
    QuorixPC::registerMetaTypes();
    setStyleSheet(readStyle(QStringLiteral(":/qss/Qss/PathWidget.qss")));
    // The bar paints all of its area itself; the window beneath it never shows through.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setupUi();
    setFixedHeight(45);
}

// The object name decides what a button does: OnTimeAxisBtnGroupSlot() picks its branch by it, and
// onDocBtnChecked() stores it as the file type. Adding the button to m_filterButtons lets
// applyDpiScale() reach it.
QPushButton *PathWidget::makeFilterButton(const char *name, const QString &text, QWidget *page)
{
    auto *button = new QPushButton(text, page);
    button->setObjectName(QString::fromLatin1(name));
    button->setFixedSize(65, 30);
    button->setCheckable(true);
    button->setFont(GetDpiFont(g_config.dpiScale, 57, kPathFontFamily));
    QPalette pal = button->palette();
    pal.setColor(QPalette::WindowText, QColor(QStringLiteral("#404040")));
    button->setPalette(pal);
    m_filterButtons.append(button);
    return button;
}

void PathWidget::setupUi()
{
    const QFont font = GetDpiFont(g_config.dpiScale, 57, kPathFontFamily);
    QWidget *window = m_host ? m_host->navigationWindow() : nullptr;

    m_clientBox = new QWidget(this);
    m_clientBox->setFixedSize(130, 30);
    m_clientCombo = new QComboBox(m_clientBox);
    m_clientCombo->setFixedSize(130, 30);
    QPalette comboPalette = m_clientCombo->palette();
    comboPalette.setColor(QPalette::WindowText, QColor(QStringLiteral("#404040")));
    m_clientCombo->setPalette(comboPalette);
    m_clientCombo->setView(new QListView(m_clientCombo));
    m_clientCombo->view()->window()->setWindowFlag(Qt::NoDropShadowWindowHint);
    // This first entry has no user data, so getCurrentUuid() returns an empty string until
    // onCheckUuidOver() refills the list.
    m_clientCombo->addItem(QStringLiteral("所有设备"));
    m_clientCombo->setItemData(0, QStringLiteral("所有设备"), Qt::ToolTipRole);
    m_clientCombo->setFont(font);

    // The label lies over the combo box, and its opaque background hides the text drawn there, so
    // OnComboBoxCurrentTextChanged() decides what is seen. Mouse events pass through it, so a
    // click still opens the list.
    m_comboTextLabel = new QLabel(m_clientCombo);
    m_comboTextLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_comboTextLabel->setStyleSheet(QStringLiteral("background-color: #1F1E21;"));
    m_comboTextLabel->setGeometry(1, 1, m_clientCombo->width() - 40, m_clientCombo->height() - 2);
    // Connected after the first entry is added, because adding it changes the current index and
    // would call onRefresh() on the host while the bar is still being built.
    connectCombo();

    m_timeAxisPage = new QWidget(this);
    m_timeAxisPage->setFixedHeight(30);
    QHBoxLayout *timeBox = pageLayout(m_timeAxisPage);
    m_timeAxisButton = makeFilterButton("btnTimeAxis", QStringLiteral("时间轴"), m_timeAxisPage);
    m_allButton = makeFilterButton("btnAll", QStringLiteral("全部"), m_timeAxisPage);
    timeBox->addWidget(m_timeAxisButton);
    timeBox->addWidget(m_allButton);
    timeBox->addStretch();
    m_timeAxisGroup = new QButtonGroup(this);
    m_timeAxisGroup->setExclusive(true);
    m_timeAxisGroup->addButton(m_allButton);
    m_timeAxisGroup->addButton(m_timeAxisButton);
    // Checked before the connection below: afterwards it would run the slot, which writes g_config
    // and emits a view change.
    m_allButton->setChecked(true);
    connect(m_timeAxisGroup, QOverload<QAbstractButton *, bool>::of(&QButtonGroup::buttonToggled), this,
            &PathWidget::OnTimeAxisBtnGroupSlot);

    m_audioPage = new QWidget(this);
    m_audioPage->setFixedHeight(30);
    QHBoxLayout *audioBox = pageLayout(m_audioPage);
    m_singerButton = makeFilterButton("btnSinger", QStringLiteral("歌手"), m_audioPage);
    m_albumButton = makeFilterButton("btnAlbum", QStringLiteral("专辑"), m_audioPage);
    m_audioAllButton = makeFilterButton("btnAudioAll", QStringLiteral("全部"), m_audioPage);
    audioBox->addWidget(m_singerButton);
    audioBox->addWidget(m_albumButton);
    audioBox->addWidget(m_audioAllButton);
    audioBox->addStretch();
    m_audioGroup = new QButtonGroup(this);
    m_audioGroup->setExclusive(true);
    m_audioGroup->addButton(m_audioAllButton);
    m_audioGroup->addButton(m_albumButton);
    m_audioGroup->addButton(m_singerButton);
    m_audioAllButton->setChecked(true);
    connect(m_audioGroup, QOverload<QAbstractButton *, bool>::of(&QButtonGroup::buttonToggled), this,
            &PathWidget::OnTimeAxisBtnGroupSlot);
    m_audioPage->hide();

    m_docPage = new QWidget(this);
    m_docPage->setFixedHeight(30);
    QHBoxLayout *docBox = pageLayout(m_docPage);
    m_docAllButton = makeFilterButton("docall", QStringLiteral("全部"), m_docPage);
    m_docButton = makeFilterButton("doc", QStringLiteral("DOC"), m_docPage);
    m_xlsButton = makeFilterButton("xls", QStringLiteral("XLS"), m_docPage);
    m_pptButton = makeFilterButton("ppt", QStringLiteral("PPT"), m_docPage);
    m_pdfButton = makeFilterButton("pdf", QStringLiteral("PDF"), m_docPage);
    m_txtButton = makeFilterButton("txt", QStringLiteral("其他"), m_docPage);
    m_docGroup = new QButtonGroup(this);
    m_docGroup->setExclusive(true);
    for (QPushButton *button : docButtons()) {
        docBox->addWidget(button);
        m_docGroup->addButton(button);
        connect(button, &QPushButton::toggled, this, &PathWidget::onDocBtnChecked);
    }
    docBox->addStretch();
    {
        // These buttons are already connected, so the default is set with the signal blocked;
        // otherwise onDocBtnChecked() would change the file type and refresh the host. The group
        // still learns of the checked button, as Qt tells it directly and not through toggled().
        const QSignalBlocker blocker(m_docAllButton);
        m_docAllButton->setChecked(true);
    }
    m_docPage->hide();

    auto *clientBoxLayout = new QHBoxLayout(m_clientBox);
    clientBoxLayout->setSpacing(0);
    clientBoxLayout->setContentsMargins(0, 0, 0, 0);
    clientBoxLayout->addWidget(m_clientCombo);

    m_pathGroup = new PathGroup(m_host, this);
    connect(m_pathGroup, &PathGroup::pathChanged, this, &PathWidget::pathChanged);

    m_sortButton = new SPushButton(this);
    m_sortButton->setObjectName(QStringLiteral("sortButton"));
    m_sortButton->setToolTip(QStringLiteral("排序"));
    m_sortButton->setAccessibleName(QStringLiteral("排序"));
    m_sortButton->setFocusPolicy(Qt::StrongFocus);
    m_sortButton->setProperty("ignore", true);
    if (window)
        m_sortButton->installEventFilter(window);
    connect(m_sortButton, &QPushButton::clicked, this, &PathWidget::onSortMenu);

    m_modeButton = new SPushButton(this);
    m_modeButton->setObjectName(QStringLiteral("modeButton"));
    m_modeButton->setToolTip(g_config.showMode == 0 ? QStringLiteral("列表") : QStringLiteral("网格"));
    m_modeButton->setAccessibleName(QStringLiteral("显示模式"));
    m_modeButton->setFocusPolicy(Qt::StrongFocus);
    m_modeButton->setProperty("ignore", true);
    if (window)
        m_modeButton->installEventFilter(window);
    connect(m_modeButton, &QPushButton::clicked, this, &PathWidget::showmodechange);

    m_filterRow = new QWidget(this);
    m_filterRow->setFixedHeight(30);
    auto *row = new QHBoxLayout(m_filterRow);
    row->setSpacing(0);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(m_clientBox, 0, Qt::AlignVCenter);
    row->addStretch();
    row->addWidget(m_timeAxisPage, 0, Qt::AlignVCenter);
    row->addWidget(m_audioPage, 0, Qt::AlignVCenter);
    row->addWidget(m_docPage, 0, Qt::AlignVCenter);
    row->addStretch();
    m_filterRow->hide();

    auto *bar = new QHBoxLayout(this);
    bar->setSpacing(0);
    bar->setContentsMargins(20, 0, 12, 0);
    bar->addWidget(m_pathGroup, 0, Qt::AlignVCenter);
    bar->addWidget(m_filterRow, 0, Qt::AlignVCenter);
    bar->addSpacing(10);
    bar->addWidget(m_sortButton, 0, Qt::AlignRight | Qt::AlignVCenter);
    bar->addSpacing(18);
    bar->addWidget(m_modeButton, 0, Qt::AlignRight | Qt::AlignVCenter);
    bar->addSpacing(18);

    m_sortMenu = new SortMenu(window);
    m_sortMenu->setSortState(g_config.sortTypeOne, g_config.sortTypeTwo);
}

QList<QPushButton *> PathWidget::docButtons() const
{
    return {m_docAllButton, m_docButton, m_xlsButton, m_pptButton, m_pdfButton, m_txtButton};
}

// The two handles are kept so that disconnectCombo() can remove exactly these connections. Calling
// this twice without a disconnect in between would refresh the host twice for one change and lose
// the first handles.
void PathWidget::connectCombo()
{
    m_comboIndexConnection = connect(m_clientCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
                                     [this](int) {
                                         if (m_host)
                                             m_host->onRefresh();
                                     });
    m_comboTextConnection =
        connect(m_clientCombo, &QComboBox::currentTextChanged, this, &PathWidget::OnComboBoxCurrentTextChanged);
}

void PathWidget::disconnectCombo()
{
    disconnect(m_comboIndexConnection);
    disconnect(m_comboTextConnection);
}

void PathWidget::refreshCrumbs()
{
    m_pathGroup->refresh();
}

void PathWidget::switchPathEditor()
{
    m_pathGroup->switchPathEditor();
}

void PathWidget::setHeaderSortable(bool sortable)
{
    m_headerSortable = sortable;
    emit headerSortableChanged(sortable);
}

void PathWidget::setSortAndModeEnabled(bool enabled)
{
    m_sortButton->setEnabled(enabled);
    m_modeButton->setEnabled(enabled);
}

// The arguments are ignored and the location is read from the host, so the host has to have moved
// before this is called. The types match the category table of the crumbs: 1 documents, 2
// pictures, 3 music, 4 videos.
void PathWidget::handlePathChanged(QString, QString, WorkStation, PathChangedReason)
{
    refreshCrumbs();
    const int v = m_host->getFileType();
    if (v == 1) {
        m_filterRow->show();
        setSortAndModeEnabled(true);
        setHeaderSortable(true);
        m_timeAxisPage->hide();
        m_docPage->show();
        m_clientBox->show();
        m_pathGroup->hide();
    } else if (v >= 2 && v <= 4) {
        m_filterRow->show();
        setSortAndModeEnabled(!g_config.timeAxisMode);
        setHeaderSortable(true);
        m_clientBox->show();
        m_docPage->hide();
        m_timeAxisPage->show();
        m_pathGroup->hide();
    } else {
        m_filterRow->hide();
        const QString path = m_host->getCurrentPath();
        const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        qDebug() << "path" << path;
        // For types 0 and 7, sorting outside the safebox needs at least three segments:
        // "backup/u1/" has two and turns it off, "backup/u1/docs" has three and turns it on. Empty
        // segments are skipped, so a trailing slash doesn't count. The mode button stays on in
        // both cases.
        const bool unsortable =
            (v == 0 || v == 7) && parts.size() < 3 && !path.startsWith(QLatin1String("safebox"));
        m_sortButton->setEnabled(!unsortable);
        setHeaderSortable(!unsortable);
        m_modeButton->setEnabled(true);
        m_clientBox->hide();
        m_docPage->hide();
        m_timeAxisPage->hide();
        m_pathGroup->show();
    }
}

// Takes the type from the host and not from the argument. Unlike handlePathChanged() it also
// switches the audio page, and it doesn't rebuild the crumbs. For types outside 1 to 4 the sort
// and mode buttons keep the state they had.
void PathWidget::fileTypeChanged(QString)
{
    setHeaderSortable(true);
    const int v = m_host->getFileType();
    if (v == 1) {
        m_filterRow->show();
        m_audioPage->hide();
        m_timeAxisPage->hide();
        m_docPage->show();
        m_clientBox->show();
        setSortAndModeEnabled(true);
        m_pathGroup->hide();
    } else if (v == 2 || v == 4) {
        m_filterRow->show();
        m_audioPage->hide();
        setSortAndModeEnabled(!g_config.timeAxisMode);
        m_timeAxisButton->show();
        m_singerButton->hide();
        m_albumButton->hide();
        m_clientBox->show();
        m_timeAxisPage->show();
        m_docPage->hide();
        m_pathGroup->hide();
    } else if (v == 3) {
        m_filterRow->show();
        setSortAndModeEnabled(g_config.audioGroupMode == 0);
        m_timeAxisButton->hide();
        m_singerButton->show();
        m_albumButton->show();
        m_clientBox->show();
        m_audioPage->show();
        m_docPage->hide();
        m_timeAxisPage->hide();
        m_pathGroup->hide();
    } else {
        m_filterRow->hide();
        m_audioPage->hide();
        m_clientBox->hide();
        m_docPage->hide();
        m_timeAxisPage->hide();
        m_pathGroup->show();
    }
}

// Serves both button groups. A change in an exclusive group arrives twice, for the button going
// off and for the one going on, and the first kind is dropped. The mode in g_config is set before
// the signal, so a directly connected receiver already sees it. The signal carries 1 for no
// grouping, 2 for the time axis, 3 for singers and 4 for albums.
void PathWidget::OnTimeAxisBtnGroupSlot(QAbstractButton *button, bool checked)
{
    if (!checked)
        return;
    const QString name = button->objectName();
    if (name == QLatin1String("btnTimeAxis")) {
        setSortAndModeEnabled(false);
        g_config.timeAxisMode = true;
        emit OnViewChangedSignal(2);
    } else if (name == QLatin1String("btnSinger")) {
        setSortAndModeEnabled(false);
        g_config.audioGroupMode = 1;
        emit OnViewChangedSignal(3);
    } else if (name == QLatin1String("btnAlbum")) {
        setSortAndModeEnabled(false);
        g_config.audioGroupMode = 2;
        emit OnViewChangedSignal(4);
    } else if (name == QLatin1String("btnAudioAll")) {
        setSortAndModeEnabled(true);
        g_config.audioGroupMode = 0;
        emit OnViewChangedSignal(1);
    } else {
        setSortAndModeEnabled(true);
        g_config.timeAxisMode = false;
        emit OnViewChangedSignal(1);
    }
}

void PathWidget::onDocBtnChecked(bool checked)
{
    if (!checked || !sender())
        return;
    g_config.fileType = sender()->objectName();
    if (m_host)
        m_host->onRefresh();
}

void PathWidget::onCheckUuid()
{
    auto *thread = new BakUserListThread;
    // The number ties a reply to its request. If request 1 is still running when request 2 starts,
    // m_clientListRequest is 2, and both the list and the error of request 1 are dropped when they
    // come, whatever the order.
    const quint64 request = ++m_clientListRequest;
    startRequest(
        thread, this, &BakUserListThread::myfinished,
        [this, request](QVariant list) {
            if (request == m_clientListRequest)
                onCheckUuidOver(list);
        },
        &BakUserListThread::myerror,
        [this, request](int code, QString message) {
            if (request == m_clientListRequest)
                onCheckUuidError(code, message);
        });
}

// Starts no new request: raising the number is enough to make replies still on their way fail the
// comparison in onCheckUuid(). The threads themselves are not stopped here.
void PathWidget::dropPendingReplies()
{
    ++m_clientListRequest;
}

void PathWidget::onCheckUuidOver(QVariant list)
{
    // Read before clear(), which takes the data of the chosen entry with it.
    const QString remembered = getCurrentUuid();
    // clear(), the first addItem() and setCurrentIndex() can move the current index, and a move
    // would make the host refresh, so the list is refilled with the connections off.
    disconnectCombo();
    const QuorixPC::UuidnameInfoList clients = list.value<QuorixPC::UuidnameInfoList>();
    // The full list is kept, with the clients the combo box leaves out, because
    // getCurrentClientType() searches it.
    g_config.backupClients = clients;
    m_clientCombo->clear();
    const int v = m_host ? m_host->getFileType() : 0;
    bool matched = false;
    for (const QuorixPC::UuidnameInfo &client : clients) {
        if (client.client == QLatin1String("win"))
            continue;
        // iOS devices are not offered for documents and music, so one chosen earlier under another
        // type is not found again and the first entry takes its place.
        if (client.client == QLatin1String("ios") && (v == 1 || v == 3))
            continue;
        m_clientCombo->addItem(client.displayName, client.uuid);
        const int index = m_clientCombo->count() - 1;
        m_clientCombo->setItemData(index, PlainText::toolTip(client.displayName), Qt::ToolTipRole);
        if (client.uuid == remembered) {
            m_clientCombo->setCurrentIndex(index);
            matched = true;
        }
    }
    // The remembered device is gone or filtered out, so the first entry is chosen. The host isn't
    // told, as the connections are off.
    if (!matched)
        m_clientCombo->setCurrentIndex(0);
    connectCombo();
    // While the connections were off the label kept the old name; applyComboStyle() sets its text
    // again and gives the new entries their font.
    applyComboStyle();
}

void PathWidget::onCheckUuidError(int code, QString message)
{
    qDebug() << "get uuid error: " << code << " " << message;
}

QString PathWidget::getCurrentUuid() const
{
    return m_clientCombo->currentData(Qt::UserRole).toString();
}

// Looks the chosen device up in the list kept by onCheckUuidOver(). An id not found there gives an
// empty string, and of several entries with the same id the last one counts.
QString PathWidget::getCurrentClientType() const
{
    const QString uuid = getCurrentUuid();
    QString type;
    for (const QuorixPC::UuidnameInfo &client : qAsConst(g_config.backupClients))
        if (client.uuid == uuid)
            type = client.client;
    return type;
}

void PathWidget::OnComboBoxCurrentTextChanged(const QString &text)
{
    const QFontMetrics metrics(m_comboTextLabel->font());
    QString shown = PlainText::shown(text);
    if (metrics.horizontalAdvance(shown) > m_comboTextLabel->width())
        shown = metrics.elidedText(shown, Qt::ElideRight, m_comboTextLabel->width());
    PlainText::setText(m_comboTextLabel, shown);
    PlainText::setToolTip(m_clientCombo, text);
}

void PathWidget::applyComboStyle()
{
    const QFont font = GetDpiFont(g_config.dpiScale, 57, kPathFontFamily);
    for (int i = 0; i < m_clientCombo->count(); ++i)
        m_clientCombo->setItemData(i, font, Qt::FontRole);
    m_clientCombo->setStyleSheet(readStyle(g_config.dpiScale <= 1.5 ? QStringLiteral(":/qss/Qss/QComboBox.qss")
                                                                      : QStringLiteral(":/qss/Qss/QComboBox2x.qss")));
    OnComboBoxCurrentTextChanged(m_clientCombo->currentText());
}

void PathWidget::onSortMenu()
{
    // The menu opens 90 px left of the bar's right end and 45 px below its top, the bar's unscaled
    // height: in a bar 800 px wide that is x = 799 - 90 = 709.
    const QPoint position = mapToGlobal(rect().topRight()) + QPoint(-90, 45);
    m_sortMenu->setSortState(g_config.sortTypeOne, g_config.sortTypeTwo);
    m_sortMenu->setTimeText(m_host && m_host->getWorkStation() == ShareStation ? QStringLiteral("时间")
                                                                                : QStringLiteral("上传时间"));
    m_sortMenu->setDurationVisible(m_host && m_host->getFileType() == 4);
    m_sortMenu->exec(position);
    QTimer::singleShot(kSortButtonResetMs, m_sortButton, &SPushButton::resetState);
}

// The picture names are put together from mode, state and scale: mode 0 at a scale of 2 gives
// "list_p_2x.png" for hover, and the pressed state uses the same picture.
void PathWidget::onModeChanged(int showMode)
{
    const bool big = g_config.dpiScale > 1.5;
    const QString name = showMode != 0 ? QStringLiteral("icon") : QStringLiteral("list");
    const QString base = QStringLiteral(":/path/Path/") + name;
    const QString x = big ? QStringLiteral("_2x") : QString();
    m_modeButton->setToolTip(showMode != 0 ? QStringLiteral("网格") : QStringLiteral("列表"));
    m_modeButton->setNormalPixmap(base + x + QStringLiteral(".png"));
    m_modeButton->setHoverPixmap(base + QStringLiteral("_p") + x + QStringLiteral(".png"));
    m_modeButton->setPressedPixmap(base + QStringLiteral("_p") + x + QStringLiteral(".png"));
    m_modeButton->setDisabledPixmap(base + QStringLiteral("_d") + x + QStringLiteral(".png"));
}

// Puts the grouping of the current file type back to the plain list. With the group's signals
// blocked OnTimeAxisBtnGroupSlot() doesn't run, so g_config and the sort and mode buttons are set
// here by hand, and no OnViewChangedSignal goes out.
void PathWidget::resetMediaGrouping()
{
    const int v = m_host->getFileType();
    if ((v == 2 || v == 4) && !m_allButton->isChecked()) {
        g_config.timeAxisMode = false;
        setSortAndModeEnabled(true);
        const QSignalBlocker blocker(m_timeAxisGroup);
        m_allButton->setChecked(true);
    }
    if (v == 3 && !m_audioAllButton->isChecked()) {
        g_config.audioGroupMode = 0;
        setSortAndModeEnabled(true);
        const QSignalBlocker blocker(m_audioGroup);
        m_audioAllButton->setChecked(true);
    }
}

// Resets the three filters whatever the file type, without a signal. Unlike resetMediaGrouping()
// it leaves the sort and mode buttons as they are.
void PathWidget::resetFilters()
{
    if (!m_allButton->isChecked()) {
        const QSignalBlocker blocker(m_timeAxisGroup);
        m_allButton->setChecked(true);
        g_config.timeAxisMode = false;
    }
    if (!m_audioAllButton->isChecked()) {
        const QSignalBlocker blocker(m_audioGroup);
        m_audioAllButton->setChecked(true);
        g_config.audioGroupMode = 0;
    }
    if (!m_docAllButton->isChecked()) {
        // Both the old and the new button would emit toggled(), so the whole row is blocked during
        // the change and the file type is then written by hand.
        for (QPushButton *button : docButtons())
            button->blockSignals(true);
        m_docAllButton->setChecked(true);
        for (QPushButton *button : docButtons())
            button->blockSignals(false);
        g_config.fileType = QStringLiteral("docall");
    }
}

// Sizes are cut to whole pixels: 45 at 1.25 is 56.25 and becomes 56. Some fonts, the mode pictures
// and the combo box style follow g_config.dpiScale and not the argument, so g_config has to hold
// the same scale before this is called.
void PathWidget::applyDpiScale(double scale)
{
    m_pathGroup->applyDpiScale(scale);
    setFixedHeight(int(45 * scale));
    m_docPage->setFixedHeight(int(30 * scale));
    m_filterRow->setFixedHeight(int(30 * scale));
    m_timeAxisPage->setFixedHeight(int(30 * scale));
    m_audioPage->setFixedHeight(int(30 * scale));
    m_clientBox->setFixedSize(int(130 * scale), int(30 * scale));
    for (QPushButton *button : qAsConst(m_filterButtons))
        button->setFixedSize(int(65 * scale), int(30 * scale));
    m_sortMenu->applyDpiScale(scale);
    m_clientCombo->setFixedSize(int(130 * scale), int(30 * scale));
    m_clientCombo->setFont(GetDpiFont(scale, 57, kPathFontFamily));
    const QFont font = GetDpiFont(g_config.dpiScale, 57, kPathFontFamily);
    m_comboTextLabel->setFont(font);
    for (QPushButton *button : qAsConst(m_filterButtons))
        button->setFont(font);
    // Needs the combo box's new size from above. At 130 px the label covers 5 to 100 and leaves
    // the last 30 uncovered.
    m_comboTextLabel->setGeometry(5, 1, m_clientCombo->width() - 35, m_clientCombo->height() - 2);

    const QString x = scale <= 1.5 ? QString() : QStringLiteral("_2x");
    m_sortButton->setNormalPixmap(QStringLiteral(":/path/Path/sort%1.png").arg(x));
    m_sortButton->setHoverPixmap(QStringLiteral(":/path/Path/sort_p%1.png").arg(x));
    m_sortButton->setPressedPixmap(QStringLiteral(":/path/Path/sort_p%1.png").arg(x));
    m_sortButton->setDisabledPixmap(QStringLiteral(":/path/Path/sort_d%1.png").arg(x));
    onModeChanged(g_config.showMode);
    // Runs after the label has its new font and width, which the shortened name depends on.
    applyComboStyle();
}

// With WA_OpaquePaintEvent Qt doesn't clear the background first, so the whole rectangle must be
// filled here or old pixels could remain.
void PathWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(QStringLiteral("#272629")));
    painter.drawRect(rect());
}

void PathWidget::enterEvent(QEvent *)
{
    setCursor(Qt::ArrowCursor);
}
