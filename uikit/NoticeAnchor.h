#pragma once

class QWidget;

// The window a notice of the client's own goes over (a settings save that failed, stores that take
// no write, the box's messages): the modal dialog the user is answering, else the main window.
// Over anything else a modal dialog would keep the notice from being answered, and stack it
// under itself.
class NoticeAnchor
{
public:
    static QWidget *over(QWidget *mainWindow);
};
