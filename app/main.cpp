// The client program `kivo`: its command line and launch are the shell's (app/Shell/ClientLaunch.h).

#include "app/Media/VideoClientAdapter.h"
#include "app/Shell/ClientLaunch.h"

#include <QApplication>

int main(int argc, char** argv)
{
    using namespace std::chrono_literals;
    kivo::prepareLaunch();
    QApplication application(argc, argv);
    const int exitCode = kivo::runClient(application);
    // A video session's stop may still run on its client's queue: it ends before the video
    // library's process-wide objects are destroyed with the program.
    kivo::VideoClientAdapter::waitForStops(15s);
    return exitCode;
}
