#include "AppDownWidget.h"

#include "CommonUtils.h"
#include "DpiPicture.h"
#include "GlobalConfig.h"
#include "InvitateThread.h"
#include "MakeQRcodeThread.h"
#include "MyRelaySingleton.h"
#include "SMessageBox.h"
#include "SPushButton.h"

#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include <qrencode.h>

namespace {
const char kFontFamily[] = "微软雅黑";
}

void AppDownWidget::QrFree::operator()(QRcode *record) const
{
    QRcode_free(record);
}

AppDownWidget::AppDownWidget(QWidget *parent)
    : SDragableShadowWidget(parent)
{
    scale = g_config.dpiScale;
    setAttribute(Qt::WA_TranslucentBackground);
    setShadowWidth(1);
    setDragHeight(31);
    setFixedSize(424, 300);

    m_titleLabel = new QLabel(tr("邀请用户"), this);
    m_titleLabel->setObjectName(QStringLiteral("title"));
    m_closeButton = new SPushButton(this);
    m_closeButton->setObjectName(QStringLiteral("close"));
    m_closeButton->setAccessibleName(tr("关闭"));
    m_closeButton->setFlat(true);
    m_closeButton->setFocusPolicy(Qt::NoFocus);
    connect(m_closeButton, &QPushButton::clicked, this, &QWidget::close);
    m_titleBand = new QWidget(this);
    m_titleBand->setFixedHeight(30);
    auto *titleLayout = new QHBoxLayout(m_titleBand);
    titleLayout->setSpacing(20);
    titleLayout->setContentsMargins(15, 0, 15, 0);
    m_titleLabel->setFixedSize(100, 20);
    titleLayout->addWidget(m_titleLabel, 0, Qt::AlignVCenter);
    titleLayout->addStretch();
    titleLayout->addWidget(m_closeButton, 0, Qt::AlignVCenter);

    m_noteLabel = new QLabel(tr("注：仅限一人扫码加入， 有效期为五分钟"), this);
    m_noteLabel->setObjectName(QStringLiteral("note"));
    m_noteLabel->setFixedSize(340, 20);
    m_noteLabel->setAlignment(Qt::AlignBottom | Qt::AlignHCenter);
    m_downloadLabel = new QLabel(tr("用户需要先行下载%1客户端并登录后扫码受邀").arg(QStringLiteral("Tessaro")), this);
    m_downloadLabel->setObjectName(QStringLiteral("download"));
    m_downloadLabel->setFixedSize(340, 20);
    m_downloadLabel->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    m_codeLabel = new QLabel(this);
    m_codeLabel->setObjectName(QStringLiteral("code"));
    m_codeLabel->setAlignment(Qt::AlignHCenter);
    m_forwardLabel = new QLabel(tr("请将二维码或者邀请码转发给想要邀请的用户"), this);
    m_forwardLabel->setObjectName(QStringLiteral("forward"));
    m_forwardLabel->setAlignment(Qt::AlignHCenter);

    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(5);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->addWidget(m_titleBand);
    layout->addStretch();
    layout->addWidget(m_codeLabel, 0, Qt::AlignHCenter);
    layout->addWidget(m_forwardLabel, 0, Qt::AlignHCenter);
    layout->addSpacing(10);
    layout->addWidget(m_noteLabel, 0, Qt::AlignHCenter);
    layout->addWidget(m_downloadLabel, 0, Qt::AlignHCenter);
    layout->addSpacing(10);
    setAccessibleName(tr("邀请用户"));

    OnDpiChanged();
    hasQrCode = false;
    qrCode.reset();

    auto *invitation = new InvitateThread;
    connect(invitation, &QThread::finished, invitation, &QObject::deleteLater);
    connect(invitation, &InvitateThread::myfinished, this, &AppDownWidget::OnInviteCodeSlot);
    connect(invitation, &InvitateThread::myerror, this, &AppDownWidget::OnInviteCodeErrorSlot);
    invitation->start();

    connect(MyRelaySingleton::instance(), &MyRelaySingleton::OnDpiChangeSignal, this, &AppDownWidget::OnDpiChanged);
    connect(MyRelaySingleton::instance(), &MyRelaySingleton::OnQuitSignal, this, &QWidget::close);
}

AppDownWidget::~AppDownWidget() = default;

void AppDownWidget::OnInviteCodeSlot(QString code)
{
    if (m_closed)
        return;
    auto *encoder = new MakeQRcodeThread(QStringLiteral("quorix_") + code);
    connect(encoder, &QThread::finished, encoder, &QObject::deleteLater);
    // The symbol is handed over in the encoder's context, not the dialog's: a symbol that arrives
    // after the dialog went is still freed.
    QPointer<AppDownWidget> dialog(this);
    connect(encoder, &MakeQRcodeThread::myfinished, encoder, [dialog](void *record) {
        std::unique_ptr<QRcode, QrFree> owned(static_cast<QRcode *>(record));
        if (dialog)
            dialog->getQrCode(owned.release());
    });
    connect(encoder, &MakeQRcodeThread::myerror, this, &AppDownWidget::getError);
    encoder->start();
    m_codeLabel->setText(tr("邀请码：") + code);
}

void AppDownWidget::OnInviteCodeErrorSlot(int, QString message)
{
    if (m_closed)
        return;
    SMessageBox::showMessage(this, tr("错误"), message, SMessageBox::Confirm, QStringLiteral(":/common/Common/tip.png"));
}

void AppDownWidget::getQrCode(void *record)
{
    qrCode.reset(static_cast<QRcode *>(record));
    hasQrCode = true;
    if (isVisible())
        update();
}

void AppDownWidget::getError()
{
    // The code stays readable as text; there is no symbol to show.
}

void AppDownWidget::OnDpiChanged()
{
    scale = g_config.dpiScale;
    const double s = scale;
    setFixedSize(DpiScaled(424, s), DpiScaled(350, s));
    setDragHeight(DpiScaled(31, s));
    m_titleBand->setFixedHeight(DpiScaled(30, s));
    m_titleLabel->setFixedSize(DpiScaled(100, s), DpiScaled(20, s));
    m_noteLabel->setFixedSize(DpiScaled(340, s), DpiScaled(20, s));
    m_downloadLabel->setFixedSize(DpiScaled(340, s), DpiScaled(20, s));
    m_codeLabel->setFixedSize(DpiScaled(200, s), DpiScaled(20, s));
    m_forwardLabel->setFixedSize(DpiScaled(300, s), DpiScaled(20, s));
    const bool small = s <= 1.5;
    m_closeButton->setNormalPixmap(small ? QStringLiteral(":/title/Title/close.png") : QStringLiteral(":/title/Title/close_2x.png"));
    m_closeButton->setHoverPixmap(small ? QStringLiteral(":/title/Title/close_h.png") : QStringLiteral(":/title/Title/close_h_2x.png"));
    m_closeButton->setPressedPixmap(small ? QStringLiteral(":/title/Title/close_p.png") : QStringLiteral(":/title/Title/close_p_2x.png"));
    const QString family = QString::fromUtf8(kFontFamily);
    m_titleLabel->setFont(GetDpiFont(s, 75, family));
    m_codeLabel->setFont(GetDpiFont(s, 57, family));
    m_forwardLabel->setFont(GetDpiFont(s, 57, family));
    m_noteLabel->setFont(GetDpiFont(s - 0.25, 57, family));
    m_downloadLabel->setFont(GetDpiFont(s - 0.25, 57, family));
}

void AppDownWidget::enterEvent(QEvent *event)
{
    setCursor(Qt::ArrowCursor);
    SDragableShadowWidget::enterEvent(event);
}

void AppDownWidget::hideEvent(QHideEvent *event)
{
    if (!event->spontaneous())
        m_closed = true;
    SDragableShadowWidget::hideEvent(event);
}

int AppDownWidget::symbolSide() const
{
    return int(140 * scale);
}

QRect AppDownWidget::whiteRect() const
{
    const QRect r = rect();
    const int side = symbolSide();
    const int x0 = (width() - side) / 2;
    return QRect(r.x() + x0 - 20, int(r.y() + 60 * g_config.dpiScale), side + 40, side + 20);
}

void AppDownWidget::paintEvent(QPaintEvent *event)
{
    SDragableShadowWidget::paintEvent(event);
    const double s = g_config.dpiScale;
    const QRect r = rect();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QColor(QStringLiteral("#000000")));
    painter.setBrush(QColor(QStringLiteral("#333134")));
    painter.drawRect(r);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(QStringLiteral("#0E0E0E")));
    painter.drawRect(QRect(r.x() + 1, r.y() + 1, r.width() - 2, DpiScaled(30, s)));
    const int side = symbolSide();
    const int x0 = (width() - side) / 2;
    painter.setBrush(QColor(QStringLiteral("#ffffff")));
    painter.drawRect(whiteRect());
    paintSymbol(painter, QRectF(r.x() + x0, 60 * s + 10, side, side));
}

void AppDownWidget::paintSymbol(QPainter &painter, const QRectF &square) const
{
    if (!hasQrCode || !qrCode || !qrCode->data || qrCode->width <= 0)
        return;
    const double module = square.width() / qrCode->width;
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(QStringLiteral("#333333")));
    const unsigned char *cell = qrCode->data;
    for (int i = 0; i < qrCode->width; ++i) {
        for (int j = 0; j < qrCode->width; ++j, ++cell) {
            if (*cell & 1)
                painter.drawRect(QRectF(square.x() + j * module, square.y() + i * module, module, module));
        }
    }
}
