#pragma once

class QWidget;

// Shows a top-level window again, normal and active, whatever state it was left in: minimised by
// the client, restored or iconified by a window manager behind Qt's back, hidden. Every road that
// brings a window back to the user goes through here.
class WindowRestorer
{
public:
    static void bringBack(QWidget *window);
};
