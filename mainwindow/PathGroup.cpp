/*
 * Turns the host's location into a row of crumbs, and a click on a crumb back into a pair of
 * paths. refresh() lets buildCrumbs() make specs from the host's paths, area and file type, and
 * applyCrumbs() writes them onto reused buttons. onClick() joins the object names and texts of
 * those buttons again and emits pathChanged; the row itself changes when refresh() runs for the
 * new location. What buildCrumbs() folds or inserts, onClick() has to undo, so the two must change
 * together.
 */
#include "PathGroup.h"

#include "GlobalConfig.h"
#include "NavigationHost.h"
#include "PPushButton.h"
#include "PathLayout.h"
#include "PlainText.h"

#include <QCoreApplication>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>

namespace {

const int kGotoEndDelayMs = 50;

QString areaName(WorkStation ws)
{
    switch (ws) {
    case ShareStation:
        return QStringLiteral("服务器端共享");
    case PcStation:
        return QStringLiteral("电脑端备份");
    case SafeboxStation:
        return QStringLiteral("保险箱");
    default:
        return QStringLiteral("移动端备份");
    }
}

QString withSlash(const QString &value)
{
    return value.endsWith(QLatin1Char('/')) ? value : value + QLatin1Char('/');
}

// The non-empty segments between "/" and "\\" separators.
QStringList splitSegments(const QString &value)
{
    QStringList parts;
    int start = 0;
    // The loop runs one step past the last character, so the end of the text closes the last
    // segment as a separator would. In "a//b" the second slash finds i equal to start and adds
    // nothing.
    for (int i = 0; i <= value.size(); ++i) {
        if (i < value.size() && value.at(i) != QLatin1Char('/') && value.at(i) != QLatin1Char('\\'))
            continue;
        if (i > start)
            parts.append(value.mid(start, i - start));
        start = i + 1;
    }
    return parts;
}

void appendSegment(QString &value, const QString &segment)
{
    value = withSlash(value) + segment;
}

}  // namespace

PathGroup::PathGroup(NavigationHost *host, QWidget *parent) : QStackedWidget(parent), m_host(host)
{
    setFixedHeight(26);
    setMinimumSize(500, 26);
    setupUi();
    setFocusPolicy(Qt::NoFocus);
    setCurrentWidget(m_crumbPage);
}

PathGroup::~PathGroup() = default;

void PathGroup::setupUi()
{
    m_crumbPage = new QWidget(this);
    auto *crumbBox = new QHBoxLayout(m_crumbPage);
    crumbBox->setSpacing(1);
    crumbBox->setContentsMargins(0, 2, 0, 0);

    m_crumbScrollArea = new QScrollArea(m_crumbPage);
    m_crumbScrollArea->setFrameShape(QFrame::NoFrame);
    m_crumbScrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_crumbScrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_crumbScrollArea->setStyleSheet(QStringLiteral("background-color: rgba(255, 255, 255, 0);"));
    auto *inner = new QWidget;
    m_crumbLayout = new PathLayout(inner);
    m_crumbLayout->setContentsMargins(0, 0, 50, 0);
    m_crumbScrollArea->setWidget(inner);
    m_crumbScrollArea->setWidgetResizable(true);
    m_crumbScrollBar = m_crumbScrollArea->horizontalScrollBar();
    crumbBox->addWidget(m_crumbScrollArea);

    // The editor page exists for F6 but is never shown: the crumbs stay.
    m_editorPage = new QWidget(this);
    m_editorLayout = new QHBoxLayout(m_editorPage);
    m_editorLayout->setContentsMargins(0, 0, 0, 0);
    m_pathEditor = new QLineEdit(m_editorPage);
    m_pathEditor->setObjectName(QStringLiteral("PathEdit"));
    m_pathEditor->setFont(QFont(QStringLiteral("微软雅黑"), 10));
    m_pathEditor->setFixedHeight(height());
    m_pathEditor->setFocusPolicy(Qt::StrongFocus);
    m_pathEditor->installEventFilter(this);
    connect(m_pathEditor, &QLineEdit::returnPressed, this, &PathGroup::onReturn);
    m_editorLayout->addWidget(m_pathEditor, 0, Qt::AlignTop);

    addWidget(m_crumbPage);
    addWidget(m_editorPage);
}

void PathGroup::refresh()
{
    // The window rebuilds the crumbs once when it moves and the bar once more when it follows;
    // the second time nothing has changed.
    const QString key = m_host->getCurrentPath() + QChar(0) + m_host->getCurrentRoot() + QChar(0)
        + QString::number(int(m_host->getWorkStation())) + QChar(0) + QString::number(m_host->getFileType());
    // The parts are joined with null characters, so "a" with "bc" can't give the same key as "ab"
    // with "c". The separators also make the first key differ from the empty m_builtFor.
    if (key != m_builtFor) {
        m_builtFor = key;
        QList<CrumbSpec> specs;
        buildCrumbs(&specs);
        applyCrumbs(specs);
        // The row is laid out and the scroll area follows it now, not a turn of the event loop
        // later: otherwise the first paint after a move up from a deep folder shows the old
        // scroll position, where the crumbs just hidden used to be, as an empty row.
        m_crumbLayout->activate();
        QEvent layoutRequest(QEvent::LayoutRequest);
        QCoreApplication::sendEvent(m_crumbScrollArea, &layoutRequest);
    }
    // Runs for an unchanged location too, so a row the user has scrolled goes back to its deepest
    // crumb.
    QTimer::singleShot(kGotoEndDelayMs, this, &PathGroup::onBtnGotoEnd);
}

void PathGroup::buildCrumbs(QList<CrumbSpec> *specs)
{
    QString path = m_host->getCurrentPath();
    QString displayPath = m_host->getCurrentRoot();
    const WorkStation ws = m_host->getWorkStation();
    const int viewType = m_host->getFileType();
    // A level with no segment or no text gets no crumb, so onClick() can count on both being
    // there.
    auto add = [specs](const QString &segment, const QString &text, bool pcSafebox) {
        if (!segment.isEmpty() && !text.isEmpty())
            specs->append({segment, text, pcSafebox});
    };

    // A mobile file category has no folder levels: it gets one crumb, taken from the table at
    // viewType - 1, so type 2 reads entry 1, "pic". A type outside 1 to 4 leaves the row empty.
    if (ws == MobileStation && viewType != 0) {
        static const char *const kCategories[][2] = {
            {"doc", "文档"}, {"pic", "图片"}, {"audio", "音乐"}, {"video", "视频"}};
        if (viewType >= 1 && viewType <= 4)
            add(QString::fromLatin1(kCategories[viewType - 1][0]), QString::fromUtf8(kCategories[viewType - 1][1]),
                false);
        m_host->showUndoRedo(false);
        return;
    }

    const QString safebox = QStringLiteral("safebox");
    // A PC's safebox is shown as a level below that PC, although its device path starts with
    // "safebox". "safebox/pc1/docs" is first rewritten to "backup/pc1/docs" and then gets
    // "safebox" inserted at index 2: backup, pc1, safebox, docs.
    const bool inPcSafebox = ws == PcStation && path.startsWith(safebox);
    if (inPcSafebox) {
        path = QStringLiteral("backup") + path.mid(safebox.size());
        if (displayPath.startsWith(safebox))
            displayPath = QStringLiteral("backup") + displayPath.mid(safebox.size());
    }

    QStringList pathParts = splitSegments(path);
    QStringList displayParts = splitSegments(displayPath);
    if (inPcSafebox) {
        pathParts.insert(qMin(2, pathParts.size()), safebox);
        displayParts.insert(qMin(2, displayParts.size()), QStringLiteral("保险箱"));
    }

    if (!pathParts.isEmpty()) {
        // The device path can have more leading segments than the display path; the surplus d is
        // folded into the first crumb so that the rest pair up from the right. With
        // "backup/u1/x/photos" and "backup/photos" d is 2: the first crumb stands for
        // "backup/u1/x", the next for "photos". The bounds in both loops also cover a longer
        // display path.
        const int d = qAbs(pathParts.size() - displayParts.size());
        QString head = pathParts.at(0);
        for (int i = 1; i <= d && i < pathParts.size(); ++i)
            head += QLatin1Char('/') + pathParts.at(i);
        add(head, areaName(ws), false);
        // The flag starts at index 2, the inserted safebox level; the area and PC crumbs before it
        // lead to ordinary backup paths.
        for (int j = 1; j < displayParts.size() && j + d < pathParts.size(); ++j)
            add(pathParts.at(j + d), displayParts.at(j), inPcSafebox && j > 1);
    }
    m_host->showUndoRedo(!(ws == SafeboxStation || inPcSafebox));
}

// The crumbs are kept and rewritten rather than made anew: a crumb that is hidden or deleted
// while it has the keyboard focus hands the focus on, and in the window (a dialog) every such
// hand-over walks all of its buttons. The crumb just clicked usually stays where it is.
void PathGroup::applyCrumbs(const QList<CrumbSpec> &specs)
{
    // Spare crumbs at the end go first, from the last one back, so a focus they hold never hops
    // onto another crumb that is about to go too.
    for (int i = m_crumbs.size() - 1; i >= specs.size(); --i)
        m_crumbs.at(i)->hide();
    m_crumbs.clear();
    for (int i = 0; i < specs.size(); ++i) {
        const CrumbSpec &spec = specs.at(i);
        // m_crumbs stays the front part of m_allCrumbs: makeCrumb() is reached when i equals the
        // size of that list, so the crumb it appends lands at index i.
        PPushButton *crumb = i < m_allCrumbs.size() ? m_allCrumbs.at(i) : makeCrumb();
        if (crumb->text() != spec.text) {
            crumb->setText(spec.text);
            PlainText::setToolTip(crumb, spec.text);
            crumb->setAccessibleName(spec.text);
        }
        if (crumb->objectName() != spec.segment)
            crumb->setObjectName(spec.segment);
        if (crumb->property("bPcSafebox").toBool() != spec.pcSafebox)
            crumb->setProperty("bPcSafebox", spec.pcSafebox);
        if (crumb->isHidden())
            crumb->show();
        m_crumbs.append(crumb);
    }
}

PPushButton *PathGroup::makeCrumb()
{
    auto *crumb = new PPushButton(QString(), g_config.dpiScale, m_crumbLayout->parentWidget());
    crumb->setProperty("ignore", true);
    crumb->setProperty("bPcSafebox", false);
    if (QWidget *window = m_host->navigationWindow())
        crumb->installEventFilter(window);
    connect(crumb, &PPushButton::clicked, this, &PathGroup::onClick);
    m_crumbLayout->addWidget(crumb);
    m_allCrumbs.append(crumb);
    return crumb;
}

void PathGroup::onClick()
{
    auto *sender = qobject_cast<PPushButton *>(QObject::sender());
    // Called without a crumb as sender, the lookup gives -1 and nothing happens. The last crumb is
    // the current location, so a click on it is ignored.
    const int index = m_crumbs.indexOf(sender);
    if (index < 0 || index == m_crumbs.size() - 1)
        return;
    const WorkStation ws = m_host->getWorkStation();
    QString root = QStringLiteral("backup/");
    if (ws == ShareStation)
        root = QStringLiteral("share/");
    else if (ws == SafeboxStation)
        root = QStringLiteral("safebox/");

    if (index == 0) {
        emit pathChanged(root, root, ws, ReasonJump);
        return;
    }
    QString path;
    QString display;
    // Undoes the insertion made by buildCrumbs(): crumb 1 is the PC and crumb 2 the inserted
    // level, so real folders start at 3. In the row backup, pc1, safebox, docs, old, a click on
    // docs gives "safebox/pc1/docs/".
    if (sender->property("bPcSafebox").toBool()) {
        path = QStringLiteral("safebox/") + m_crumbs.at(1)->objectName();
        display = QStringLiteral("safebox/") + m_crumbs.at(1)->text();
        if (index == 2) {
            // The same path the file model gives a PC's safebox folder: no trailing "/".
            emit pathChanged(path, display, ws, ReasonJump);
            return;
        }
        for (int i = 3; i <= index; ++i) {
            appendSegment(path, m_crumbs.at(i)->objectName());
            appendSegment(display, m_crumbs.at(i)->text());
        }
    } else {
        // The first crumb's text is a label and not a path, so the display path starts from the
        // root, while the device path starts from that crumb's object name with its folded
        // segments. A click on "photos" after "backup/u1/x" gives "backup/u1/x/photos/" and
        // "backup/photos/".
        display = root;
        path = m_crumbs.at(0)->objectName() + QLatin1Char('/');
        for (int j = 1; j <= index; ++j) {
            appendSegment(path, m_crumbs.at(j)->objectName());
            appendSegment(display, m_crumbs.at(j)->text());
        }
    }
    emit pathChanged(withSlash(path), withSlash(display), ws, ReasonJump);
}

void PathGroup::switchPathEditor()
{
    if (currentWidget() == m_crumbPage)
        showPathEditor();
    else
        showPathButton();
}

void PathGroup::showPathButton()
{
    setCurrentWidget(m_crumbPage);
}

void PathGroup::showPathEditor()
{
}

void PathGroup::onReturn()
{
}

void PathGroup::onBtnGotoEnd()
{
    m_crumbScrollBar->setValue(m_crumbScrollBar->maximum());
}

void PathGroup::applyDpiScale(double scale)
{
    m_scale = scale;
    // Sizes come from the unscaled numbers, so repeated changes don't add up rounding. Hidden
    // crumbs are scaled below too and are ready when a deeper location shows them.
    setFixedHeight(int(26 * scale));
    setMinimumSize(int(500 * scale), int(26 * scale));
    for (PPushButton *crumb : qAsConst(m_allCrumbs))
        crumb->applyDpiScale(scale);
}

void PathGroup::wheelEvent(QWheelEvent *event)
{
    // The vertical wheel moves the row sideways, and the horizontal one serves when y is 0. Just
    // the sign counts: turning down moves 30 px to the right whatever the delta. Accepting the
    // event keeps it from the parent.
    const int delta = event->angleDelta().y() != 0 ? event->angleDelta().y() : event->angleDelta().x();
    int value = m_crumbScrollBar->value();
    if (delta < 0)
        value += kWheelStep;
    else if (delta > 0)
        value -= kWheelStep;
    m_crumbScrollBar->setValue(qBound(0, value, m_crumbScrollBar->maximum()));
    event->accept();
}

void PathGroup::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        showPathEditor();
}

bool PathGroup::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_pathEditor && event->type() == QEvent::FocusOut
        && static_cast<QFocusEvent *>(event)->reason() != Qt::PopupFocusReason) {
        showPathButton();
        return true;
    }
    return QStackedWidget::eventFilter(watched, event);
}

void PathGroup::enterEvent(QEvent *)
{
    update();
}

void PathGroup::leaveEvent(QEvent *)
{
    update();
}
