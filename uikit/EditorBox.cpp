/*
 * Builds a fixed-size modal box with a title bar, a prompt, one input line and two buttons, and
 * hands the typed text back to its caller. getText() blocks in exec(); the confirm button, Return
 * and the keypad's Enter all end in onConfirm(), which marks m_result and accepts, while cancel
 * and close leave the mark alone. Title, prompt, validator and length limit therefore belong
 * before getText(). Sizes come from g_config.dpiScale, read at construction and again on the
 * relay's scale signal.
 */
#include "EditorBox.h"

#include <QFile>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "CommonUtils.h"
#include "DialogFrame.h"
#include "DpiPicture.h"
#include "GlobalConfig.h"
#include "MyRelaySingleton.h"
#include "PlainText.h"
#include "SPushButton.h"
#include "WindowTitleFollower.h"

namespace {

const char* const kEditorFamily = "微软雅黑";
// Between rules of equal weight the last match wins, so pressed must stay after hover: a button
// held down under the mouse matches both.
const char* const kAnswerButtonStyle =
    "QPushButton{padding: -2;color: #FFFFFF;border: none;background: #4A81FD;}"
    "QPushButton:hover{padding: -2;color: #FFFFFF;border: none;background: #496DE8;}"
    "QPushButton:pressed{padding: -2;color: #FFFFFF;border: none;background: #478FFF;}";

// Returns an empty string when the file cannot be opened, so a missing sheet costs the box its
// styling but does not stop it.
QString readStyleSheet(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

} // namespace

EditorBox::EditorBox(QWidget* parent)
    : SDragableShadowWidget(parent)
{
    const double s = g_config.dpiScale;
    setShadowWidth(1);
    // The drag area is the scaled title bar plus the one-pixel margin above it: at scale 1.5 that
    // is 45 + 1 = 46.
    setDragHeight(static_cast<int>(30 * s + 1));
    setFixedSize(DpiScaled(400, s), DpiScaled(205, s));
    setStyleSheet(readStyleSheet(QStringLiteral(":/qss/Qss/EditorBox.qss")));

    const QFont titleFont = GetDpiFont(s, 75, QString::fromUtf8(kEditorFamily));
    const QFont textFont = GetDpiFont(s, 50, QString::fromUtf8(kEditorFamily));
    QPalette textPalette;
    textPalette.setColor(QPalette::WindowText, QColor("#FBF9FD"));

    m_closeButton = new SPushButton(this);
    m_closeButton->setObjectName(QStringLiteral("close"));
    // None of the three buttons takes the focus, so a click on one or the Tab key does not move it
    // out of the line edit.
    m_closeButton->setFocusPolicy(Qt::NoFocus);
    applyClosePictures(s);
    connect(m_closeButton, &QAbstractButton::clicked, this, &QWidget::close);

    m_titleLabel = new QLabel(this);
    m_titleLabel->setFixedHeight(DpiScaled(20, s));
    m_titleLabel->setFont(titleFont);
    m_titleLabel->setPalette(textPalette);
    WindowTitleFollower::follow(m_titleLabel, this);

    m_promptLabel = new QLabel(this);
    m_promptLabel->setMargin(5);
    m_promptLabel->setWordWrap(true);
    m_promptLabel->setAlignment(Qt::AlignTop);
    m_promptLabel->setFont(textFont);
    m_promptLabel->setPalette(textPalette);

    m_lineEdit = new QLineEdit(this);
    m_lineEdit->setFixedHeight(DpiScaled(30, s));
    m_lineEdit->setFocusPolicy(Qt::StrongFocus);
    m_lineEdit->setFont(textFont);
    m_lineEdit->setPalette(textPalette);
    // Lets eventFilter() see Return before the line edit does.
    m_lineEdit->installEventFilter(this);
    m_lineEdit->setContextMenuPolicy(Qt::NoContextMenu);
    connect(m_lineEdit, &QLineEdit::returnPressed, this, &EditorBox::onConfirm);
    m_lineEdit->setStyleSheet(QStringLiteral("QLineEdit{background:transparent;border:1px solid #131214;}"));

    m_confirmButton = new QPushButton(this);
    m_confirmButton->setFixedSize(DpiScaled(80, s), DpiScaled(30, s));
    m_confirmButton->setText(tr("确认"));
    m_confirmButton->setObjectName(QStringLiteral("confirm"));
    m_confirmButton->setFocusPolicy(Qt::NoFocus);
    connect(m_confirmButton, &QAbstractButton::clicked, this, &EditorBox::onConfirm);

    m_cancelButton = new QPushButton(this);
    m_cancelButton->setFixedSize(DpiScaled(80, s), DpiScaled(30, s));
    m_cancelButton->setText(tr("取消"));
    m_cancelButton->setObjectName(QStringLiteral("cancel"));
    m_cancelButton->setFocusPolicy(Qt::NoFocus);
    connect(m_cancelButton, &QAbstractButton::clicked, this, &QWidget::close);

    // A widget's own sheet outranks its parent's, so these colours win over any that the box's
    // sheet gives the buttons.
    m_confirmButton->setStyleSheet(QString::fromLatin1(kAnswerButtonStyle));
    m_cancelButton->setStyleSheet(QString::fromLatin1(kAnswerButtonStyle));

    m_titleBar = new QWidget(this);
    m_titleBar->setFixedHeight(DpiScaled(30, s));
    auto* titleLayout = new QHBoxLayout(m_titleBar);
    titleLayout->setSpacing(20);
    titleLayout->setContentsMargins(15, 0, 15, 0);
    titleLayout->addWidget(m_titleLabel, 0, Qt::AlignVCenter);
    titleLayout->addStretch();
    titleLayout->addWidget(m_closeButton, 0, Qt::AlignVCenter);

    // A layout created without a parent is taken over by the layout it is added to, so the columns
    // and rows go with the box.
    auto* textColumn = new QVBoxLayout;
    textColumn->setSpacing(4);
    textColumn->setContentsMargins(5, 0, 5, 0);
    textColumn->addStretch();
    textColumn->addWidget(m_promptLabel);
    textColumn->addWidget(m_lineEdit);
    textColumn->addSpacing(10);
    textColumn->addStretch();

    auto* contentRow = new QHBoxLayout;
    contentRow->setSpacing(5);
    contentRow->setContentsMargins(20, 5, 15, 5);
    contentRow->addLayout(textColumn);

    auto* buttonRow = new QHBoxLayout;
    buttonRow->setSpacing(10);
    buttonRow->setContentsMargins(15, 0, 15, 10);
    buttonRow->addStretch();
    buttonRow->addWidget(m_confirmButton, 0, Qt::AlignVCenter);
    buttonRow->addWidget(m_cancelButton, 0, Qt::AlignVCenter);

    // The two gaps around the prompt may give way: at small scales the rows need more than the
    // box's fixed height, and fixed gaps would squeeze the prompt label until its text is cut.
    auto* mainLayout = new QVBoxLayout(this);
    mainLayout->setSpacing(10);
    // Keeps the children off the one-pixel outline that paintEvent() draws along the edge.
    mainLayout->setContentsMargins(1, 1, 1, 1);
    mainLayout->addWidget(m_titleBar, 0, Qt::AlignTop);
    mainLayout->addItem(new QSpacerItem(0, 30, QSizePolicy::Minimum, QSizePolicy::Preferred));
    mainLayout->addLayout(contentRow);
    mainLayout->addItem(new QSpacerItem(0, 30, QSizePolicy::Minimum, QSizePolicy::Preferred));
    mainLayout->addStretch();
    mainLayout->addLayout(buttonRow);
    mainLayout->addStretch();

    // The relay outlives the box; with the box as receiver, Qt drops the connection when the box
    // is destroyed.
    connect(MyRelaySingleton::instance(), &MyRelaySingleton::OnDpiChangeSignal, this,
            &EditorBox::OnDpiChangeSlots);
}

void EditorBox::setTitle(const QString& title)
{
    PlainText::setText(m_titleLabel, title);
}

void EditorBox::setPromptText(const QString& prompt)
{
    PlainText::setText(m_promptLabel, prompt);
}

// The line edit does not take ownership: the caller keeps the validator alive while the box runs.
// Null removes the one in force.
void EditorBox::setValidator(const QValidator* validator)
{
    m_lineEdit->setValidator(validator);
}

// Zero or a negative length is ignored and leaves the present limit in force.
void EditorBox::setMaxLength(int length)
{
    if (length > 0)
        m_lineEdit->setMaxLength(length);
}

// m_result starts at -1 and only onConfirm() sets it to 1, so a box that is cancelled or closed
// returns an empty string even if something was typed.
QString EditorBox::getText()
{
    exec();
    return m_result == 1 ? m_lineEdit->text() : QString();
}

// accept() ends the exec() that getText() waits in, and getText() then reads the mark set here.
void EditorBox::onConfirm()
{
    m_result = 1;
    accept();
}

bool EditorBox::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_lineEdit && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return) {
            // Return never confirms an empty name; the keypad's Enter goes through the line edit's
            // own returnPressed(), which honours the validator.
            if (!m_lineEdit->text().isEmpty())
                onConfirm();
            // The key stops here even when the text is empty. Passed on, Return would also make
            // the line edit emit returnPressed() and run onConfirm() a second time.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// The frame is painted after the base class so that it lies on top; Qt draws the child widgets
// later, over both.
void EditorBox::paintEvent(QPaintEvent* event)
{
    SDragableShadowWidget::paintEvent(event);
    DialogFrame::paint(this, g_config.dpiScale);
}

// DpiPicturePath() only builds the name and does not look for the file, so above 1.5 both "_2x"
// pictures must exist. Hover and pressed share one picture.
void EditorBox::applyClosePictures(double scale)
{
    const QString normal = DpiPicturePath(QStringLiteral(":/title/Title/close.png"), scale);
    const QString pressed = DpiPicturePath(QStringLiteral(":/title/Title/close_p.png"), scale);
    m_closeButton->setNormalPixmap(normal);
    m_closeButton->setHoverPixmap(pressed);
    m_closeButton->setPressedPixmap(pressed);
}

// Reads the scale from g_config, so the new value must be stored there before the relay emits its
// signal.
void EditorBox::OnDpiChangeSlots()
{
    const double s = g_config.dpiScale;
    setDragHeight(static_cast<int>(30 * s + 1));
    setFixedSize(DpiScaled(400, s), DpiScaled(205, s));
    m_titleLabel->setFixedHeight(DpiScaled(20, s));
    m_lineEdit->setFixedHeight(DpiScaled(20, s));
    m_confirmButton->setFixedSize(DpiScaled(80, s), DpiScaled(30, s));
    m_cancelButton->setFixedSize(DpiScaled(80, s), DpiScaled(30, s));
    m_titleBar->setFixedHeight(DpiScaled(30, s));
    applyClosePictures(s);
}
