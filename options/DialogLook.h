#pragma once

#include <QString>

class QWidget;
class SPushButton;

// What the options dialog and the safebox dialogs share of their look: the title bar's close
// pictures and the two button styles.
namespace DialogLook {

QString fontFamily();
// The close pictures, the double-size ones above a scale of 1.5.
void setClosePictures(SPushButton *button, double scale);
// White text on dark grey with a light border.
QString greyButtonStyle();
// Light text on blue.
QString blueButtonStyle();

} // namespace DialogLook
