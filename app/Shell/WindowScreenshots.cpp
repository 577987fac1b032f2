#include "app/Shell/WindowScreenshots.h"

#include "app/MainWindow/CoachMarkWindowController.h"
#include "app/MainWindow/MainWindowController.h"
#include "app/MainWindow/TourButton.h"
#include "app/UIKit/CustomStickyNotificationController.h"
#include "app/UIKit/CustomStickyNotificationPanel.h"
#include "app/UIKit/Localization.h"
#include "common/Models/Meetings/Meeting.h"
#include "platform/NotificationCenter.h"
#include "platform/PrivateFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QScreen>
#include <QWindow>

#include <algorithm>
#include <cstdio>

namespace kivo {

namespace {

// Lets pending layouts, deferred deletions and repaints run before a picture is taken.
void settle()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

// Lets the window server map and paint `window`, for at most two seconds.
bool waitUntilExposed(QWidget* window)
{
    QElapsedTimer waited;
    waited.start();
    while (!(window->windowHandle() && window->windowHandle()->isExposed()) && waited.elapsed() < 2000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    settle();
    return window->windowHandle() && window->windowHandle()->isExposed();
}

} // namespace

bool WindowScreenshots::save(QWidget* window, const QString& name)
{
    settle();
    return store(window->grab(), name);
}

bool WindowScreenshots::saveScreenArea(QWidget* window, const QString& name)
{
    settle();
    QScreen* screen = window->screen();
    const QRect area = window->frameGeometry();
    return store(screen ? screen->grabWindow(0, area.x(), area.y(), area.width(), area.height()) : QPixmap(), name);
}

bool WindowScreenshots::store(const QPixmap& picture, const QString& name)
{
    const QString path = QDir(m_folder).filePath(name + QLatin1String(".png"));
    if (picture.isNull() || !picture.save(path, "PNG")) {
        std::fprintf(stderr, "kivo: cannot write %s\n", qPrintable(path));
        return false;
    }
    m_savedPaths << path;
    std::printf("%s\n", qPrintable(path));
    std::fflush(stdout);
    return true;
}

bool WindowScreenshots::saveMainWindowWithStickyBanner(QMainWindow* window)
{
    // The banner takes the bottom-right corner of the screen, above every window; the main window
    // is moved into that corner for the picture, so that the banner shows over it as it would over
    // a large window, and put back afterwards.
    QScreen* screen = window->screen();
    if (!screen) {
        std::fprintf(stderr, "kivo: no screen for the sticky banner\n");
        return false;
    }
    const QPoint position = window->pos();
    const QRect available = screen->availableGeometry();
    const QRect frame = window->frameGeometry();
    window->move(window->pos() + available.bottomRight() - frame.bottomRight());

    CustomStickyNotificationController banner(
        applicationString("Get Kivo Mobile!"), applicationString("Download Kivo for your phone or tablet for free."),
        applicationString("Close"), applicationString("Learn More"), nullptr, nullptr);
    banner.setTopButtonBlock([&banner] { banner.close(); });
    banner.showWindow();
    const bool shown = waitUntilExposed(window) && waitUntilExposed(banner.window());
    const bool ok = shown && saveScreenArea(window, QStringLiteral("main_window_sticky_banner"));
    if (!shown)
        std::fprintf(stderr, "kivo: the sticky banner did not show\n");
    banner.close();
    window->move(position);
    settle();
    return ok;
}

bool WindowScreenshots::saveMainWindowWithRoomMenu(MainWindowController& main)
{
    // The Room menu opened from the menu bar, as a user would open it: its header asks the service
    // for the rooms, which take the place of "Loading..." once they come. The open menu is a window
    // of its own, so the picture is read back from the screen, the window and the menu together.
    QMainWindow* window = main.window();
    QMenu* menu = MainWindowController::roomsMenu();
    if (!menu || !window->menuBar()) {
        std::fprintf(stderr, "kivo: no Room menu\n");
        return false;
    }
    window->raise();
    window->activateWindow();
    waitUntilExposed(window);
    window->menuBar()->setActiveAction(menu->menuAction());
    const auto loading = [menu] {
        const QList<QAction*> items = menu->actions();
        return std::any_of(items.begin(), items.end(), [](const QAction* item) {
            return item->property("tag").toInt() == MainWindowController::kRecentRoomsLoadingTag;
        });
    };
    QElapsedTimer waited;
    waited.start();
    while ((!menu->isVisible() || loading()) && waited.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    bool ok = menu->isVisible() && !loading() && waitUntilExposed(menu);
    if (!ok)
        std::fprintf(stderr, "kivo: the Room menu did not show the rooms\n");
    else {
        settle();
        const QRect area = window->frameGeometry().united(menu->geometry());
        QScreen* screen = window->screen();
        ok = store(screen ? screen->grabWindow(0, area.x(), area.y(), area.width(), area.height()) : QPixmap(),
                   QStringLiteral("main_window_room_menu"));
    }
    menu->hide();
    window->menuBar()->setActiveAction(nullptr);
    settle();
    return ok;
}

bool WindowScreenshots::makeFolder() const
{
    if (QDir(m_folder).exists() || makePrivateDirectoryPath(m_folder))
        return true;
    std::fprintf(stderr, "kivo: cannot make %s\n", qPrintable(m_folder));
    return false;
}

bool WindowScreenshots::saveWindow(QWidget* window, const QString& name)
{
    return makeFolder() && save(window, name);
}

bool WindowScreenshots::saveMainWindow(MainWindowController& main)
{
    if (!makeFolder())
        return false;
    QMainWindow* window = main.window();
    bool ok = true;

    // The tour, panel by panel, then done.
    if (CoachMarkWindowController* tour = main.coachMarkWindowController()) {
        ok &= save(window, QStringLiteral("main_window_tour_1"));
        tour->showNextTourButtonPressed();
        ok &= save(window, QStringLiteral("main_window_tour_2"));
        tour->showNextTourButtonPressed();
        ok &= save(window, QStringLiteral("main_window_tour_3"));
        tour->doneButton()->click();
    }

    main.showHomeScreenView();
    ok &= save(window, QStringLiteral("main_window"));
    ok &= saveMainWindowWithRoomMenu(main);
    ok &= saveMainWindowWithStickyBanner(window);

    main.handleConnectivityState(1);
    ok &= save(window, QStringLiteral("main_window_no_internet"));
    main.removeNetworkAbnormalBannerWindowController();

    auto meeting = std::make_shared<Meeting>();
    meeting->setSummary(QStringLiteral("Weekly design review"));
    main.showMeetingOngoingViewControllerWithMeeting(meeting);
    ok &= save(window, QStringLiteral("main_window_meeting_ongoing"));
    NotificationCenter::defaultCenter().postNotificationName(QString::fromLatin1(kKivoMeetingWindowClosedNotification));
    settle();
    return ok;
}

} // namespace kivo
