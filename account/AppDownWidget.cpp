#include "AppDownWidget.h"

#include "CommonUtils.h"
#include "DialogFrame.h"
#include "DpiPicture.h"
#include "GlobalConfig.h"
#include "InvitateThread.h"
#include "MakeQRcodeThread.h"
#include "MyRelaySingleton.h"
#include "PlainText.h"
#include "SMessageBox.h"
#include "SPushButton.h"
#include "StartRequest.h"
#include "AccountFont.h"
#include "TitleBar.h"

#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include <qrencode.h>

#include <algorithm>
#include <cmath>
#include <vector>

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

    TitleBar::Options title;
    title.title = tr("邀请用户");
    title.titleName = QStringLiteral("title");
    title.margins = QMargins(15, 0, 15, 0);
    title.spacing = 20;
    title.closeFocus = Qt::NoFocus;
    const TitleBar bar = TitleBar::build(this, title);
    m_titleBand = bar.bar;
    m_titleBand->setFixedHeight(30);
    m_titleLabel = bar.title;
    m_titleLabel->setFixedSize(100, 20);
    m_closeButton = bar.close;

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

    startRequest(new InvitateThread, this, &InvitateThread::myfinished, &AppDownWidget::OnInviteCodeSlot,
                 &InvitateThread::myerror, &AppDownWidget::OnInviteCodeErrorSlot);

    connect(MyRelaySingleton::instance(), &MyRelaySingleton::OnDpiChangeSignal, this, &AppDownWidget::OnDpiChanged);
    connect(MyRelaySingleton::instance(), &MyRelaySingleton::OnQuitSignal, this, &QWidget::close);
}

AppDownWidget::~AppDownWidget() = default;

void AppDownWidget::OnInviteCodeSlot(QString code)
{
    if (m_closed)
        return;
    auto *encoder = new MakeQRcodeThread(QStringLiteral("quorix_") + code);
    // The symbol is handed over in the encoder's context, not the dialog's: a symbol that arrives
    // after the dialog went is still freed.
    QPointer<AppDownWidget> dialog(this);
    startRequest(
        encoder, encoder, &MakeQRcodeThread::myfinished,
        [dialog](void *record) {
            std::unique_ptr<QRcode, QrFree> owned(static_cast<QRcode *>(record));
            if (dialog)
                dialog->getQrCode(owned.release());
        },
        &MakeQRcodeThread::myerror,
        [dialog] {
            if (dialog)
                dialog->getError();
        });
    PlainText::setText(m_codeLabel, tr("邀请码：") + code);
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
    DialogFrame::Look look;
    look.outline = DialogFrame::Outline::HalfOutside;
    look.bandHeight = DpiScaled(30, s);
    DialogFrame::paint(this, look);
    const QRect r = rect();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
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
    const QTransform device = painter.deviceTransform();
    if (painter.testRenderHint(QPainter::Antialiasing) && device.type() <= QTransform::TxTranslate
        && square.width() > 0 && square.height() > 0) {
        // The square's place on the device, split into whole pixels and the fraction the symbol
        // starts into its first pixel: the picture is made for that fraction and put down whole.
        const QPointF topLeft = device.map(square.topLeft());
        const QPointF fraction(topLeft.x() - std::floor(topLeft.x()), topLeft.y() - std::floor(topLeft.y()));
        painter.drawImage(square.topLeft() - fraction, symbolPicture(fraction, square.size()));
        return;
    }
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

namespace {

// How much of each of a line's `pixels` the span [start, end) covers, added into `cover` (0 to 1
// per pixel). The spans of one line do not overlap.
void addSpan(float *cover, int pixels, double start, double end)
{
    const int first = std::max(0, int(std::floor(start)));
    const int last = std::min(pixels - 1, int(std::ceil(end)) - 1);
    for (int x = first; x <= last; ++x)
        cover[x] += float(std::min(end, x + 1.0) - std::max(start, double(x)));
}

} // namespace

QImage AppDownWidget::symbolPicture(const QPointF &fraction, const QSizeF &size) const
{
    // Each pixel gets the dark colour by the share of its area the dark modules cover, which is
    // what painting every module as an antialiased square gives, without the faint lines such
    // squares leave where two of them meet inside a pixel. A row of modules makes the same line
    // of pixels wherever it is whole, so each module row's line is worked out once and pixel rows
    // are copied from it; a pixel row across two module rows mixes their lines.
    const int n = qrCode->width;
    const int width = int(std::ceil(fraction.x() + size.width()));
    const int height = int(std::ceil(fraction.y() + size.height()));
    QImage picture(width, height, QImage::Format_ARGB32_Premultiplied);
    const double moduleW = size.width() / n;
    const double moduleH = size.height() / n;

    // The dark colour #333333 at each coverage, premultiplied.
    QRgb shades[256];
    for (int a = 0; a < 256; ++a) {
        const int c = (0x33 * a + 127) / 255;
        shades[a] = qRgba(c, c, c, a);
    }
    auto shade = [&shades](float cover) { return shades[std::min(255, int(cover * 255.0f + 0.5f))]; };

    // Horizontal coverage of each module row, and that row as pixels.
    std::vector<float> cover(size_t(n) * width, 0.0f);
    std::vector<QRgb> lines(size_t(n) * width);
    for (int i = 0; i < n; ++i) {
        float *rowCover = cover.data() + size_t(i) * width;
        const unsigned char *cell = qrCode->data + i * n;
        for (int j = 0; j < n;) {
            if (!(cell[j] & 1)) {
                ++j;
                continue;
            }
            // A run of dark modules is one span: it covers the pixels between them fully.
            int end = j;
            while (end < n && (cell[end] & 1))
                ++end;
            addSpan(rowCover, width, fraction.x() + j * moduleW, fraction.x() + end * moduleW);
            j = end;
        }
        QRgb *line = lines.data() + size_t(i) * width;
        for (int x = 0; x < width; ++x)
            line[x] = shade(rowCover[x]);
    }

    std::vector<float> mixed(width);
    for (int y = 0; y < height; ++y) {
        // The module rows this pixel row meets and how much of it each covers.
        const double top = std::max(double(y), fraction.y());
        const double bottom = std::min(y + 1.0, fraction.y() + size.height());
        auto *out = reinterpret_cast<QRgb *>(picture.scanLine(y));
        if (bottom <= top) {
            std::fill(out, out + width, QRgb(0));
            continue;
        }
        const int firstRow = std::max(0, std::min(n - 1, int((top - fraction.y()) / moduleH)));
        const int lastRow = std::max(0, std::min(n - 1, int(std::ceil((bottom - fraction.y()) / moduleH)) - 1));
        if (firstRow == lastRow && bottom - top >= 1.0) {
            std::copy_n(lines.data() + size_t(firstRow) * width, width, out);
            continue;
        }
        std::fill(mixed.begin(), mixed.end(), 0.0f);
        for (int i = firstRow; i <= lastRow; ++i) {
            const double share = std::min(bottom, fraction.y() + (i + 1) * moduleH)
                - std::max(top, fraction.y() + i * moduleH);
            if (share <= 0)
                continue;
            const float *rowCover = cover.data() + size_t(i) * width;
            for (int x = 0; x < width; ++x)
                mixed[x] += float(share) * rowCover[x];
        }
        for (int x = 0; x < width; ++x)
            out[x] = shade(mixed[x]);
    }
    return picture;
}
