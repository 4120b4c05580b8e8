#pragma once

class QAbstractButton;
class QLabel;

// Fixed sizes for the client's text widgets that never cut their text: the size a dialog gives
// is kept where the text fits in the widget's font, and the width grows to the text where it
// does not (a fallback font can be wider than the one the sizes were made for, and a scale
// rounds differently). Heights are kept as given.
namespace TextRoom {

// The width the label needs for its current text, at least width.
int labelWidth(QLabel *label, int width);
// The width the button needs for its text and icon within the style's padding, at least width.
int buttonWidth(QAbstractButton *button, int width);

// setFixedSize with the widths above.
void fixLabel(QLabel *label, int width, int height);
void fixButton(QAbstractButton *button, int width, int height);

} // namespace TextRoom
