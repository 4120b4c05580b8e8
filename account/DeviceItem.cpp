/*
 * Shows one device as an icon, a shortened name and a check box, where a press on the row works
 * like a press on the box. The row filters its own mouse presses and toggles the box, whose state
 * change is passed on as OnItemCheckChanged. Everything that depends on the scale or the record is
 * filled in by OnDpiChangedSlot(), once at construction and again on each scale change.
 */
#include "DeviceItem.h"

#include "CommonUtils.h"
#include "DpiPicture.h"
#include "GlobalConfig.h"
#include "MyRelaySingleton.h"
#include "AccountFont.h"
#include "PlainText.h"

#include <QCheckBox>
#include <QEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>

namespace {

// Returns an empty string when the file cannot be opened, which leaves the check box without a
// style sheet of its own.
QString readResource(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

DeviceItem::DeviceItem(QWidget *parent, const QuorixPC::UserDeviceInfo &info)
    : HoverOutlineRow(parent), m_info(info)
{
    setObjectName(QStringLiteral("DeviceItem"));
    m_iconLabel = new QLabel(this);
    m_iconLabel->setObjectName(QStringLiteral("icon"));
    m_iconLabel->setFixedSize(30, 30);
    m_iconLabel->setScaledContents(true);
    m_iconLabel->setPixmap(QPixmap(QStringLiteral(":/set/Set/dev_pc.png")));
    m_nameLabel = new QLabel(this);
    m_nameLabel->setObjectName(QStringLiteral("name"));
    m_checkBox = new QCheckBox(this);
    m_checkBox->setObjectName(QStringLiteral("check"));
    connect(m_checkBox, &QCheckBox::stateChanged, this, &DeviceItem::OnCheckBoxStateChangedSlot);
    const QString plain = QStringLiteral("QLabel{background-color: transparent;}");
    m_iconLabel->setStyleSheet(plain);
    m_nameLabel->setStyleSheet(plain);
    auto *row = new QHBoxLayout(this);
    row->setSpacing(10);
    row->setContentsMargins(10, 0, 10, 0);
    row->addWidget(m_iconLabel, 0, Qt::AlignVCenter);
    row->addWidget(m_nameLabel, 0, Qt::AlignVCenter);
    row->addStretch();
    row->addWidget(m_checkBox, 0, Qt::AlignVCenter);

    OnDpiChangedSlot();
    installEventFilter(this);
    connect(MyRelaySingleton::instance(), &MyRelaySingleton::OnDpiChangeSignal, this, &DeviceItem::OnDpiChangedSlot);
}

bool DeviceItem::isChecked() const
{
    return m_checkBox->isChecked();
}

void DeviceItem::OnDpiChangedSlot()
{
    const double s = g_config.dpiScale;
    m_iconLabel->setFixedSize(DpiScaled(30, s), DpiScaled(30, s));
    m_nameLabel->setFixedSize(DpiScaled(150, s), DpiScaled(18, s));
    // A scale of exactly 1.5 still takes the 1x style sheet; 1.75 takes the 2x one.
    m_checkBox->setStyleSheet(readResource(s <= 1.5 ? QStringLiteral(":/qss/Qss/DevChecekBox1x.qss")
                                                    : QStringLiteral(":/qss/Qss/DevChecekBox2x.qss")));
    m_nameLabel->setFont(GetDpiFont(s, 50, QString::fromUtf8(kFontFamily)));
    // Any client value other than "win", an empty one included, gets the phone icon.
    m_iconLabel->setPixmap(QPixmap(m_info.client == QLatin1String("win") ? QStringLiteral(":/set/Set/dev_pc.png")
                                                                           : QStringLiteral(":/set/Set/dev_phone.png")));
    // The name is cut to the label's current font and width, so both must be set before this line.
    // It starts from the full name in the record, not from the label's text, so repeated scale
    // changes do not shorten it further. The tool tip carries the uncut name.
    PlainText::setText(m_nameLabel,
                       m_nameLabel->fontMetrics().elidedText(PlainText::shown(m_info.display_name), Qt::ElideMiddle, m_nameLabel->width()));
    PlainText::setToolTip(m_nameLabel, m_info.display_name);
}

void DeviceItem::OnCheckBoxStateChangedSlot(int state)
{
    // Unchecked is 0 and checked is 2 in Qt, so any nonzero state is reported as true.
    emit OnItemCheckChanged(state != 0);
}

bool DeviceItem::eventFilter(QObject *watched, QEvent *event)
{
    // Presses on the labels reach the row because a plain label ignores them, while the check box
    // handles a left press on itself, so that one does not toggle twice. Returning true ends the
    // event here, and the row's own press handler does not see it.
    if (watched == this && event->type() == QEvent::MouseButtonPress) {
        m_checkBox->toggle();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}
