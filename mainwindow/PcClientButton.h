#pragma once

#include "DeferredPaintButton.h"

// One PC row of the navigation pane: a checkable push button styled by the pane, painted after a
// click together with the rest of the pane.
//
// The main window is a dialog, and in a dialog a push button that takes the keyboard focus makes
// itself the default button, walking every button of the window to unset the others. The window
// never lets Enter reach a default button, so the rows skip that walk; Enter on a focused row
// still clicks it.
class PcClientButton : public DeferredPaintButton
{
public:
    using DeferredPaintButton::DeferredPaintButton;

protected:
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
};
