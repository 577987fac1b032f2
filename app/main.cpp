// The client program. One runs per user: a later start hands its URL (a "kivo" URL given by the
// desktop) to the running one and exits 0.

#include "app/Shell/DesktopEntry.h"
#include "app/Shell/KivoAppDelegate.h"
#include "app/Shell/KivoDesktopHost.h"
#include "app/Shell/KivoMenuBar.h"
#include "app/Shell/SingleInstance.h"
#include "app/SignIn/LoginManager.h"
#include "common/Utilities/DravoSettings.h"

#include <QApplication>
#include <QMainWindow>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kivo"));
    QApplication::setQuitOnLastWindowClosed(false);

    const QStringList arguments = QApplication::arguments();
    const QString url = arguments.size() > 1 ? arguments.at(1) : QString();

    kivo::SingleInstance instance;
    if (instance.forwardToRunningInstance(url))
        return 0;
    if (!instance.listen()) {
        // Another start may have won the race; it takes the URL.
        if (instance.forwardToRunningInstance(url))
            return 0;
        std::fprintf(stderr, "kivo: cannot become the running instance\n");
        return 1;
    }
    if (kivo::installDesktopEntry(QApplication::applicationFilePath()))
        kivo::registerDefaultSchemeHandler();

    QMainWindow shellWindow;
    shellWindow.setWindowTitle(QStringLiteral("Kivo"));
    shellWindow.resize(960, 640);
    const std::shared_ptr<kivo::LoginManager> loginManager = kivo::LoginManager::sharedInstance();
    kivo::KivoDesktopHost host(loginManager, &shellWindow);
    kivo::KivoAppDelegate delegate(host);
    kivo::installMenuBar(shellWindow, delegate);

    delegate.applicationWillFinishLaunching();
    QObject::connect(&instance, &kivo::SingleInstance::messageReceived, &delegate, [&](const QString& received) {
        if (!received.isEmpty())
            delegate.handleURL(received);
        host.activateApplication();
    });
    if (!url.isEmpty())
        delegate.handleURL(url);
    // Launch decides on the sign-in from what is saved, so it waits for the secret store's answer.
    QTimer::singleShot(0, &delegate, [&delegate] {
        kivo::DravoSettings::settings()->whenLoaded([&delegate] { delegate.applicationDidFinishLaunching(); });
    });
    return application.exec();
}
