/*
 * Measures a label's or button's text in its current font and answers with the asked width, or a
 * larger one where the text would not fit. A label is measured by its laid-out text plus all that
 * stands around it, a button by the room its style leaves at the asked width. The result is fixed
 * once, so a later change of text, font or style needs another call.
 */
#include "TextRoom.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTextDocument>
#include <QtMath>

namespace TextRoom {

namespace {

int textWidth(const QLabel *label)
{
    const QString text = label->text();
    // The 0 tells labelWidth() to keep the asked width: a wrapping label can break its lines
    // instead of growing.
    if (text.isEmpty() || label->wordWrap() || !label->pixmap(Qt::ReturnByValue).isNull())
        return 0;
    const bool rich = label->textFormat() == Qt::RichText
                      || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(text));
    if (rich) {
        QTextDocument document;
        // The document's own margin would be counted on top of the frame and margins labelWidth()
        // adds.
        document.setDocumentMargin(0);
        document.setDefaultFont(label->font());
        document.setHtml(text);
        return qCeil(document.idealWidth());
    }
    int widest = 0;
    for (const QString &line : text.split(QLatin1Char('\n')))
        widest = qMax(widest, label->fontMetrics().horizontalAdvance(line));
    return widest;
}

QStyle::SubElement contentsElement(const QAbstractButton *button)
{
    if (qobject_cast<const QCheckBox *>(button))
        return QStyle::SE_CheckBoxContents;
    if (qobject_cast<const QRadioButton *>(button))
        return QStyle::SE_RadioButtonContents;
    return QStyle::SE_PushButtonContents;
}

} // namespace

int labelWidth(QLabel *label, int width)
{
    // Polishing applies the style sheet's font and padding, which the measuring below reads.
    label->ensurePolished();
    const int text = textWidth(label);
    if (text == 0)
        return width;
    // Frame, style-sheet padding and margin around the text, as the label lays it out.
    const QMargins margins = label->contentsMargins();
    int indent = label->indent();
    // A negative indent means automatic: half an "x" with a frame, nothing without one.
    if (indent < 0)
        indent = label->frameWidth() > 0 ? label->fontMetrics().horizontalAdvance(QLatin1Char('x')) / 2 : 0;
    const int around = margins.left() + margins.right() + 2 * label->frameWidth() + 2 * label->margin() + indent;
    return qMax(width, text + around);
}

int buttonWidth(QAbstractButton *button, int width)
{
    button->ensurePolished();
    QString text = button->text();
    // Drops the mnemonic marks, which take no room: "&Open" is measured as "Open" and "A&&B" as
    // "A&B".
    text.remove(QRegExp(QStringLiteral("&(?!&)")));
    if (text.isEmpty())
        return width;
    QStyleOptionButton option;
    option.initFrom(button);
    option.rect = QRect(0, 0, width, qMax(1, button->height()));
    option.text = button->text();
    option.icon = button->icon();
    option.iconSize = button->iconSize();
    const int icon = option.icon.isNull() ? 0 : option.iconSize.width() + 4;
    const int room = button->style()->subElementRect(contentsElement(button), &option, button).width();
    const int need = button->fontMetrics().horizontalAdvance(text) + icon;
    // Padding is taken as constant: asked 80 with 64 of room and a need of 70 gives 80 + 70 - 64 =
    // 86.
    return need <= room ? width : width + need - room;
}

void fixLabel(QLabel *label, int width, int height)
{
    label->setFixedSize(labelWidth(label, width), height);
}

void fixButton(QAbstractButton *button, int width, int height)
{
    // The height goes first because buttonWidth() hands the button's height to the style.
    button->setFixedHeight(height);
    button->setFixedWidth(buttonWidth(button, width));
}

} // namespace TextRoom
