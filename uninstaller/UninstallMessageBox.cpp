/*
 * Builds a message box with a title band, an optional picture beside wrapping text and a row of
 * buttons, and runs it until it is answered. showMessage() fills a box on the stack through the
 * setters, sizes and centres it, then blocks in exec(). A click on a button stores its position in
 * the row in m_result and accepts the dialog. The band's close button goes through close() instead
 * and stores no position.
 */
#include "UninstallMessageBox.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "DialogFrame.h"
#include "SPushButton.h"
#include "TitleBar.h"

namespace {

const char kMessageBoxFamily[] = "微软雅黑";
constexpr int kWidth = 450;
constexpr int kTitleBand = 30;
constexpr int kPictureLimit = 95;
constexpr int kPictureScaled = 96;

QFont titleFont()
{
    // On this weight scale 75 is QFont::Bold; the 57 in textFont() is QFont::Medium.
    return QFont(QString::fromUtf8(kMessageBoxFamily), 10, 75);
}

QFont textFont()
{
    return QFont(QString::fromUtf8(kMessageBoxFamily), 9, 57);
}

void setTextColour(QWidget *widget, const QColor &colour)
{
    QPalette palette = widget->palette();
    // Setting all colour groups keeps the text the same when the window is inactive or disabled.
    palette.setBrush(QPalette::All, QPalette::WindowText, colour);
    widget->setPalette(palette);
}

}  // namespace

UninstallMessageBox::UninstallMessageBox(QWidget *parent) : SDragableShadowWidget(parent)
{
    setShadowWidth(0);
    // Covers the 30 pixel title band plus the 1 pixel layout margin above it.
    setDragHeight(31);
    setFixedWidth(kWidth);

    TitleBar::Options title;
    title.titleColour = QColor(QStringLiteral("#DFDCE1"));
    title.spacing = 0;
    title.closeFocus = Qt::NoFocus;
    // The returned struct only holds pointers; the widgets belong to this dialog through the band,
    // so the local copy may go.
    const TitleBar bar = TitleBar::build(this, title);
    QWidget *titleBar = bar.bar;
    titleBar->setFixedHeight(kTitleBand);
    m_titleLabel = bar.title;
    m_titleLabel->setFont(titleFont());
    m_closeButton = bar.close;
    m_closeButton->setNormalPixmap(QStringLiteral(":/pic/close.png"));
    m_closeButton->setHoverPixmap(QStringLiteral(":/pic/close_h.png"));
    m_closeButton->setPressedPixmap(QStringLiteral(":/pic/close_p.png"));

    m_pictureLabel = new QLabel(this);
    // A hidden widget takes no room in the layout, so without a picture the text gets the full
    // width.
    m_pictureLabel->hide();
    m_textLabel = new QLabel(this);
    m_textLabel->setFont(textFont());
    m_textLabel->setWordWrap(true);
    m_textLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setTextColour(m_textLabel, QColor(QStringLiteral("#DFDCE1")));

    auto *content = new QHBoxLayout;
    content->setSpacing(15);
    content->setContentsMargins(20, 15, 20, 5);
    content->addWidget(m_pictureLabel, 0, Qt::AlignVCenter);
    content->addWidget(m_textLabel, 1);

    m_buttonLayout = new QHBoxLayout;
    m_buttonLayout->setSpacing(10);
    m_buttonLayout->setContentsMargins(20, 10, 20, 15);
    // The stretch comes before any button, which pushes those added by setButtons() to the right.
    m_buttonLayout->addStretch();

    auto *mainLayout = new QVBoxLayout(this);
    mainLayout->setSpacing(0);
    mainLayout->setContentsMargins(1, 1, 1, 1);
    mainLayout->addWidget(titleBar);
    mainLayout->addLayout(content);
    mainLayout->addLayout(m_buttonLayout);
}

QStringList UninstallMessageBox::buttonTexts(int buttonSet)
{
    // The order matters to callers, as a button's place in the list is the position stored on a
    // click: 0 for the first, 1 for the second. An unknown set gives no buttons, leaving only the
    // band's close button.
    switch (buttonSet) {
    case Confirm:
        return {QStringLiteral("确认")};
    case ConfirmCancel:
        return {QStringLiteral("确认"), QStringLiteral("取消")};
    default:
        return {};
    }
}

int UninstallMessageBox::showMessage(QWidget *parent, const QString &title, const QString &text, int buttonSet,
                             const QString &picturePath, const QString &)
{
    UninstallMessageBox box(parent);
    box.setTitle(title);
    box.setIcon(picturePath);
    box.setText(text);
    box.setButtons(buttonTexts(buttonSet));
    // Has to follow the setters and come before the move, which centres by the box's final size.
    box.adjustSize();
    // The parent should be a top-level window, as only then is geometry() in screen coordinates.
    // With its centre at (500, 400), a 450x200 box has its own centre at (224, 99) and moves to
    // (276, 301).
    if (parent)
        box.move(parent->geometry().center() - box.rect().center());
    box.exec();
    return box.result();
}

void UninstallMessageBox::setTitle(const QString &title)
{
    m_titleLabel->setText(title);
    // Names the window at once, also with an empty title, which WindowTitleFollower would pass
    // over.
    setWindowTitle(title);
}

void UninstallMessageBox::setText(const QString &text)
{
    m_textLabel->setText(text);
}

void UninstallMessageBox::setIcon(const QString &path)
{
    const QPixmap picture = path.isEmpty() ? QPixmap() : QPixmap(path);
    // A path that cannot be loaded is treated like an empty one: no picture, no gap.
    if (picture.isNull()) {
        m_pictureLabel->clear();
        m_pictureLabel->hide();
        return;
    }
    QPixmap shown = picture;
    // One side over the limit is enough: 200x100 is shrunk to 96x48, while 95x95 stays as it is.
    if (picture.width() > kPictureLimit || picture.height() > kPictureLimit)
        shown = picture.scaled(kPictureScaled, kPictureScaled, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    m_pictureLabel->setFixedSize(shown.size());
    m_pictureLabel->setPixmap(shown);
    m_pictureLabel->show();
}

void UninstallMessageBox::setButtons(const QStringList &texts)
{
    // Buttons are made once per box; a later call with other texts changes nothing.
    if (!m_buttons.isEmpty())
        return;
    for (int i = 0; i < texts.size(); ++i) {
        auto *button = new QPushButton(texts.at(i), this);
        button->setObjectName(QString::number(i));
        button->setFont(textFont());
        button->setFixedSize(80, 30);
        // Without auto-default, Enter does not click a button even when it has the focus; Space
        // still does.
        button->setAutoDefault(false);
        connect(button, &QAbstractButton::clicked, this, &UninstallMessageBox::onButtonClick);
        m_buttonLayout->addWidget(button);
        m_buttons.append(button);
    }
}

void UninstallMessageBox::onButtonClick()
{
    // sender() is set only while a signal is being delivered; called directly, this would store
    // -1. The position is stored before accept() because that ends exec().
    m_result = m_buttons.indexOf(qobject_cast<QPushButton *>(sender()));
    accept();
}

void UninstallMessageBox::paintEvent(QPaintEvent *event)
{
    // The base paints first, so the frame and band drawn below lie over its output and under the
    // child widgets.
    SDragableShadowWidget::paintEvent(event);
    DialogFrame::Look look;
    look.outline = DialogFrame::Outline::EdgePixelsUnsmoothed;
    look.body = QColor(QStringLiteral("#272629"));
    look.band = QColor(QStringLiteral("#050505"));
    look.bandHeight = kTitleBand;
    DialogFrame::paint(this, look);
}
