// The client program: one instance per user session, started to the tray with "hide".

#include "ClientMain.h"

int main(int argc, char *argv[])
{
    return ClientMain::run(argc, argv);
}
