#pragma once

#include <QString>
#include <QStringList>

class QLabel;
class QWidget;

// Texts that came from the box, the cloud or another member (names of files, folders, users,
// devices, clients and shares, the box's own messages) are shown exactly as they stand, never as
// markup. Qt reads a label's text and every tool tip as HTML as soon as it merely looks like
// markup, and HTML loads pictures from any path: a file named "<img src=/dev/zero>" would read that
// device on the GUI thread. Every place that shows such a text goes through here.
namespace PlainText {

// label shows text as plain text, from now on.
void setText(QLabel *label, const QString &text);
// A new label that shows text as plain text.
QLabel *newLabel(const QString &text, QWidget *parent);
// label shows lines one under the other, each as it stands (plain text when there is one line).
void setLines(QLabel *label, const QStringList &lines);

// A tool tip that shows text as it stands: a text Qt would take for markup is escaped and kept in
// one paragraph with its spaces and line breaks; any other text is returned unchanged.
QString toolTip(const QString &text);
// Sets widget's tool tip to toolTip(text) and keeps text for toolTipText().
void setToolTip(QWidget *widget, const QString &text);
// The text last given to setToolTip(widget, ...), or the widget's tool tip when none was.
QString toolTipText(const QWidget *widget);

// text as the content of an HTML element that shows it as it stands ("<", ">" and "&" escaped),
// for markup of our own that carries it.
QString escaped(const QString &text);

} // namespace PlainText
