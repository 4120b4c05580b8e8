/*
 * Builds a modal box of title bar, picture, wrapped text, hint and answer buttons, runs it and
 * hands back the index of the chosen answer. The static entry points fill a box on the heap and
 * block in a nested event loop until it ends. A clicked answer or Enter stores its index in
 * m_result and accepts, while Escape, the title-bar button and the quit signal just close and
 * leave m_result at -1. The picture has to be set before the text, because the wrapping width
 * depends on it. A DPI change repeats both steps from the stored path and text.
 */
#include "SMessageBox.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

#include "CommonUtils.h"
#include "DialogFrame.h"
#include "DpiPicture.h"
#include "GlobalConfig.h"
#include "MyRelaySingleton.h"
#include "QuitRequest.h"
#include "PhraseWrap.h"
#include "PlainText.h"
#include "SPushButton.h"
#include "WindowOnScreen.h"
#include "WindowTitleFollower.h"

namespace {

const char* const kMessageBoxFamily = "微软雅黑";
const char* const kMessageBoxAnswerStyle =
    "QPushButton{padding: -2;color: #FFFFFF;border: none;background: #4A81FD;}"
    "QPushButton:hover{padding: -2;color: #FFFFFF;border: none;background: #496DE8;}"
    "QPushButton:pressed{padding: -2;color: #FFFFFF;border: none;background: #478FFF;}";
// Counted from the box's construction, not from the moment it is shown.
constexpr int kEnterDelayMs = 1000;

// Runs the box made on the heap and deletes it; -1 when its parent took it away while it waited.
int execAndDelete(QPointer<SMessageBox> box)
{
    // exec() runs a nested event loop, in which the parent can be destroyed and take the box
    // along. The QPointer is then null and must be tested before the box is touched again.
    box->exec();
    if (!box)
        return -1;
    // Read before the delete. This is SMessageBox::result(), the answer index, not a dialog's
    // accepted or rejected code.
    const int result = box->result();
    delete box;
    return result;
}

} // namespace

SMessageBox::SMessageBox(QWidget* parent)
    : SDragableShadowWidget(parent)
    , m_scale(g_config.dpiScale)
    , m_buttonStyle(QString::fromLatin1(kMessageBoxAnswerStyle))
{
    const double s = m_scale;
    setAttribute(Qt::WA_TranslucentBackground);
    setShadowWidth(1);
    setDragHeight(31);
    setFixedWidth(DpiScaled(m_width, s));

    // The last argument is the weight on Qt 5's scale, where 75 is bold and 50 is normal.
    const QFont titleFont(QString::fromUtf8(kMessageBoxFamily), 10, 75);
    const QFont textFont(QString::fromUtf8(kMessageBoxFamily), 9, 50);
    const QFont hintFont(QString::fromUtf8(kMessageBoxFamily), 8, 50);
    QPalette labelPalette;
    labelPalette.setColor(QPalette::WindowText, QColor("#000000"));

    m_titleLabel = new QLabel(this);
    m_titleLabel->setFixedSize(DpiScaled(120, s), DpiScaled(20, s));
    m_titleLabel->setFont(titleFont);
    m_titleLabel->setPalette(labelPalette);
    WindowTitleFollower::follow(m_titleLabel, this);

    m_closeButton = new SPushButton(this);
    m_closeButton->setObjectName(QStringLiteral("close"));
    // Replaces the StrongFocus that SPushButton sets in its constructor: Tab still reaches the
    // button, but a click does not move the focus to it.
    m_closeButton->setFocusPolicy(Qt::TabFocus);
    m_closeButton->setAccessibleName(tr("关闭"));
    applyClosePictures();
    connect(m_closeButton, &QAbstractButton::clicked, this, &QWidget::close);

    m_pictureLabel = new QLabel(this);
    // An empty size stands for "no picture": setText() tests it to decide whether the text has to
    // give up width.
    m_pictureLabel->setFixedSize(0, 0);
    m_pictureLabel->hide();

    m_textLabel = new QLabel(this);
    m_textLabel->setMargin(DpiScaled(5, s));
    m_textLabel->setAlignment(Qt::AlignTop);
    m_textLabel->setFont(textFont);
    m_textLabel->setPalette(labelPalette);
    m_textLabel->setFocusPolicy(Qt::TabFocus);

    // The hint sits in a row widget of its own, so that hiding the row also removes its left
    // indent from the column.
    m_hintRow = new QWidget(this);
    m_hintLabel = new QLabel(m_hintRow);
    m_hintLabel->setFont(hintFont);
    m_hintLabel->setPalette(labelPalette);
    auto* hintLayout = new QHBoxLayout(m_hintRow);
    hintLayout->setSpacing(0);
    hintLayout->setContentsMargins(DpiScaled(30, s), 0, 0, 0);
    hintLayout->addWidget(m_hintLabel);
    m_hintRow->hide();

    m_titleBar = new QWidget(this);
    m_titleBar->setFixedHeight(DpiScaled(30, s));
    m_titleLayout = new QHBoxLayout(m_titleBar);
    m_titleLayout->setSpacing(DpiScaled(20, s));
    m_titleLayout->setContentsMargins(DpiScaled(15, s), 0, DpiScaled(15, s), 0);
    m_titleLayout->addWidget(m_titleLabel, 0, Qt::AlignVCenter);
    m_titleLayout->addStretch();
    m_titleLayout->addWidget(m_closeButton, 0, Qt::AlignVCenter);

    auto* textColumn = new QVBoxLayout;
    textColumn->setSpacing(0);
    textColumn->setContentsMargins(0, 0, 0, 0);
    textColumn->addWidget(m_textLabel);
    textColumn->addWidget(m_hintRow);
    textColumn->addStretch();

    m_contentLayout = new QHBoxLayout;
    m_contentLayout->setSpacing(DpiScaled(15, s));
    m_contentLayout->setContentsMargins(DpiScaled(20, s), DpiScaled(5, s), DpiScaled(20, s), DpiScaled(5, s));
    m_contentLayout->addWidget(m_pictureLabel, 0, Qt::AlignVCenter);
    m_contentLayout->addLayout(textColumn);

    m_buttonBar = new QWidget(this);
    m_buttonBar->setFixedHeight(DpiScaled(50, s));
    m_buttonLayout = new QHBoxLayout(m_buttonBar);
    m_buttonLayout->setSpacing(DpiScaled(10, s));
    m_buttonLayout->setContentsMargins(DpiScaled(20, s), 0, DpiScaled(20, s), 0);
    // The stretch comes first and the answers are added after it, so they line up at the right
    // edge in index order.
    m_buttonLayout->addStretch();

    m_mainLayout = new QVBoxLayout(this);
    m_mainLayout->setSpacing(DpiScaled(15, s));
    m_mainLayout->setContentsMargins(1, 1, 1, 1);
    m_mainLayout->addWidget(m_titleBar);
    m_mainLayout->addLayout(m_contentLayout);
    m_mainLayout->addWidget(m_buttonBar);

    // A style sheet without selector: every child label takes this text colour.
    setStyleSheet(QStringLiteral("color:%1;").arg(QStringLiteral("#DFDCE1")));

    connect(MyRelaySingleton::instance(), &MyRelaySingleton::OnDpiChangeSignal, this,
            &SMessageBox::OnDpiChangeSlots);
    // Closing ends a running exec() without an answer, so the waiting caller gets -1 when the
    // program quits.
    connect(MyRelaySingleton::instance(), &MyRelaySingleton::OnQuitSignal, this, &QWidget::close);

    // Enter answers only after a second, so a key still held from the previous window cannot
    // answer a box the user has not read.
    QTimer::singleShot(kEnterDelayMs, Qt::PreciseTimer, this, &SMessageBox::enableEnter);
}

// The position of a text in the list is the result the caller receives, so reordering a set
// changes the meaning of its answers. An unknown set gives an empty list, and the box then has no
// answer buttons.
QStringList SMessageBox::buttonTexts(int buttonSet)
{
    switch (buttonSet) {
    case Confirm:
        return {tr("确认")};
    case ConfirmCancel:
        return {tr("确认"), tr("取消")};
    case YesNo:
        return {tr("是"), tr("否")};
    case YesNoCancel:
        return {tr("是"), tr("否"), tr("取消")};
    case ContinueDownload:
        return {tr("继续下载"), tr("取消")};
    default:
        return {};
    }
}

int SMessageBox::showMessage(QWidget* parent, const QString& title, const QString& text, int buttonSet,
                             const QString& picturePath, const QString&)
{
    // Nothing is told or asked of a user who has quit.
    if (QuitRequest::pending())
        return -1;
    // On the heap: a notice goes over whatever dialog the user is in, and a parent that goes away
    // while the box waits takes the box with it.
    QPointer<SMessageBox> box = new SMessageBox(parent);
    box->setTitle(title);
    // Has to come before setText(), which subtracts the picture's width from the room for the
    // text.
    box->setIcon(picturePath);
    box->setText(text);
    box->setButtons(buttonTexts(buttonSet));
    return execAndDelete(box);
}

int SMessageBox::showMessageWithHint(QWidget* parent, const QString& title, const QString& text,
                                     const QString& hint, int buttonSet, const QString& picturePath,
                                     const QString&)
{
    if (QuitRequest::pending())
        return -1;
    QPointer<SMessageBox> box = new SMessageBox(parent);
    box->setTitle(title);
    box->setIcon(picturePath);
    box->setHintText(hint);
    box->setText(text);
    box->setButtons(buttonTexts(buttonSet));
    // Without the title-bar button the user is steered to the answers, but Escape and the quit
    // signal still close the box with -1.
    box->m_closeButton->hide();
    return execAndDelete(box);
}

void SMessageBox::setTitle(const QString& title)
{
    PlainText::setText(m_titleLabel, title);
    setAccessibleName(title);
}

// Wraps the text to the room beside the picture and fixes the label to the size of the result. The
// unwrapped text is kept in m_text, because a change of scale or picture needs a fresh wrap.
void SMessageBox::setText(const QString& text)
{
    m_text = text;
    const double s = m_scale;
    const QFont font = GetDpiFont(s, 57, QString::fromUtf8(kMessageBoxFamily));
    const int lineHeight = QFontMetrics(font).height();
    m_textLabel->setFont(font);

    // Takes off the main layout's 1 pixel borders, the content margins (40), the spacing (15), the
    // label's own margin (10) and some slack. A box 400 wide at scale 1 leaves 400 - 2 - 15 - 10 -
    // 8 - 40 - 15 = 310, and a picture 48 wide reduces that to 310 - 43 = 267.
    int available = static_cast<int>(width() - 2 - 15 * s - 10 * s - 8 * s - 40 * s - 15 * s);
    if (!m_pictureLabel->size().isEmpty())
        available -= m_pictureLabel->width() - 5;

    // Measured as shown: the marks of bidirectional controls take room.
    const QString shown = PlainText::inert(text);
    QStringList wrapped = WrapPhrases(shown, font, available);
    // A last line of a character or two ("...后再移" / "入") reads as a stray: the lines are then
    // evened out, wrapped at the narrowest width that needs no more lines.
    const QFontMetrics metrics(font);
    // With 310 available, a last line narrower than 77 pixels counts as a stray. A single line is
    // left alone, as there is nothing to even out.
    if (wrapped.size() > 1 && metrics.horizontalAdvance(wrapped.last()) < available / 4) {
        const int count = wrapped.size();
        int low = available / 2;
        int high = available;
        // Binary search in which high is always a width known to need no more than count lines.
        // From 155 and 310 the first try is 232: if that needs more lines, low becomes 233,
        // otherwise high becomes 232. The loop ends when both meet, and it relies on a wider line
        // never needing more lines.
        while (low < high) {
            const int middle = (low + high) / 2;
            if (WrapPhrases(shown, font, middle).size() > count)
                low = middle + 1;
            else
                high = middle;
        }
        wrapped = WrapPhrases(shown, font, high);
    }
    const int lines = wrapped.size();
    PlainText::setLines(m_textLabel, wrapped);
    // The 10 * s put back here is the label's margin of 5 on each side, which was taken off the
    // wrapping width above.
    m_textLabel->setFixedSize(static_cast<int>(available + 10 * s), static_cast<int>(lines * lineHeight + 10 * s));
}

void SMessageBox::setIcon(const QString& path)
{
    // Stored even when the picture does not load, so that a DPI change tries the same path again.
    m_picturePath = path;
    const QPixmap picture = path.isEmpty() ? QPixmap() : DpiPicture(path, m_scale);
    if (picture.isNull()) {
        m_pictureLabel->setFixedSize(0, 0);
        m_pictureLabel->clear();
        m_pictureLabel->hide();
        return;
    }
    const int limit = DpiScaled(48, m_scale);
    QPixmap shown = picture;
    // Scales by the longer side so that the shape is kept and neither side exceeds the limit. With
    // a limit of 48, a 64 x 32 picture becomes 48 x 24 and a 32 x 64 one becomes 24 x 48. Pictures
    // smaller on both sides keep their size.
    if (picture.width() >= limit || picture.height() >= limit) {
        shown = picture.width() < picture.height() ? picture.scaledToHeight(limit, Qt::SmoothTransformation)
                                                   : picture.scaledToWidth(limit, Qt::SmoothTransformation);
    }
    m_pictureLabel->setFixedSize(shown.size());
    m_pictureLabel->setPixmap(shown);
    m_pictureLabel->show();
}

void SMessageBox::setHintText(const QString& hint)
{
    PlainText::setText(m_hintLabel, hint);
    m_hintRow->show();
}

// Works once per box: later calls are ignored, so the indexes already given out stay valid.
void SMessageBox::setButtons(const QStringList& texts)
{
    if (texts.isEmpty() || !m_buttons.isEmpty())
        return;
    const QFont font = GetDpiFont(m_scale, 57, QString::fromUtf8(kMessageBoxFamily));
    for (int i = 0; i < texts.size(); ++i) {
        auto* button = new QPushButton(m_buttonBar);
        button->setFont(font);
        // The name carries the answer index, and onButtonClick() turns it back into a number.
        button->setObjectName(QString::number(i));
        button->setText(texts.at(i));
        button->setFixedSize(DpiScaled(80, m_scale), DpiScaled(30, m_scale));
        button->setFocusPolicy(Qt::StrongFocus);
        button->setAccessibleName(texts.at(i));
        m_buttonLayout->addWidget(button, 0, Qt::AlignVCenter);
        connect(button, &QAbstractButton::clicked, this, &SMessageBox::onButtonClick);
        // Set on the button itself, so that these rules win over the text colour the box's own
        // style sheet hands down.
        button->setStyleSheet(m_buttonStyle);
        m_buttons.append(button);
    }
}

void SMessageBox::onButtonClick()
{
    // sender() is null when the slot is called directly instead of through a signal; the box then
    // stays open.
    const QObject* button = sender();
    if (!button)
        return;
    bool ok = false;
    const int index = button->objectName().toInt(&ok);
    if (ok)
        m_result = index;
    accept();
}

void SMessageBox::enableEnter()
{
    m_enterEnabled = true;
}

void SMessageBox::keyPressEvent(QKeyEvent*)
{
    // Deliberately empty: the dialog's own Escape and default-button handling must not run.
}

// Keys act on release because keyPressEvent() swallows the press. Enter is taken only when there
// is at most one answer, since with two or more it would pick one the user had not chosen.
void SMessageBox::keyReleaseEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Escape:
        close();
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (m_enterEnabled && m_buttons.size() < 2) {
            m_result = m_enterResult;
            accept();
        }
        break;
    default:
        break;
    }
}

void SMessageBox::paintEvent(QPaintEvent* event)
{
    SDragableShadowWidget::paintEvent(event);
    DialogFrame::paint(this, m_scale);
}

void SMessageBox::showEvent(QShowEvent* event)
{
    // Placed before the dialog's own placement runs: that one centres on Qt's idea of where the
    // parent is and makes room for a frame these windows do not have.
    if (!event->spontaneous())
        placeOverParent();
    SDragableShadowWidget::showEvent(event);
}

void SMessageBox::placeOverParent()
{
    QWidget* over = parentWidget() ? parentWidget()->window() : nullptr;
    // Tries the parent's window, then the active modal dialog, then the active window, and never
    // the box itself. If none is visible, the position is left to the base class.
    if (!over || !over->isVisible() || over->isMinimized()) {
        over = QApplication::activeModalWidget();
        if (!over || over == this || !over->isVisible())
            over = QApplication::activeWindow();
    }
    if (!over || over == this || !over->isVisible())
        return;
    const QRect anchor = WindowOnScreen::bodyRect(over);
    QRect body(QPoint(0, 0), size());
    // A box 400 wide over a window 1000 wide that starts at x = 0 gets its left edge at 300.
    body.moveCenter(anchor.center());
    // The body's own position, so that a window manager's frame, if any, goes around it.
    setGeometry(body);
}

// Setting the normal picture also fixes the button's size, so calling this after a scale change
// resizes the button too.
void SMessageBox::applyClosePictures()
{
    m_closeButton->setNormalPixmap(DpiPicturePath(QStringLiteral(":/title/Title/close.png"), m_scale));
    m_closeButton->setHoverPixmap(DpiPicturePath(QStringLiteral(":/title/Title/close_h.png"), m_scale));
    m_closeButton->setPressedPixmap(DpiPicturePath(QStringLiteral(":/title/Title/close_p.png"), m_scale));
}

void SMessageBox::OnDpiChangeSlots()
{
    m_scale = g_config.dpiScale;
    const double s = m_scale;
    // The new width has to be in place before setText() below, which derives the wrapping width
    // from width().
    setFixedSize(DpiScaled(m_width, s), DpiScaled(205, s));

    m_titleLabel->setFixedSize(DpiScaled(120, s), DpiScaled(20, s));
    m_titleBar->setFixedHeight(DpiScaled(30, s));
    m_titleLayout->setSpacing(DpiScaled(20, s));
    m_titleLayout->setContentsMargins(DpiScaled(15, s), 0, DpiScaled(15, s), 0);

    const QFont font = GetDpiFont(s, 57, QString::fromUtf8(kMessageBoxFamily));
    for (QPushButton* button : qAsConst(m_buttons)) {
        button->setFixedSize(DpiScaled(80, s), DpiScaled(30, s));
        button->setFont(font);
    }
    applyClosePictures();

    m_buttonBar->setFixedHeight(DpiScaled(50, s));
    m_buttonLayout->setSpacing(DpiScaled(10, s));
    m_buttonLayout->setContentsMargins(DpiScaled(20, s), 0, DpiScaled(20, s), 0);

    // Picture first, then text, for the same reason as when the box is filled.
    setIcon(m_picturePath);
    setText(m_text);

    m_textLabel->setMargin(DpiScaled(5, s));
    m_contentLayout->setSpacing(DpiScaled(15, s));
    m_contentLayout->setContentsMargins(DpiScaled(20, s), DpiScaled(5, s), DpiScaled(20, s), DpiScaled(5, s));
    m_mainLayout->setSpacing(DpiScaled(15, s));

    setFixedSize(DpiScaled(m_width, s), DpiScaled(205, s));
    update();
}
