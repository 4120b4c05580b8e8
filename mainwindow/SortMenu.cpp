/*
 * Builds a pop-up menu with two independent sets of exclusive entries, sort key and direction, and
 * turns each user choice into a signal of its own. setupUi makes the entries and wires them once.
 * Afterwards setSortState only moves the ticks to match a stored choice, and applyDpiScale changes
 * the font and picks one of two style sheets.
 */
#include "SortMenu.h"

#include "CommonUtils.h"

#include <QAction>
#include <QActionGroup>
#include <QFile>
#include <QSignalBlocker>

namespace {

const char kStyle1x[] = ":/qss/Qss/SortMenu.qss";
const char kStyle2x[] = ":/qss/Qss/SortMenu2x.qss";

}  // namespace

SortMenu::SortMenu(QWidget *parent) : QMenu(parent)
{
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, QColor(QStringLiteral("#FBF9FD")));
    setPalette(pal);
    QFont f(QStringLiteral("微软雅黑"), 9);
    f.setWeight(57);
    setFont(f);
    setupUi();
    applyStyleSheet(QString::fromLatin1(kStyle1x));
    setCursor(Qt::ArrowCursor);
}

void SortMenu::setupUi()
{
    m_keyGroup = new QActionGroup(this);
    m_keyGroup->setExclusive(true);
    m_orderGroup = new QActionGroup(this);
    m_orderGroup->setExclusive(true);

    // Each entry joins a group, which keeps one tick per group, and the menu itself, which sets
    // its place. The order of the make calls is therefore the order on screen.
    auto make = [this](const QString &text, QActionGroup *group) {
        auto *action = new QAction(text, this);
        action->setCheckable(true);
        group->addAction(action);
        addAction(action);
        return action;
    };
    m_byNameAction = make(QStringLiteral("文件名"), m_keyGroup);
    m_bySizeAction = make(QStringLiteral("大小"), m_keyGroup);
    m_byTimeAction = make(QStringLiteral("上传时间"), m_keyGroup);
    m_byDurationAction = make(QStringLiteral("时长"), m_keyGroup);
    addSeparator();
    m_ascendingAction = make(QStringLiteral("升序"), m_orderGroup);
    m_descendingAction = make(QStringLiteral("降序"), m_orderGroup);
    m_byNameAction->setChecked(true);
    m_ascendingAction->setChecked(true);

    connect(m_byNameAction, &QAction::triggered, this, &SortMenu::sortbyname);
    connect(m_bySizeAction, &QAction::triggered, this, &SortMenu::sortbysize);
    connect(m_byTimeAction, &QAction::triggered, this, &SortMenu::sortbytime);
    connect(m_byDurationAction, &QAction::triggered, this, &SortMenu::sortByDurationSignal);
    connect(m_ascendingAction, &QAction::triggered, this, &SortMenu::sortup);
    connect(m_descendingAction, &QAction::triggered, this, &SortMenu::sortdown);
}

void SortMenu::setSortState(int sortType, int sortDirection)
{
    // Silences the menu's own signals only. The actions still emit theirs, which the exclusive
    // groups need to untick the previous entry.
    const QSignalBlocker blocker(this);
    switch (sortType) {
    case 0:
        m_byNameAction->setChecked(true);
        break;
    case 1:
        m_byTimeAction->setChecked(true);
        break;
    case 2:
        m_bySizeAction->setChecked(true);
        break;
    default:
        m_byDurationAction->setChecked(true);
        break;
    }
    if (sortDirection == 0)
        m_ascendingAction->setChecked(true);
    else if (sortDirection == 1)
        m_descendingAction->setChecked(true);
}

void SortMenu::setTimeText(const QString &text)
{
    m_byTimeAction->setText(text);
}

// Hiding the entry does not untick it: it stays in its group and can still be the checked key.
void SortMenu::setDurationVisible(bool visible)
{
    m_byDurationAction->setVisible(visible);
}

void SortMenu::applyDpiScale(double scale)
{
    setFont(GetDpiFont(scale, 57, QStringLiteral("微软雅黑")));
    applyStyleSheet(QString::fromLatin1(scale <= 1.5 ? kStyle1x : kStyle2x));
}

void SortMenu::applyStyleSheet(const QString &path)
{
    QFile file(path);
    // If the resource cannot be opened, the style sheet already set stays in force.
    if (file.open(QIODevice::ReadOnly))
        setStyleSheet(QString::fromUtf8(file.readAll()));
}
