#pragma once

class QWidget;

// The frame of the kit's dark dialogs, painted first in their paintEvent: the body (#333134 inside
// a one-pixel black outline) and the title band (#0E0E0E, 30 x scale high) across its top.
namespace DialogFrame {

void paint(QWidget *dialog, double scale);

} // namespace DialogFrame
