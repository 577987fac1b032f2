#include "app/Shell/WindowScreenshots.h"

#include "app/Shell/CoachMarkWindowController.h"
#include "app/Shell/MainWindowController.h"
#include "app/Shell/TourButton.h"
#include "common/Models/Meetings/Meeting.h"
#include "platform/NotificationCenter.h"
#include "platform/PrivateFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QMainWindow>
#include <QPixmap>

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

} // namespace

bool WindowScreenshots::save(QWidget* window, const QString& name)
{
    settle();
    const QString path = QDir(m_folder).filePath(name + QLatin1String(".png"));
    const QPixmap picture = window->grab();
    if (picture.isNull() || !picture.save(path, "PNG")) {
        std::fprintf(stderr, "kivo: cannot write %s\n", qPrintable(path));
        return false;
    }
    m_savedPaths << path;
    std::printf("%s\n", qPrintable(path));
    std::fflush(stdout);
    return true;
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
