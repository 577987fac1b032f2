// The client program `kivo`: its command line and launch are the shell's (app/Shell/ClientLaunch.h).

#include "app/Shell/ClientLaunch.h"

#include <QApplication>

int main(int argc, char** argv)
{
    kivo::prepareLaunch();
    QApplication application(argc, argv);
    return kivo::runClient(application);
}
