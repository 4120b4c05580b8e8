/*
 * Lays out one device row and carries it through a connection attempt. A press on the button runs
 * OnToUse(), which in switch mode asks for confirmation first and then emits touse with the device
 * record; the row opens no connection itself. Progress comes in through setStatusText() and the
 * outcome through showResult(), and both write to the same pair of tip labels. Sizes and fonts
 * follow the global scale and are set again whenever the relay signals a change.
 */
#include "DevItem.h"

#include "CommonUtils.h"
#include "DpiPicture.h"
#include "GlobalConfig.h"
#include "LoginDevWidget.h"
#include "MyRelaySingleton.h"
#include "PlainText.h"
#include "SMessageBox.h"
#include "AccountFont.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

const char kLabelStyle[] = "QLabel{color:#DFDCE1;  background-color: transparent;}";
const char kUseStyle[] = "QPushButton {padding: -2;color: #FFFFFF;background: rgba(74, 129, 253, 255);border: none;}"
                         "QPushButton:disabled {color: #9a9a9a;background: rgba(74, 129, 253, 80);}";

} // namespace

DevItem::DevItem(QWidget *parent, const QuorixPC::DevInfo &device, int mode)
    : QWidget(parent), m_devInfo(device), m_devVariant(QVariant::fromValue(device)), m_nUseMode(qint8(mode))
{
    setObjectName(QStringLiteral("DevItem"));
    m_pPicLabel = new QLabel(this);
    m_pPicLabel->setScaledContents(true);
    m_pPicLabel->setPixmap(QPixmap(QStringLiteral(":/title/Title/mini5dev.png")));
    m_pNameLabel = PlainText::newLabel(PlainText::shown(m_devInfo.name), this);
    m_pNameLabel->setObjectName(QStringLiteral("name"));
    m_pNameLabel->setAccessibleName(m_devInfo.name);
    m_pNameLabel->setStyleSheet(QString::fromLatin1(kLabelStyle));
    m_pTipLabel1 = new QLabel(this);
    m_pTipLabel1->setObjectName(QStringLiteral("tip1"));
    m_pTipLabel2 = new QLabel(this);
    m_pTipLabel2->setObjectName(QStringLiteral("tip2"));
    // Hidden explicitly, so that showing the row does not bring the empty tips up with it;
    // firstTip() and secondTip() also rely on this state.
    for (QLabel *tip : {m_pTipLabel1, m_pTipLabel2}) {
        tip->setStyleSheet(QString::fromLatin1(kLabelStyle));
        tip->hide();
    }
    m_pUseBtn = new QPushButton(this);
    m_pUseBtn->setObjectName(QStringLiteral("use"));
    m_pUseBtn->setStyleSheet(QString::fromLatin1(kUseStyle));
    connect(m_pUseBtn, &QPushButton::clicked, this, &DevItem::OnToUse);

    auto *tips = new QVBoxLayout;
    tips->setSpacing(5);
    tips->setContentsMargins(0, 0, 10, 10);
    tips->addWidget(m_pTipLabel1);
    tips->addWidget(m_pTipLabel2);
    auto *bottom = new QHBoxLayout;
    bottom->setSpacing(5);
    bottom->setContentsMargins(0, 0, 0, 5);
    bottom->addLayout(tips);
    bottom->addStretch();
    bottom->addWidget(m_pUseBtn, 0, Qt::AlignRight | Qt::AlignBottom);
    auto *column = new QVBoxLayout;
    column->setSpacing(10);
    column->setContentsMargins(0, 10, 0, 10);
    column->addWidget(m_pNameLabel, 0, Qt::AlignLeft);
    column->addStretch();
    column->addLayout(bottom);
    auto *row = new QHBoxLayout(this);
    row->setSpacing(10);
    row->setContentsMargins(10, 5, 5, 5);
    row->addWidget(m_pPicLabel, 0, Qt::AlignCenter);
    row->addLayout(column);

    connect(MyRelaySingleton::instance(), &MyRelaySingleton::OnDpiChangeSignal, this, &DevItem::OnDipChanged);
    // Both calls touch the labels and the button, so they have to come after all of these are
    // created.
    OnDipChanged();
    RetranslateUi();
}

QString DevItem::firstTip() const
{
    // isHidden() tells whether the label itself was hidden, not whether it is on screen, so a tip
    // that was set counts even while the row or its window is not shown.
    return m_pTipLabel1->isHidden() ? QString() : m_pTipLabel1->text();
}

QString DevItem::secondTip() const
{
    return m_pTipLabel2->isHidden() ? QString() : m_pTipLabel2->text();
}

void DevItem::OnDipChanged()
{
    const double s = g_config.dpiScale;
    m_pPicLabel->setFixedSize(DpiScaled(100, s), DpiScaled(75, s));
    m_pNameLabel->setFixedSize(DpiScaled(200, s), DpiScaled(20, s));
    m_pUseBtn->setFixedSize(DpiScaled(80, s), DpiScaled(28, s));
    const QFont font = GetDpiFont(s, 50, QString::fromUtf8(kFontFamily));
    // The tips use a font made for a scale a quarter step lower than the name's: at scale 1.5 they
    // ask for 1.25.
    const QFont tipFont = GetDpiFont(s - 0.25, 50, QString::fromUtf8(kFontFamily));
    m_pNameLabel->setFont(font);
    m_pUseBtn->setFont(font);
    for (QLabel *tip : {m_pTipLabel1, m_pTipLabel2}) {
        tip->setFixedSize(DpiScaled(170, s), DpiScaled(15, s));
        tip->setFont(tipFont);
    }
}

void DevItem::RetranslateUi()
{
    m_pUseBtn->setText(m_nUseMode == LoginDevWidget::LoginUse ? tr("使用") : tr("切换"));
    m_pUseBtn->setAccessibleName(m_pUseBtn->text());
}

void DevItem::OnToUse()
{
    // Only switch mode asks, because switching cancels the running transfers. Any answer but 0
    // leaves the row as it was and emits nothing.
    if (m_nUseMode == LoginDevWidget::ChangeUse) {
        const int answer = SMessageBox::showMessage(parentWidget(), tr("注意"), tr("切换设备将会取消正在传输的所有任务!"),
                                                    SMessageBox::ConfirmCancel,
                                                    QStringLiteral(":/common/Common/tip.png"));
        if (answer != 0)
            return;
    }
    // The first line of an earlier failure must not stand beside the new attempt's progress. The
    // second label is shown here because setStatusText() only writes its text and never makes it
    // visible.
    m_pTipLabel1->clear();
    m_pTipLabel2->show();
    emit touse(m_devVariant);
}

void DevItem::setStatusText(const QString &text)
{
    PlainText::setText(m_pTipLabel2, text);
}

// Success empties and hides both tips. Failure turns the button into a retry, which runs OnToUse()
// again, and fills both lines: an empty message gives the fixed two-line hint and leaves whatToDo
// unused, while a message with an empty whatToDo gets the general advice as its second line.
void DevItem::showResult(bool ok, const QString &message, const QString &whatToDo)
{
    if (ok) {
        m_pUseBtn->setText(tr("使用"));
        m_pTipLabel1->clear();
        m_pTipLabel2->clear();
        m_pTipLabel1->hide();
        m_pTipLabel2->hide();
        return;
    }
    m_pUseBtn->setText(tr("重试"));
    if (message.isEmpty()) {
        m_pTipLabel1->setText(QStringLiteral("请确认您的Tessaro服务端"));
        m_pTipLabel2->setText(QStringLiteral("处于联机状态，再尝试连接"));
    } else {
        // Texts passed in by the caller go through PlainText, as the device name does; the fixed
        // ones are set directly.
        PlainText::setText(m_pTipLabel1, message);
        if (whatToDo.isEmpty())
            m_pTipLabel2->setText(QStringLiteral("请稍后重试"));
        else
            PlainText::setText(m_pTipLabel2, whatToDo);
    }
    m_pTipLabel1->show();
    m_pTipLabel2->show();
}

void DevItem::setCurrent(bool current)
{
    if (current) {
        m_pUseBtn->setStyleSheet(QStringLiteral("QPushButton{color: #FFFFFF;background: rgba(74, 129, 253, 50);  border: none;}"));
        m_pUseBtn->setText(tr("当前使用"));
        // A disabled button emits no clicked signal, so the box in use cannot be chosen again and
        // OnToUse() does not run for it.
        m_pUseBtn->setEnabled(false);
    } else {
        m_pUseBtn->setStyleSheet(QStringLiteral("QPushButton {padding: -2;color: #FFFFFF;background: rgba(74, 129, 253, 255);border: none;}"));
        m_pUseBtn->setText(tr("切换"));
        m_pUseBtn->setEnabled(true);
    }
    // The caption has just changed, and the accessible name is a separate copy that would
    // otherwise keep the old one.
    m_pUseBtn->setAccessibleName(m_pUseBtn->text());
}
