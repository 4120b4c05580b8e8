// The baseline of the start-up figure: a bare QApplication showing one empty frameless window,
// linked against Qt Widgets only. It is a program of its own because the bench program links the
// whole client, and a window shown from it would carry the client's library loading too.
#include <QApplication>
#include <QWidget>

#include <cstdio>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QWidget window(nullptr, Qt::Window | Qt::FramelessWindowHint);
    window.resize(660, 450);
    window.show();
    QCoreApplication::processEvents();
    std::printf("shown\n");
    std::fflush(stdout);
    return app.exec();
}
