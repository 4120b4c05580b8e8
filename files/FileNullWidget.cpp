/*
 * Builds the placeholder that stands in for missing rows and relays its blank-area menu to the
 * window and the icon view. setNullType is the way in: from the reason and the host's path it
 * picks the picture, the texts and the rows to show, then centres, shows and raises the widget;
 * hideNull takes it away again. Page, path, root and file area are read from the host at the time
 * of the call, so the host has to be up to date first. updateDpi stores the scale that centre and
 * applyFonts work with.
 */
#include "FileNullWidget.h"

#include "ClickedLabel.h"
#include "CommonUtils.h"
#include "FileBrowserHost.h"
#include "FileMenu.h"
#include "FileView.h"
#include "GlobalConfig.h"
#include "SMessageBox.h"

#include <QCursor>
#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QVBoxLayout>

namespace {

QStringList nullPathParts(const QString &path)
{
    return path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

// Connects by name, since the window is known here as a plain QWidget and its slots can be looked
// up at run time alone. The digits 2 and 1 are the prefixes Qt's SIGNAL and SLOT macros put before
// a signature. A null receiver or a slot it does not have leaves the menu entry without effect and
// without a Qt warning.
void connectIfPresent(QObject *sender, const char *signal, QObject *receiver, const char *slot)
{
    if (!receiver)
        return;
    const QByteArray slotSignature = QByteArray(slot) + "()";
    if (receiver->metaObject()->indexOfMethod(slotSignature.constData()) < 0)
        return;
    QObject::connect(sender, QByteArray("2" + QByteArray(signal) + "()").constData(), receiver,
                     QByteArray("1" + slotSignature).constData());
}

} // namespace

FileNullWidget::FileNullWidget(QWidget *parent, FileBrowserHost *host)
    : QWidget(parent), m_host(host)
{
    setAcceptDrops(true);
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, &FileNullWidget::ShowContextMenu);
    setFixedSize(220, 220);

    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, QColor(QStringLiteral("#DFDCE1")));

    m_picture = new QLabel(this);
    m_picture->setScaledContents(true);
    m_picture->setPixmap(QPixmap(QStringLiteral(":/filenull/FileNull/null.png")));
    m_picture->setFixedSize(100, 100);
    m_firstLine = new QLabel(this);
    m_secondLine = new QLabel(this);
    for (QLabel *line : {m_firstLine, m_secondLine}) {
        line->setAlignment(Qt::AlignHCenter);
        line->setFixedSize(210, 20);
    }
    m_hintRow = new QWidget(this);
    m_hintRow->setFixedSize(200, 20);
    m_loginLabel = new QLabel(tr("请登录"), m_hintRow);
    m_loginLabel->setFixedSize(42, 20);
    m_linkLabel = new ClickedLabel(m_hintRow);
    m_linkLabel->setText(QStringLiteral("移动客户端"));
    m_linkLabel->setFixedSize(68, 20);
    m_uploadLabel = new QLabel(tr("上传/备份文件"), m_hintRow);
    m_uploadLabel->setFixedSize(90, 20);
    for (QLabel *label : {m_firstLine, m_secondLine, m_loginLabel,
                          static_cast<QLabel *>(m_linkLabel), m_uploadLabel})
        label->setPalette(pal);
    const QFont font = GetDpiFont(g_config.dpiScale, 57, QStringLiteral("微软雅黑"));
    for (QLabel *label : {m_firstLine, m_secondLine, m_loginLabel, m_uploadLabel})
        label->setFont(font);

    auto *hint = new QHBoxLayout(m_hintRow);
    hint->setSpacing(0);
    hint->setContentsMargins(0, 0, 0, 0);
    // The stretch here and the one after the labels keep the three together in the middle of the
    // row, so they read as one sentence.
    hint->addStretch();
    hint->addWidget(m_loginLabel);
    hint->addWidget(m_linkLabel);
    hint->addWidget(m_uploadLabel);
    hint->addStretch();
    m_hintRow->hide();

    m_retryLabel = new ClickedLabel(this);
    m_retryLabel->setText(tr("刷新"));
    m_retryLabel->setAlignment(Qt::AlignHCenter);
    m_retryLabel->setFixedSize(210, 20);
    m_retryLabel->setCursor(Qt::PointingHandCursor);
    m_retryLabel->setStyleSheet(QStringLiteral("color: #3A8EE6; text-decoration: underline;"));
    m_retryLabel->setFont(font);
    m_retryLabel->hide();
    connect(m_retryLabel, &ClickedLabel::clicked, this, &FileNullWidget::retryListing);

    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(10);
    layout->setContentsMargins(0, 20, 0, 0);
    layout->addWidget(m_picture, 0, Qt::AlignHCenter);
    layout->addWidget(m_firstLine, 0, Qt::AlignHCenter);
    layout->addWidget(m_secondLine, 0, Qt::AlignHCenter);
    layout->addWidget(m_hintRow, 0, Qt::AlignHCenter);
    layout->addWidget(m_retryLabel, 0, Qt::AlignHCenter);
    layout->addStretch();
    hide();
}

QString FileNullWidget::firstLine() const { return m_firstLine->text(); }
QString FileNullWidget::secondLine() const { return m_secondLine->text(); }
// This and the two below ask isHidden and not isVisible: the answer is the row's own state, even
// while the placeholder or its window is not on screen.
bool FileNullWidget::secondLineShown() const { return !m_secondLine->isHidden(); }
bool FileNullWidget::hintRowShown() const { return !m_hintRow->isHidden(); }
bool FileNullWidget::retryShown() const { return !m_retryLabel->isHidden(); }

void FileNullWidget::setNullType(NullFileType type)
{
    if (m_host->browserPageIndex() > 2) {
        hideNull();
        return;
    }
    const QString path = m_host->browserPath();
    const bool failed = type == NullListingFailed;
    // A failed listing is no empty folder: another picture, and the way to ask again.
    m_picture->setPixmap(QPixmap(failed ? QStringLiteral(":/common/Common/tip.png")
                                        : QStringLiteral(":/filenull/FileNull/null.png")));
    // Set for every reason and not just for a failure, so that an empty folder listed after a
    // failed one loses the retry link.
    m_retryLabel->setVisible(failed);
    switch (type) {
    case NullListingFailed:
        m_firstLine->setText(tr("获取文件列表失败！"));
        m_secondLine->clear();
        m_secondLine->hide();
        m_hintRow->hide();
        break;
    case NullMobileFolder:
        if (path == QLatin1String("backup/")) {
            m_firstLine->setText(tr("目前没有备份文件哦"));
            m_secondLine->hide();
            m_hintRow->show();
        } else {
            m_firstLine->setText(tr("没有任何文件哦"));
        }
        break;
    case NullPictures:
    case NullVideos:
    case NullMusic:
    case NullDocuments:
    case NullSafeboxFolder:
    case NullSearch: {
        static const QHash<int, const char *> texts = {
            {NullPictures, "没有任何图片文件哦"}, {NullVideos, "没有任何视频文件哦"},
            {NullMusic, "没有任何音乐文件哦"},   {NullDocuments, "没有任何文档文件哦"},
            {NullSafeboxFolder, "没有任何文件哦"}, {NullSearch, "没有与搜索条件匹配的项"}};
        // The case labels above match the keys of the table one for one, so the lookup finds a
        // text; a reason added to the labels needs an entry in the table as well, or value() gives
        // a null pointer.
        m_firstLine->setText(tr(texts.value(type)));
        m_secondLine->show();
        m_hintRow->hide();
        break;
    }
    case NullShareOrPcFolder: {
        m_firstLine->setText(tr("没有任何文件哦"));
        if (g_config.isOwnBackup) {
            const QStringList parts = nullPathParts(path);
            // Both hints go by depth. safebox/u1/ has two parts and gets the upload hint; a path
            // of three parts gets the backup-settings hint when its last part is 备份 and the upload
            // hint otherwise. Other depths keep the plain first line.
            if (path.startsWith(QLatin1String("safebox")) && parts.size() == 2) {
                m_firstLine->setText(tr("目前没有任何上传文件哦！"));
                m_secondLine->setText(tr("请点击上传按钮进行添加"));
            } else if (parts.size() == 3) {
                m_firstLine->setText(tr("目前没有任何备份哦,"));
                m_secondLine->setText(parts.at(2) == QStringLiteral("备份")
                                          ? tr("请点击备份设置开始您的备份之旅")
                                          : tr("请点击上传按钮进行添加"));
            }
        }
        m_secondLine->show();
        m_hintRow->hide();
        break;
    }
    // A value without a case leaves the texts as they are, yet the placeholder is still shown
    // below; taking it away is the job of hideNull.
    default:
        break;
    }
    centre();
    show();
    raise();
}

void FileNullWidget::hideNull()
{
    // Cleared and not just hidden, because the category and search reasons show this line again
    // without giving it a text.
    m_secondLine->clear();
    m_hintRow->hide();
    m_retryLabel->hide();
    hide();
}

void FileNullWidget::centre()
{
    QWidget *area = m_host->browserFileArea();
    if (!area)
        return;
    const QRect geometry = area->geometry();
    // Fixed figures stand in for the widget's own size. In an area of 1000 by 600 the widget goes
    // to 370, 240 at scale 1 and to 305, 210 at scale 1.5. The position is relative to the parent,
    // and the area's size alone counts, not its offset.
    move(int((geometry.width() - 260 * m_scale) / 2), int((geometry.height() - 120 * m_scale) / 2));
}

void FileNullWidget::applyFonts()
{
    const QFont font = GetDpiFont(m_scale, 57, QStringLiteral("微软雅黑"));
    for (QLabel *label : {m_firstLine, m_secondLine, m_loginLabel,
                          static_cast<QLabel *>(m_linkLabel), m_uploadLabel,
                          static_cast<QLabel *>(m_retryLabel)})
        label->setFont(font);
}

void FileNullWidget::updateDpi(double scale)
{
    // Stored first, because applyFonts and centre below read it. Sizes are cut to whole pixels: at
    // 1.25 a width of 42 becomes 52.
    m_scale = scale;
    auto scaled = [scale](int w, int h) { return QSize(int(w * scale), int(h * scale)); };
    setFixedSize(scaled(240, 220));
    m_picture->setFixedSize(scaled(100, 100));
    m_firstLine->setFixedSize(scaled(220, 20));
    m_secondLine->setFixedSize(scaled(220, 20));
    m_hintRow->setFixedSize(scaled(200, 20));
    m_loginLabel->setFixedSize(scaled(42, 20));
    m_linkLabel->setFixedSize(scaled(68, 20));
    m_uploadLabel->setFixedSize(scaled(90, 20));
    m_retryLabel->setFixedSize(scaled(220, 20));
    applyFonts();
    if (isVisible())
        centre();
}

void FileNullWidget::sizeChanged(const QSize &)
{
    // A hidden placeholder can skip this, since setNullType centres it before showing it.
    if (isVisible())
        centre();
}

void FileNullWidget::ShowContextMenu(const QPoint &)
{
    QWidget *window = m_host->browserWindow();
    const int type = m_host->browserFileType();
    FileMenu *menu = nullptr;
    // File types 2 and 4 have their own menu in time-axis mode; everything else gets the
    // blank-area menu, which depends on the work station.
    if ((type == 2 || type == 4) && g_config.timeAxisMode)
        menu = FileMenu::createMediaMenu(0, window);
    else
        menu = FileMenu::createBlankMenu(m_host->browserWorkStation(), m_host, window);
    if (!menu)
        return;
    connectIfPresent(menu, "refresh", window, "onRefresh");
    connectIfPresent(menu, "showicon", window, "onShowIcon");
    connectIfPresent(menu, "showlist", window, "onShowList");
    connectIfPresent(menu, "sortbyname", window, "onSortByName");
    connectIfPresent(menu, "sortbytime", window, "onSortByTime");
    connectIfPresent(menu, "sortbysize", window, "onSortBySize");
    connectIfPresent(menu, "sortup", window, "onSortUp");
    connectIfPresent(menu, "sortdown", window, "onSortDown");
    // The write entries and the duration key do here what they do on the icon view's blank area.
    connectIfPresent(menu, "sortByDurationSignal", window, "OnSortByDurationSlot");
    // m_fileView stays null until setFileView is called, and until then these three entries do
    // nothing.
    connectIfPresent(menu, "newdir", m_fileView, "onNewDir");
    connectIfPresent(menu, "upload", m_fileView, "upload");
    connectIfPresent(menu, "UploadFolder", m_fileView, "UploadFolder");
    // exec returns when the menu has closed, so the connections above have to be made before it.
    menu->exec(QCursor::pos());
    menu->deleteLater();
}

void FileNullWidget::enterEvent(QEvent *event)
{
    setCursor(Qt::ArrowCursor);
    QWidget::enterEvent(event);
}

void FileNullWidget::dragEnterEvent(QDragEnterEvent *event)
{
    const QMimeData *data = event->mimeData();
    // Qt delivers a drop to a widget that has accepted the drag, so refusing it here also keeps
    // dropEvent from running outside the share area.
    if (m_host->browserRoot() != QLatin1String("share/")
        || !(data->hasUrls() || data->hasFormat(QStringLiteral("Quillon FileInfos")))) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

void FileNullWidget::dropEvent(QDropEvent *event)
{
    // Drags in the internal format pass dragEnterEvent but end here without a message, as they
    // carry no URLs.
    if (!event->mimeData()->hasUrls() || m_host->browserRoot() != QLatin1String("share/"))
        return;
    SMessageBox::showMessage(m_host->browserWindow(), tr("提示"), tr("该操作仅支持在服务器端进行！"), 0,
                             QStringLiteral(":/common/Common/tip.png"));
}
