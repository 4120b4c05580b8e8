#pragma once

#include <QColor>
#include <QMargins>
#include <QString>
#include <Qt>

class QHBoxLayout;
class QLabel;
class QWidget;
class SPushButton;

// The band across the top of a dark dialog: its title on the left, the close button on the right,
// a stretch between. The dialogs placed these by hand with margins, spacing and alignments of
// their own; each keeps its own here, so that no dialog moves by a pixel. The caller sizes the
// band and the label, sets their fonts and the close pictures, as its scale asks.
class TitleBar
{
public:
    struct Options {
        // Empty: the label starts empty (the dialog names itself later).
        QString title;
        // False: a band with the close button alone, the dialog's title drawn elsewhere.
        bool hasTitle = true;
        // The names the dialogs' style sheets and tests find the two by; an empty name leaves the
        // label unnamed.
        QString titleName;
        QString closeName = QStringLiteral("close");
        // Invalid: the label keeps the dialog's palette (a style sheet may colour it instead).
        QColor titleColour;
        QMargins margins{15, 0, 10, 0};
        // -1: the style's own spacing.
        int spacing = -1;
        // Empty: the widget fills its cell (the close button, of fixed size, then sits at the top).
        Qt::Alignment titleAlignment = Qt::AlignVCenter;
        Qt::Alignment closeAlignment = Qt::AlignVCenter;
        Qt::FocusPolicy closeFocus = Qt::StrongFocus;
        // False for a dialog whose close button does more than close it: it connects the button
        // itself.
        bool closesDialog = true;
    };

    // Builds the band as a child of the dialog; the dialog lays it out.
    static TitleBar build(QWidget *dialog, const Options &options);

    QWidget *bar = nullptr;
    // Null when the options asked for no title.
    QLabel *title = nullptr;
    SPushButton *close = nullptr;
    QHBoxLayout *layout = nullptr;
};
