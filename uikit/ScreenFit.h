#pragma once

class QWidget;

// Keeps a top-level window within the available area of the screen it is on (the screen less its
// panels): a window larger than that area is made as large as the area allows, its layout
// squeezing or its lists scrolling, and a window reaching past an edge is moved back inside. At
// scale 2 a 1920 x 1080 screen is smaller than several of the client's windows at their base size.
class ScreenFit
{
public:
    static void fit(QWidget *window);
    // True when the window lies wholly within its screen's available area.
    static bool fits(const QWidget *window);

private:
    static bool hasRealScreen();
};
