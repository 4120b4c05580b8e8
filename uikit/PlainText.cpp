#include "PlainText.h"

#include <QLabel>
#include <QTextDocument>
#include <QVariant>

namespace PlainText {

namespace {

// Where setToolTip keeps the unescaped text, for the places that elide it again on a new scale.
const char kToolTipTextProperty[] = "plainToolTipText";

} // namespace

void setText(QLabel *label, const QString &text)
{
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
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
    QStringList shown;
    shown.reserve(lines.size());
    for (const QString &line : lines)
        shown.append(escaped(line));
    label->setTextFormat(Qt::RichText);
    label->setText(shown.join(QLatin1String("<br/>")));
}

QString toolTip(const QString &text)
{
    // A tool tip is a label in automatic format, so the same test decides how Qt will read it.
    if (!Qt::mightBeRichText(text))
        return text;
    return QLatin1String("<p style=\"white-space:pre-wrap\">") + escaped(text) + QLatin1String("</p>");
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
