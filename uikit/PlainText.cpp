#include "PlainText.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTextDocument>
#include <QTextLayout>
#include <QToolTip>
#include <QVarLengthArray>
#include <QVariant>

#include <climits>

namespace PlainText {

namespace {

// Where setToolTip keeps the unescaped text, for the places that elide it again on a new scale.
const char kToolTipTextProperty[] = "plainToolTipText";

// What a tool tip's own frame, margins and padding take of the screen's width.
const int kToolTipFrame = 64;

struct Mark
{
    char16_t character;
    const char *mark;  // UTF-8
};

// The bidirectional controls by their usual abbreviations, between single guillemets, which are
// in the client's fonts and rare in names.
const Mark kBidiMarks[] = {
    {0x202A, "‹LRE›"}, {0x202B, "‹RLE›"}, {0x202C, "‹PDF›"}, {0x202D, "‹LRO›"}, {0x202E, "‹RLO›"},
    {0x2066, "‹LRI›"}, {0x2067, "‹RLI›"}, {0x2068, "‹FSI›"}, {0x2069, "‹PDI›"},
    {0x200E, "‹LRM›"}, {0x200F, "‹RLM›"}, {0x061C, "‹ALM›"},
};

// Every character that breaks a line in Qt's layouts.
const Mark kBreakMarks[] = {
    {0x000A, "↵"}, {0x000D, "‹CR›"}, {0x000B, "‹VT›"}, {0x000C, "‹FF›"},
    {0x0085, "‹NEL›"}, {0x2028, "‹LS›"}, {0x2029, "‹PS›"},
};

template <std::size_t N>
const char *markIn(const Mark (&marks)[N], QChar c)
{
    for (const Mark &m : marks)
        if (c.unicode() == m.character)
            return m.mark;
    return nullptr;
}

// The mark c is shown as, or null when c is shown as itself.
const char *markOf(QChar c, bool breaksToo)
{
    if (const char *mark = markIn(kBidiMarks, c))
        return mark;
    return breaksToo ? markIn(kBreakMarks, c) : nullptr;
}

QString marked(const QString &text, bool breaksToo)
{
    int first = 0;
    while (first < text.size() && !markOf(text.at(first), breaksToo))
        ++first;
    if (first == text.size())
        return text;
    QString out = text.left(first);
    out.reserve(text.size() + 16);
    for (int i = first; i < text.size(); ++i) {
        if (const char *mark = markOf(text.at(i), breaksToo))
            out += QString::fromUtf8(mark);
        else
            out += text.at(i);
    }
    return out;
}

// The width a tool tip's line may take: the narrowest screen's, less the tip's frame; INT_MAX
// where there is no screen.
int toolTipRoom()
{
    int room = INT_MAX;
    for (const QScreen *screen : QGuiApplication::screens())
        room = qMin(room, screen->availableGeometry().width());
    return room == INT_MAX ? INT_MAX : qMax(room - kToolTipFrame, 100);
}

// text's lines, each wider than room broken where the platform would break it, at a word
// boundary where there is one and anywhere else where there is not.
QStringList wrapped(const QString &text, const QFont &font, int room)
{
    const QFontMetrics metrics(font);
    QStringList out;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        if (metrics.horizontalAdvance(line) <= room) {
            out.append(line);
            continue;
        }
        QTextLayout layout(line, font);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        option.setTextDirection(Qt::LeftToRight);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine part = layout.createLine(); part.isValid(); part = layout.createLine()) {
            part.setLineWidth(room);
            out.append(line.mid(part.textStart(), part.textLength()));
        }
        layout.endLayout();
    }
    return out;
}

} // namespace

QString inert(const QString &text)
{
    return marked(text, false);
}

QString shown(const QString &name)
{
    return marked(name, true);
}

QString fromShown(const QString &original, const QString &edited)
{
    // Where each of original's characters starts in its shown form, and where the form ends.
    QString form;
    QVarLengthArray<int, 256> starts;
    for (const QChar c : original) {
        starts.append(form.size());
        const char *mark = markOf(c, true);
        if (mark)
            form += QString::fromUtf8(mark);
        else
            form += c;
    }
    starts.append(form.size());

    // The user's change lies between what the form and the text begin and end with alike. A mark
    // is one character: one the change reaches into is the user's text, not the control.
    const int common = qMin(form.size(), edited.size());
    int prefix = 0;
    while (prefix < common && form.at(prefix) == edited.at(prefix))
        ++prefix;
    int suffix = 0;
    while (suffix < common - prefix && form.at(form.size() - 1 - suffix) == edited.at(edited.size() - 1 - suffix))
        ++suffix;
    int head = 0;  // original's characters kept at the start
    while (head + 1 < starts.size() && starts[head + 1] <= prefix)
        ++head;
    int tail = original.size();  // original's characters from here on are kept at the end
    while (tail > head && starts[tail - 1] >= form.size() - suffix)
        --tail;
    const int typedFrom = starts[head];
    const int typedTo = edited.size() - (form.size() - starts[tail]);
    return original.left(head) + edited.mid(typedFrom, typedTo - typedFrom) + original.mid(tail);
}

void setText(QLabel *label, const QString &text)
{
    label->setTextFormat(Qt::PlainText);
    label->setText(inert(text));
}

QLabel *newLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(parent);
    setText(label, text);
    return label;
}

void setLines(QLabel *label, const QStringList &lines)
{
    if (lines.size() <= 1) {
        setText(label, lines.value(0));
        return;
    }
    QStringList escapedLines;
    escapedLines.reserve(lines.size());
    for (const QString &line : lines)
        escapedLines.append(escaped(inert(line)));
    label->setTextFormat(Qt::RichText);
    label->setText(escapedLines.join(QLatin1String("<br/>")));
}

QString toolTip(const QString &text)
{
    // Qt sizes a plain tip to its longest line and does not break a word in a rich one, so a long
    // name without spaces would be wider than the screen: its lines are broken here.
    const int room = toolTipRoom();
    const QString lines = room == INT_MAX ? inert(text)
                                          : wrapped(inert(text), QToolTip::font(), room).join(QLatin1Char('\n'));
    // A tool tip is a label in automatic format, so the same test decides how Qt will read it.
    if (!Qt::mightBeRichText(lines))
        return lines;
    return QLatin1String("<p style=\"white-space:pre-wrap\">") + escaped(lines) + QLatin1String("</p>");
}

void setToolTip(QWidget *widget, const QString &text)
{
    widget->setProperty(kToolTipTextProperty, text);
    widget->setToolTip(toolTip(text));
}

QString toolTipText(const QWidget *widget)
{
    const QVariant kept = widget->property(kToolTipTextProperty);
    return kept.isValid() ? kept.toString() : widget->toolTip();
}

QString escaped(const QString &text)
{
    // Quotes stay: they are text in an element's content, and texts read back from a label (the
    // message box's lines) keep their own characters.
    QString out;
    out.reserve(text.size() + text.size() / 8);
    for (const QChar c : text) {
        if (c == QLatin1Char('<'))
            out += QLatin1String("&lt;");
        else if (c == QLatin1Char('>'))
            out += QLatin1String("&gt;");
        else if (c == QLatin1Char('&'))
            out += QLatin1String("&amp;");
        else
            out += c;
    }
    return out;
}

} // namespace PlainText
