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
//
// Such a text is also shown in the order of its characters: a bidirectional control (U+202A to
// U+202E, U+2066 to U+2069, U+200E, U+200F, U+061C) would otherwise be applied, and a file named
// "invoice", U+202E, "gnp.exe" would read "invoiceexe.png". Each is shown as a mark of its own
// ("‹RLO›"), which the client's fonts draw. The text itself is never changed: only what is shown.
namespace PlainText {

// text with each bidirectional control shown as its mark; line breaks stay.
QString inert(const QString &text);
// A name on one line: inert, and each line break shown as a mark ("↵" for a line feed), so a
// name with a break is shown whole where one line is shown.
QString shown(const QString &name);
// The name an editor's text stands for, when the editor was filled with shown(original) and then
// edited: what the user left as it was keeps the original's characters (a mark stands for the
// control it shows), what the user typed is taken as typed. The unchanged text gives original.
QString fromShown(const QString &original, const QString &edited);

// label shows text as plain text, from now on (inert).
void setText(QLabel *label, const QString &text);
// A new label that shows text as plain text.
QLabel *newLabel(const QString &text, QWidget *parent);
// label shows lines one under the other, each as it stands (plain text when there is one line).
void setLines(QLabel *label, const QStringList &lines);

// A tool tip that shows text as it stands: inert, its lines wrapped where they would be wider
// than the narrowest screen; a text Qt would take for markup is escaped and kept in one paragraph
// with its spaces and line breaks; any other text is returned with only those changes.
QString toolTip(const QString &text);
// Sets widget's tool tip to toolTip(text) and keeps text for toolTipText().
void setToolTip(QWidget *widget, const QString &text);
// The text last given to setToolTip(widget, ...), or the widget's tool tip when none was.
QString toolTipText(const QWidget *widget);

// text as the content of an HTML element that shows it as it stands ("<", ">" and "&" escaped),
// for markup of our own that carries it.
QString escaped(const QString &text);

} // namespace PlainText
