#include "app/Shell/WindowScreenshots.h"

#include "app/MainWindow/CoachMarkWindowController.h"
#include "app/MainWindow/MainWindowController.h"
#include "app/MainWindow/TourButton.h"
#include "app/UIKit/CustomStickyNotificationController.h"
#include "app/UIKit/CustomStickyNotificationPanel.h"
#include "app/UIKit/Localization.h"
#include "app/UIKit/WindowSheets.h"
#include "common/Models/Base/DravoModelError.h"
#include "common/Models/Meetings/Meeting.h"
#include "common/Models/Rest/ErrorDomains.h"
#include "common/Utilities/Alert.h"
#include "common/Utilities/ErrorMessageCoodinator.h"
#include "platform/NotificationCenter.h"
#include "platform/PrivateFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QPixmap>
#include <QScreen>
#include <QWindow>

#include <cstdio>
#include <functional>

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

// Runs the event loop until `ready` holds, for at most `limit` milliseconds.
bool waitFor(const std::function<bool()>& ready, int limit)
{
    QElapsedTimer waited;
    waited.start();
    while (!ready() && waited.elapsed() < limit)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return ready();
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

bool WindowScreenshots::saveMainWindowWithErrorAlert(QMainWindow* window)
{
    // The error of a request the service was too busy to answer, queued for the main window: the
    // alert queue shows it as a sheet, a window of its own, so the picture is read from the screen.
    const DravoModelError error(Error(QString::fromLatin1(kHTTPErrorDomain), 503));
    QString title = applicationString("Request Error");
    QString message = error.errorMessage();
    int type = kErrorMessageTypeDefault;
    error.configureErrorWithTitle(title, message, type);
    const auto alert = std::make_shared<Alert>(title, message, QStringList{applicationString("OK")});
    ErrorMessageCoodinator::pushAlertView(alert, type, nullptr, nullptr, nullptr, window, nullptr);
    const auto sheet = [&alert] { return qobject_cast<QWidget*>(alert->window()); };
    const bool shown =
        waitFor([&] { return sheet() && sheet()->isVisible() && !WindowSheets::isSliding(sheet()); }, 2000)
        && waitUntilExposed(sheet());
    const bool ok = shown && saveScreenArea(window, QStringLiteral("main_window_error_alert"));
    if (!shown)
        std::fprintf(stderr, "kivo: the error alert did not show on the main window\n");
    ErrorMessageCoodinator::closeAlert(alert);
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
    ok &= saveMainWindowWithStickyBanner(window);

    main.handleConnectivityState(1);
    ok &= save(window, QStringLiteral("main_window_no_internet"));
    main.removeNetworkAbnormalBannerWindowController();

    ok &= saveMainWindowWithErrorAlert(window);

    auto meeting = std::make_shared<Meeting>();
    meeting->setSummary(QStringLiteral("Weekly design review"));
    main.showMeetingOngoingViewControllerWithMeeting(meeting);
    ok &= save(window, QStringLiteral("main_window_meeting_ongoing"));
    NotificationCenter::defaultCenter().postNotificationName(QString::fromLatin1(kKivoMeetingWindowClosedNotification));
    settle();
    return ok;
}

} // namespace kivo
