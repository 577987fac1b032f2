/*
 * Brings the program's windows, sheets, menus and alerts into a set state one after another and
 * writes each as a PNG into m_folder. A step opens something, runs the event loop until a callback
 * has nothing left to wait for, takes the picture and closes what it opened, since the next step
 * starts from what this one leaves. The callbacks answer an empty string for "ready" and otherwise
 * words for the error output. save draws one widget; saveScreenArea reads the screen and so
 * includes sheets, popovers and banners lying over it. Results are gathered in a bool, so a
 * missing picture usually does not stop the ones after it.
 */
#include "app/Shell/WindowScreenshots.h"

#include "app/Calls/ChooseMeetingAudioWindowController.h"
#include "app/Calls/ConferenceCallManager.h"
#include "app/Calls/ConferenceJoinView.h"
#include "app/Calls/JoinPanelWindowController.h"
#include "app/Calls/Sheets/CustomTooltipWindowController.h"
#include "app/Calls/Sheets/EnableMeetAtKivoWindowController.h"
#include "app/Calls/Sheets/JoinMeetingWindowController.h"
#include "app/Calls/Sheets/ScheduleWithYourCalendarAppWindowController.h"
#include "app/Calls/Sheets/StartMeetingWindowController.h"
#include "app/Chat/AlertManager.h"
#include "app/Chat/ChatContactsPopover.h"
#include "app/Chat/ChatRecipientsController.h"
#include "app/Chat/DownloadManager.h"
#include "app/Chat/PreviewDownloadWindowController.h"
#include "app/Chat/TextConversationViewController.h"
#include "app/Contacts/InviteWindowController.h"
#include "app/Contacts/OnboardingTaskManager.h"
#include "app/Contacts/SearchAutocompleteController.h"
#include "app/Contacts/TextConversationToView.h"
#include "app/MainWindow/CoachMarkWindowController.h"
#include "app/MainWindow/HomeScreenViewController.h"
#include "app/MainWindow/MainWindowController.h"
#include "app/MainWindow/MeetingOngoingViewController.h"
#include "app/MainWindow/TourButton.h"
#include "app/Meeting/Controls/MeetingControlsViewController.h"
#include "app/Meeting/Controls/MeetingControlsWindowController.h"
#include "app/Meeting/Screen/ScreenFrameImage.h"
#include "app/Meeting/Screen/ScreenView.h"
#include "app/Meeting/Screen/ScreenViewController.h"
#include "app/Meeting/Screen/ScreenViewHost.h"
#include "app/Meeting/Video/KivoImageView.h"
#include "app/Meeting/Video/MeetingSideVideoWindowController.h"
#include "app/Meeting/Video/VideoGridView.h"
#include "app/Meeting/Video/VideoPIPView.h"
#include "app/Meeting/Video/VideoTileView.h"
#include "app/Meeting/Video/VideoViewController.h"
#include "app/Meeting/Video/VideoViewHost.h"
#include "app/Meeting/Window/MeetingWindowController.h"
#include "app/Navigator/CreateRoomWindowController.h"
#include "app/Navigator/EditMemberWindowController.h"
#include "app/Navigator/EditRoomSettingsWindowController.h"
#include "app/Navigator/NavigatorTableView.h"
#include "app/Navigator/NavigatorViewController.h"
#include "app/Navigator/RoomRosterModel.h"
#include "app/Navigator/RoomRosterViewController.h"
#include "app/Navigator/RoomsViewController.h"
#include "app/Preferences/EmailTableModel.h"
#include "app/Preferences/PreferencesWindowController.h"
#include "app/Shell/AboutWindowController.h"
#include "app/Shell/FeedbackWindowController.h"
#include "app/Shell/KivoAppDelegate.h"
#include "app/Shell/KivoDesktopHost.h"
#include "app/Shell/KivoDiagnostics.h"
#include "app/Shell/KivoUpdateRestartWindowController.h"
#include "app/Shell/NetworkDiagnosticWindowController.h"
#include "app/Shell/ShellServices.h"
#include "app/SignIn/EmailNotVerifiedWindowController.h"
#include "app/SignIn/InviteContactsViewController.h"
#include "app/SignIn/NetworkAbnormalBannerWindowController.h"
#include "app/SignIn/PersonalizedLinkWindowController.h"
#include "app/SignIn/PostSignUpWindowController.h"
#include "app/SignIn/ProfileToolbarItemView.h"
#include "app/SignIn/SignInOrUpWindowController.h"
#include "app/SignIn/VerifyEmailViewController.h"
#include "app/UIKit/AttachWindowManager.h"
#include "app/UIKit/BannerView.h"
#include "app/UIKit/CustomStickyNotificationController.h"
#include "app/UIKit/CustomStickyNotificationPanel.h"
#include "app/UIKit/DoubleClickButton.h"
#include "app/UIKit/KivoAlert.h"
#include "app/UIKit/KivoPopover.h"
#include "app/UIKit/Localization.h"
#include "app/UIKit/WindowSheets.h"
#include "common/Categories/CommonStrings.h"
#include "common/Models/Account/ReachabilityConfig.h"
#include "common/Models/Account/Session.h"
#include "common/Models/Base/DravoModelError.h"
#include "common/Models/Calls/Call.h"
#include "common/Models/ChatRooms/ChatRoom.h"
#include "common/Models/ChatRooms/OpenChatRoom.h"
#include "common/Models/Conversations/Attachment.h"
#include "common/Models/Conversations/OpenTextConversation.h"
#include "common/Models/Conversations/SearchResultsList.h"
#include "common/Models/Conversations/TextConversation.h"
#include "common/Models/Meetings/AdHocMeeting.h"
#include "common/Models/Meetings/Dialin.h"
#include "common/Models/Meetings/Meeting.h"
#include "common/Models/People/ContactSuggestion.h"
#include "common/Models/People/Profile.h"
#include "common/Models/Rest/ErrorDomains.h"
#include "common/Utilities/Alert.h"
#include "common/Utilities/ErrorMessageCoodinator.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/PrivateFiles.h"
#include "platform/UserDefaults.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QCursor>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QJsonArray>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace kivo {

namespace {

// Lets pending layouts, deferred deletions and repaints run before a picture is taken.
void settle()
{
    // Several rounds, because handling one event can post others: a deletion changes a layout, and
    // the layout asks for a repaint. Deferred deletions are sent by name because processEvents
    // alone leaves those asked for at this loop level waiting.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

// Answers an empty string when the window is exposed, otherwise the words for the error line.
// Exposed is stricter than visible: a widget counts as visible once show() was called, even before
// the window system has put it up. A null window, or a child widget without a window handle of its
// own, is reported as not on screen.
QString notOnScreen(const QWidget* window, const char* what)
{
    if (window && window->windowHandle() && window->windowHandle()->isExposed())
        return {};
    return QString::fromLatin1(what) + QLatin1String(" is not on screen");
}

// Runs the event loop until `pending` answers nothing or `bound` has passed; answers what is still
// pending.
QString waitFor(const std::function<QString()>& pending, std::chrono::milliseconds bound)
{
    // Asked once before any loop starts, so a condition that already holds costs no delay.
    QString missing = pending();
    if (missing.isEmpty())
        return missing;
    const QDeadlineTimer deadline(bound);
    // A nested loop: network answers, timers and animations go on while it waits, which is what
    // lets the awaited state come about. Code called from it can also close windows, so callers
    // hold theirs in a QPointer where that may happen.
    QEventLoop loop;
    QTimer check;
    check.setInterval(20);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        // The condition is asked before the deadline is looked at, so an answer that comes with
        // the last tick still counts. Without one the latest text is returned for the error
        // message.
        missing = pending();
        if (missing.isEmpty() || deadline.hasExpired())
            loop.quit();
    });
    check.start();
    loop.exec();
    return missing;
}

} // namespace

// Waits until the window is exposed and `pending` has nothing left, both within the same tick,
// then lets the layout settle. The window is used through a raw pointer at each tick, so it must
// live until the wait ends. Null is allowed: it is reported as not on screen until the time is up,
// and the callers then take no picture.
bool WindowScreenshots::waitForPicture(QWidget* window, const QString& name, const Pending& pending)
{
    const QString missing = waitFor(
        [&] {
            if (QString why = notOnScreen(window, "the window"); !why.isEmpty())
                return why;
            return pending ? pending() : QString();
        },
        kPictureWait);
    if (missing.isEmpty()) {
        settle();
        return true;
    }
    std::fprintf(stderr, "kivo: picture %s did not come within %lld s: %s\n", qPrintable(name),
                 static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(kPictureWait).count()),
                 qPrintable(missing));
    return false;
}

// The same wait and error line with a bound chosen by the caller, but tied to no window and
// without the settling afterwards.
bool WindowScreenshots::waitForStep(const QString& name, const Pending& pending, std::chrono::milliseconds bound)
{
    const QString missing = waitFor(pending, bound);
    if (missing.isEmpty())
        return true;
    std::fprintf(stderr, "kivo: picture %s did not come within %lld s: %s\n", qPrintable(name),
                 static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(bound).count()),
                 qPrintable(missing));
    return false;
}

// grab draws the widget and its children into a pixmap, whatever may cover it on the screen. A
// sheet, menu or popover is a window of its own and does not appear in it; saveScreenArea is the
// method for those.
bool WindowScreenshots::save(QWidget* window, const QString& name, const Pending& pending)
{
    return waitForPicture(window, name, pending) && store(window->grab(), name);
}

bool WindowScreenshots::saveScreenArea(QWidget* window, const QString& name, const Pending& pending)
{
    if (!waitForPicture(window, name, pending))
        return false;
    QScreen* screen = window->screen();
    // The frame geometry takes in the title bar and border as well as the contents. What lies over
    // that area at this moment is part of the picture, so leftovers of an earlier step have to be
    // closed before.
    const QRect area = window->frameGeometry();
    // Without a screen an empty pixmap goes on to store, which refuses it with the error line, so
    // the failure is reported in one place.
    return store(screen ? screen->grabWindow(0, area.x(), area.y(), area.width(), area.height()) : QPixmap(), name);
}

// The path goes to standard output only for a picture that was really written, and m_savedPaths
// lists the same ones; failures go to the error output. A picture already there under the same
// name is overwritten.
bool WindowScreenshots::store(const QPixmap& picture, const QString& name)
{
    const QString path = QDir(m_folder).filePath(name + QLatin1String(".png"));
    if (picture.isNull() || !picture.save(path, "PNG")) {
        std::fprintf(stderr, "kivo: cannot write %s\n", qPrintable(path));
        return false;
    }
    m_savedPaths << path;
    std::printf("%s\n", qPrintable(path));
    // Flushed for each picture, because output to a pipe or file is buffered and would otherwise
    // come in blocks, long after the picture was written.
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
    // Shifts the window by the distance between the two corners. With the screen's corner at
    // (1919, 1079) and the frame's at (1199, 799) the window moves by (720, 280), and its frame
    // ends flush with the corner.
    window->move(window->pos() + available.bottomRight() - frame.bottomRight());

    CustomStickyNotificationController banner(
        applicationString("Get Kivo Mobile!"), applicationString("Download Kivo for your phone or tablet for free."),
        applicationString("Close"), applicationString("Learn More"), nullptr, nullptr);
    // The block refers to the banner on this stack, which is sound because the banner is closed
    // and gone before the method returns.
    banner.setTopButtonBlock([&banner] { banner.close(); });
    banner.showWindow();
    // Two windows have to be there: waitForPicture looks at the main window, and the callback
    // looks at the banner.
    const bool ok = saveScreenArea(window, QStringLiteral("main_window_sticky_banner"),
                                   [&banner] { return notOnScreen(banner.window(), "the sticky banner"); });
    // Closed and moved back whether or not the picture came, so the next step finds the main
    // window where it stood.
    banner.close();
    window->move(position);
    settle();
    return ok;
}

namespace {

// Keys typed into `field` as the user would.
void typeInto(QLineEdit* field, const QString& text, Qt::Key key = Qt::Key_unknown)
{
    // Each character goes in as a key press with key code 0 and the character as its text, which a
    // line edit inserts like typing. setText would not do: it emits no textEdited, the signal that
    // stands for a user's edit. `key` follows the text, for example Return to start a search.
    // sendEvent delivers at once, so the field has the text when this returns.
    for (const QChar character : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(character));
        QCoreApplication::sendEvent(field, &press);
    }
    if (key != Qt::Key_unknown) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QCoreApplication::sendEvent(field, &press);
    }
}

} // namespace

bool WindowScreenshots::saveMainWindowSearch(MainWindowController& main)
{
    QLineEdit* field = main.searchField();
    // A main window without a navigator is a state in which these pictures cannot exist, so they
    // are left out with a note and the answer stays true.
    if (!main.navigator() || !field->isEnabled()) {
        std::fprintf(stderr,
                     "kivo: pictures search_suggestions and search_recent are not taken: the search field "
                     "stays off until the main window has a conversation navigator\n");
        return true;
    }
    main.window()->activateWindow();
    field->setFocus();
    // Looks the controller up at each tick, since it may not exist until something has been typed.
    const auto suggesting = [&main] {
        const SearchAutocompleteController* search = main.searchAutocompleteController();
        return search && search->isVisible() ? QString() : QStringLiteral("the suggestions are not shown");
    };
    // The lists arrive from the service; the suggestions follow them.
    typeInto(field, QStringLiteral("a"));
    bool ok = saveScreenArea(main.window(), QStringLiteral("search_suggestions"), suggesting);
    field->clear();
    // A search the demo has a hit for: one that finds nothing tells so in an alert of its own.
    typeInto(field, QStringLiteral("review"), Qt::Key_Return);
    field->clear();
    // The search's answer moves the focus to its results, which would close suggestions asked for
    // before it came.
    const QString searched = waitFor(
        [&main] {
            // The answer is recognised by the visible label with the localized text for one hit.
            // The demo data therefore has to hold exactly one message matching "review"; with two,
            // the label would read differently and the wait would run out.
            for (const QLabel* label : main.window()->findChildren<QLabel*>())
                if (label->isVisible() && label->text() == commonString("1 Message Found"))
                    return QString();
            return QStringLiteral("the search for \"review\" has not answered");
        },
        kPictureWait);
    // Only reported: the picture of the recent searches is still tried, and its own result decides
    // what this method answers.
    if (!searched.isEmpty())
        std::fprintf(stderr, "kivo: %s\n", qPrintable(searched));
    settle();
    field->setFocus();
    typeInto(field, QStringLiteral("re"));
    ok &= saveScreenArea(main.window(), QStringLiteral("search_recent"), suggesting);
    field->clear();
    // Closes the list and moves the focus off the field, so that no suggestions lie over the
    // pictures that follow.
    if (SearchAutocompleteController* search = main.searchAutocompleteController())
        search->cancelSuggestions();
    main.window()->setFocus();
    settle();
    return ok;
}

bool WindowScreenshots::saveMainWindowNavigator(MainWindowController& main)
{
    // The main window knows its navigator by a more general type. Sections, tabs and the table
    // exist only in this one, so another kind counts as none.
    auto* navigator = dynamic_cast<NavigatorViewController*>(main.navigator());
    if (!navigator) {
        std::fprintf(stderr, "kivo: pictures of the navigator are not taken: the main window has none\n");
        return true;
    }
    const auto listed = [navigator] {
        // Each of the four lists needs at least one entry. They arrive separately, and a picture
        // taken after the first would show the others empty.
        const NavigatorSectionCounts counts = navigator->sectionCounts();
        const bool all = counts[kNavigatorCallsAndMeetings] > 0 && counts[kNavigatorChatRooms] > 0
            && counts[kNavigatorFavorites] > 0 && counts[kNavigatorRecentMessages] > 0;
        return all ? QString() : QStringLiteral("the navigator's lists have not all arrived");
    };
    // One row open (the first room tab), the others with their badges.
    if (!navigator->activeRoomTabs().isEmpty())
        navigator->showConversation(navigator->chatRoomWithModelId(navigator->activeRoomTabs().first()));
    bool ok = save(main.window(), QStringLiteral("main_window_navigator"), listed);
    // The pointer over the first room or recent row that shows its close button.
    NavigatorTableView* table = navigator->tableView();
    const NavigatorSectionCounts counts = navigator->sectionCounts();
    // Stays -1 until a fitting row is found; the loop condition and the picture's callback both
    // read it.
    int hovered = -1;
    for (int row = 0; row < table->model()->rowCount() && hovered < 0; ++row) {
        // Turns the flat table row into a section and an item within it. Rows with a negative
        // item, and rows outside the two sections named here, are passed over.
        const NavigatorRowIndex index = navigatorTranslateRow(counts, row);
        if (index.item < 0 || (index.section != kNavigatorChatRooms && index.section != kNavigatorRecentMessages))
            continue;
        const QRect rect = table->visualRect(table->model()->index(row, 0));
        // The pointer is put on the row before the table is asked about the close button. The loop
        // ends at the first yes with the hover still on that row, which is the state the picture
        // needs.
        table->hoverAt(rect.center());
        if (table->rowHasCloseButton && table->rowHasCloseButton(row)) {
            hovered = row;
            table->hoverAt(rect.center());
        }
    }
    // When no row was found the callback's text cannot become empty, so the full wait passes and
    // the picture counts as failed.
    ok &= save(main.window(), QStringLiteral("navigator_hover_close"),
               [hovered] { return hovered >= 0 ? QString() : QStringLiteral("no recent row shows its close button"); });
    // A point outside every row takes the hover off again.
    table->hoverAt(QPoint(-1, -1));
    return ok;
}

bool WindowScreenshots::saveMainWindowWithOnboardingBanner(QMainWindow* window)
{
    // As for the sticky banner: the main window in the screen's corner under the banner.
    QScreen* screen = window->screen();
    if (!screen) {
        std::fprintf(stderr, "kivo: no screen for the onboarding banner\n");
        return false;
    }
    const QPoint position = window->pos();
    const QRect available = screen->availableGeometry();
    // Moves the window by the distance from its frame's corner to the screen's, so that both
    // corners meet. `position` keeps the old place for the way back.
    window->move(window->pos() + available.bottomRight() - window->frameGeometry().bottomRight());
    OnboardingTaskManager& onboarding = OnboardingTaskManager::sharedManager();
    onboarding.checkForTasks(true);
    const bool ok = saveScreenArea(window, QStringLiteral("onboarding_banner"), [&onboarding] {
        return onboarding.isOnboardingTaskVisible() ? QString() : QStringLiteral("the onboarding banner is not shown");
    });
    // Clicked rather than closed, so that whatever the button is bound to runs as it would for a
    // user. The banner is asked for again because it may be gone by now.
    if (CustomStickyNotificationController* banner = onboarding.banner())
        banner->topButton()->click();
    window->move(position);
    settle();
    return ok;
}

bool WindowScreenshots::saveMainWindowWithPeopleYouMayKnow(MainWindowController& main)
{
    // The answer can arrive after the wait below has ended, even after the window is gone. The
    // callback holds a QPointer and does nothing when it is null.
    QPointer<MainWindowController> guarded = &main;
    // Returns at once. The sheet opens from the success callback, which runs in the event loop of
    // saveScreenArea below; after a failed request that wait ends with its time-out.
    std::make_shared<ContactSuggestion>()->findWithSuccess(
        [guarded](const ModelPtr& object, const ModelList&) {
            if (guarded)
                guarded->showPeopleYouMayKnowWindowControllerWithContactSuggestion(
                    std::dynamic_pointer_cast<ContactSuggestion>(object));
        },
        [](const DravoModelError&) { std::fprintf(stderr, "kivo: the people suggestions did not load\n"); });
    QMainWindow* window = main.window();
    const bool ok = saveScreenArea(window, QStringLiteral("people_you_may_know_sheet"), [&main, window] {
        // Checked in this order on purpose: the sheet exists and is this window's, its slide has
        // ended, and the window system shows it. A picture during the slide would have only part
        // of the sheet.
        QWidget* sheet = main.peopleYouMayKnowSheet();
        if (!sheet || WindowSheets::attachedSheet(window) != sheet)
            return QStringLiteral("the people-you-may-know sheet is not attached");
        if (WindowSheets::isSliding(sheet))
            return QStringLiteral("the people-you-may-know sheet is still sliding out");
        return notOnScreen(sheet, "the people-you-may-know sheet");
    });
    // Ended even when the picture failed, since a sheet left on the window would stand in the way
    // of the next one.
    if (QWidget* sheet = main.peopleYouMayKnowSheet())
        WindowSheets::endSheet(sheet, 0);
    settle();
    return ok;
}

// Takes a function and not a widget because a sheet may be made only when an answer arrives, or be
// replaced by another; it is asked again at each tick. Null means "not there yet", and callers use
// that to hold the picture back until the sheet's contents are ready. The sheet must be attached
// to `window` itself, as attachedSheet is compared with it.
bool WindowScreenshots::saveAttachedSheet(QWidget* window, const std::function<QWidget*()>& sheet, const QString& name)
{
    return saveScreenArea(window, name, [window, sheet] {
        QWidget* shown = sheet();
        if (!shown || WindowSheets::attachedSheet(window) != shown)
            return QStringLiteral("the sheet is not attached");
        if (WindowSheets::isSliding(shown))
            return QStringLiteral("the sheet is still sliding out");
        return notOnScreen(shown, "the sheet");
    });
}

// A chain of separate steps on one window: invite sheet, contact sheets, alert, profile item, its
// menu, and the personal link sheets. Each ends what it opened before the next begins, because
// saveAttachedSheet accepts only the sheet that is attached at that moment. The contact sheets are
// skipped without a failure when their action is not available.
bool WindowScreenshots::saveMainWindowActions(MainWindowController& main)
{
    QMainWindow* window = main.window();
    bool ok = true;

    main.showInviteWindow();
    ok &= saveAttachedSheet(
        window, [&main] { return static_cast<QWidget*>(main.inviteWindowController()); },
        QStringLiteral("add_contact_sheet"));
    // The controller is fetched again instead of being kept, as it may have gone during the wait;
    // null then means that nothing is left to cancel.
    if (InviteWindowController* invite = main.inviteWindowController())
        invite->clickedCancel();
    settle();

    // The Message button's contact sheet, once a navigator takes its choice.
    if (main.isActionAvailable(MainWindowController::Action::Message)) {
        main.showMessageWindow();
        ok &= saveAttachedSheet(
            window, [&main] { return static_cast<QWidget*>(main.messageSheet()); },
            QStringLiteral("message_contact_sheet"));
        if (KivoLaunchpadWindow* sheet = main.messageSheet())
            WindowSheets::endSheet(sheet);
        settle();
    }
    // The Call button's contact sheet, once a call manager takes its choice.
    if (main.isActionAvailable(MainWindowController::Action::Call)) {
        main.showCallWindow();
        ok &= saveAttachedSheet(
            window, [&main] { return static_cast<QWidget*>(main.callSheet()); }, QStringLiteral("call_contact_sheet"));
        if (KivoLaunchpadWindow* sheet = main.callSheet())
            WindowSheets::endSheet(sheet);
        settle();
    }

    // The alert queue shows it on its own, application-modal.
    MainWindowController::showFeatureDisabledAlert(
        applicationString("Your administrator has disabled starting a meeting."));
    // The alert just raised is taken to be the last one in the queue, so nothing may run the event
    // loop between raising it and this line. Holding it by shared_ptr keeps it usable for the wait
    // and the closing below.
    const auto waiting = ErrorMessageCoodinator::sharedInstance().alertViews();
    const std::shared_ptr<Alert> disabled = waiting.isEmpty() ? nullptr : waiting.last().alertView;
    // The alert has no window until the queue gets to it, so the window is looked up at each call
    // and may be null.
    const auto alertWindow = [disabled] { return disabled ? qobject_cast<QWidget*>(disabled->window()) : nullptr; };
    const QString alertName = QStringLiteral("feature_disabled_alert");
    // saveScreenArea receives the alert's window as a plain pointer, evaluated once at the call,
    // so the window has to exist by then. This first wait is tied to the main window and ends when
    // the alert is on screen.
    if (waitForPicture(window, alertName, [&alertWindow] {
            return alertWindow() ? notOnScreen(alertWindow(), "the alert") : QStringLiteral("the alert is not shown");
        }))
        ok &= saveScreenArea(alertWindow(), alertName);
    else
        ok = false;
    // Closed in the failure case as well: an application-modal alert left open would block the
    // main window for the steps after it.
    if (disabled)
        ErrorMessageCoodinator::closeAlert(disabled);
    settle();

    auto* item = qobject_cast<ProfileToolbarItemView*>(main.currentProfileToolbarView());
    // The remaining pictures all hang on the profile item. Without its link strip the method stops
    // here and answers false, unlike the contact sheets above, whose absence is accepted.
    if (!item || !item->vanityUrlyView()->isVisible()) {
        std::fprintf(stderr, "kivo: the profile item has no personal link strip; its pictures are left out\n");
        return false;
    }
    // The pointer itself goes over the link, so that the window server's events agree.
    const QPoint overLink = item->vanityUrlButton()->rect().center();
    const QPoint pointerBefore = QCursor::pos();
    QCursor::setPos(item->vanityUrlButton()->mapToGlobal(overLink));
    // The item is told directly as well, in its own coordinates, so that the hover does not depend
    // on a mouse event from the window system arriving in time.
    item->pointerMovedTo(item->vanityUrlButton()->mapTo(item, overLink));
    ok &= save(window, QStringLiteral("profile_item_hovered"), [item] {
        return item->isTracking() && item->vanityUrlCopyButton()->isVisible()
            ? QString()
            : QStringLiteral("the link's buttons are not shown");
    });
    // Back where it was: a pointer left over the window would meet the menus opened for the next
    // pictures.
    QCursor::setPos(pointerBefore);
    // The counterpart of pointerMovedTo above: the item is told that the pointer left, so its
    // hover state does not stay on in later pictures.
    item->pointerExited();

    QMenu* menu = item->presenceMenu();
    // popup returns at once, whereas exec would run a loop of its own here until the menu closed,
    // and no picture could be taken. The point (0, height) is the button's lower left corner, so
    // the menu hangs below it.
    menu->popup(item->presenceStatePopupButton()->mapToGlobal(QPoint(0, item->presenceStatePopupButton()->height())));
    ok &= saveScreenArea(window, QStringLiteral("presence_menu"), [menu] {
        return menu->isVisible() ? notOnScreen(menu, "the presence menu") : QStringLiteral("the menu is not open");
    });
    menu->hide();
    settle();

    // Adding: the editor as a user without a link sees it.
    auto withoutLink = std::make_shared<Profile>();
    // Only the prefix is taken from the signed-in user, for the text before the link. The rest of
    // the profile stays empty, which makes the editor open for adding rather than editing.
    withoutLink->setDisplayVanityUrlPrefix(Session::currentProfile()->displayVanityUrlPrefix());
    // Lives on this stack, so it is cancelled below and does not stay attached to the window when
    // the method returns.
    PersonalizedLinkWindowController adding(withoutLink);
    AttachWindowManager::attachWindow(&adding, window, nullptr);
    ok &= saveAttachedSheet(
        window, [&adding] { return &adding; }, QStringLiteral("personal_link_add"));
    adding.userDidClickCancelButton();
    settle();

    // The same editor opened by the item itself for the signed-in user's existing link. This time
    // the item holds the controller, so it is asked for it again at each use.
    item->editVanityUrlButtonClicked();
    ok &= saveAttachedSheet(
        window, [item] { return static_cast<QWidget*>(item->personalizedLinkWindowController()); },
        QStringLiteral("personal_link_edit"));
    if (PersonalizedLinkWindowController* editing = item->personalizedLinkWindowController())
        editing->userDidClickCancelButton();
    settle();
    return ok;
}

// Runs the real quit action up to its question and then answers Cancel. The result is true only
// when the picture was stored and the question is gone from both the delegate and the window;
// otherwise the program would go on with a quit still pending.
bool WindowScreenshots::saveMainWindowWithQuitConfirmation(QMainWindow* window, KivoAppDelegate& delegate)
{
    const QString name = QStringLiteral("main_window_quit");
    delegate.userSelectedQuit();
    // A QPointer, because the alert can be deleted while the loop runs; each later use checks it
    // first.
    const QPointer<KivoAlert> alert = delegate.shouldTerminateAlert();
    if (!alert) {
        // Signed out, another sheet on the window or the conference-room prompt: no confirmation.
        std::fprintf(stderr, "kivo: picture %s did not come: the quit action showed no confirmation\n",
                     qPrintable(name));
        return false;
    }
    const bool ok = saveScreenArea(window, name, [&] {
        if (!alert || WindowSheets::attachedSheet(window) != alert)
            return QStringLiteral("the quit confirmation is not the window's sheet");
        if (WindowSheets::isSliding(alert))
            return QStringLiteral("the quit confirmation is still sliding out");
        return notOnScreen(alert, "the quit confirmation");
    });

    // Cancel, as the user would, so that the program goes on.
    if (alert) {
        // Found by its localized text and not by its position, since pressing another button here
        // could end the program.
        for (QPushButton* button : alert->buttons())
            if (button->text() == applicationString("Cancel"))
                button->click();
    }
    // A click starts the closing but need not finish it. Both places are asked: the delegate
    // forgets its alert, and the window gives up its sheet.
    const QString left = waitFor(
        [&] {
            return delegate.shouldTerminateAlert() || WindowSheets::attachedSheet(window)
                ? QStringLiteral("the quit confirmation is still on the window after Cancel")
                : QString();
        },
        kPictureWait);
    // A question that stays counts as a failure even when its picture was written, because later
    // sheets could not attach.
    if (!left.isEmpty()) {
        std::fprintf(stderr, "kivo: %s\n", qPrintable(left));
        return false;
    }
    return ok;
}

// Builds the error as a failed request would give it, status 503 in the HTTP error domain, and
// sends it through the same alert queue as real errors. The picture therefore shows the texts the
// program itself chooses for this case.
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
    // The window argument ties the alert to the main window, which is why it comes as that
    // window's sheet and not on its own.
    ErrorMessageCoodinator::pushAlertView(alert, type, nullptr, nullptr, nullptr, window, nullptr);
    const bool ok = saveScreenArea(window, QStringLiteral("main_window_error_alert"), [&alert] {
        auto* sheet = qobject_cast<QWidget*>(alert->window());
        if (!sheet) {
            // The queue shows alerts in turn, so one that is still waiting hides this one. The
            // message lists those before it: with alerts A and B ahead it ends in: ahead of it:
            // "A" "B".
            QString ahead;
            for (const auto& item : ErrorMessageCoodinator::sharedInstance().alertViews()) {
                if (item.alertView == alert)
                    break;
                ahead += QStringLiteral(" \"%1\"").arg(item.alertView->messageText());
            }
            return QStringLiteral("the alert queue showed no sheet on the main window%1")
                .arg(ahead.isEmpty() ? QString() : QStringLiteral("; ahead of it:") + ahead);
        }
        if (WindowSheets::isSliding(sheet))
            return QStringLiteral("the error alert is still sliding out");
        return notOnScreen(sheet, "the error alert");
    });
    // Taken off the queue whether it was shown or not, so that it does not come up during a later
    // picture.
    ErrorMessageCoodinator::closeAlert(alert);
    settle();
    return ok;
}

bool WindowScreenshots::saveFailedMessageAlert()
{
    // A message the service refused, offered again by the failed-message queue: an alert of its own
    // that names the message, shortened past 50 characters.
    auto conversation = std::make_shared<TextConversation>();
    auto message = std::make_shared<TextMessage>();
    // At 70 characters the text is past the 50 at which the alert shortens it, so the picture
    // shows the shortened form.
    message->setContent(QStringLiteral("Could we move the design review to Thursday afternoon, after the demo?"));
    message->setConversation(conversation);
    AlertManager& queue = AlertManager::sharedInstance();
    queue.addSendFailedMessageToQueue(message);
    // The alert is read once here, right after the message was queued. If the queue made none, the
    // null window is reported as not on screen and the picture fails at the end of the wait.
    const bool ok = saveScreenArea(queue.alert(), QStringLiteral("failed_message_alert"), [&queue] {
        return queue.alert() ? notOnScreen(queue.alert(), "the failed-message alert")
                             : QStringLiteral("the failed-message queue shows no alert");
    });
    // The queue is shared by the whole program, so it is reset; otherwise the made-up message
    // would stay in it.
    queue.reset();
    settle();
    return ok;
}

bool WindowScreenshots::saveMainWindowWithRoomMenu(MainWindowController& main)
{
    // The Room menu opened from the menu bar, as a user would open it: its header asks the service
    // for the rooms, which take the place of "Loading..." once they come. The open menu is a window
    // of its own, so the picture is read back from the screen, the window and the menu together.
    const QString name = QStringLiteral("main_window_room_menu");
    QMainWindow* window = main.window();
    QMenu* menu = MainWindowController::roomsMenu();
    if (!menu || !window->menuBar()) {
        std::fprintf(stderr, "kivo: picture %s did not come: the window has no Room menu\n", qPrintable(name));
        return false;
    }
    window->raise();
    window->activateWindow();
    // Activating the menu's action in the menu bar opens the menu without blocking, so the wait
    // below can run while it is open.
    window->menuBar()->setActiveAction(menu->menuAction());
    // The placeholder row is recognised by the number in its "tag" property and not by its text,
    // so the test holds in every language.
    const auto loading = [menu] {
        const QList<QAction*> items = menu->actions();
        return std::any_of(items.begin(), items.end(), [](const QAction* item) {
            return item->property("tag").toInt() == MainWindowController::kRecentRoomsLoadingTag;
        });
    };
    // The callback does more than look: it reopens a menu that was closed, at each tick until it
    // stays open. After that it waits for the placeholder to go and for the menu's own window to
    // be exposed.
    bool ok = waitForPicture(window, name, [&] {
        if (!menu->isVisible()) {
            // A menu the window server closed at once (a pointer event of an earlier picture that
            // arrived late) is opened again, as a user would click it again.
            window->menuBar()->setActiveAction(menu->menuAction());
            return QStringLiteral("the Room menu is not open");
        }
        if (loading())
            return QStringLiteral("the Room menu still shows \"Loading...\"");
        return notOnScreen(menu, "the Room menu");
    });
    if (ok) {
        // The menu may reach past the window's edge, so the picture covers the smallest rectangle
        // that holds both. saveScreenArea would cut it at the window's frame, which is why the
        // screen is read here directly.
        const QRect area = window->frameGeometry().united(menu->geometry());
        QScreen* screen = window->screen();
        ok = store(screen ? screen->grabWindow(0, area.x(), area.y(), area.width(), area.height()) : QPixmap(), name);
    }
    menu->hide();
    // Hiding the menu can leave its title marked in the menu bar; without an active action the bar
    // is back at rest for the next picture.
    window->menuBar()->setActiveAction(nullptr);
    settle();
    return ok;
}

// A folder that exists is used as it is, with the rights it has; only a missing one is made, and
// then as a private one. Each public entry asks this first, so the methods can be called in any
// order.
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

// Shows one attachment of each kind through the shared download manager. The content type makes
// the difference: the PDF is downloaded and its window waits for isDone, while the PNG opens in a
// preview window and waits until its image can be saved.
bool WindowScreenshots::saveAttachmentWindows()
{
    if (!makeFolder())
        return false;
    // The demo conversation's agenda (downloaded into Downloads) and whiteboard (previewed).
    const auto attachment = [](const QString& name, const QString& type) {
        auto made = std::make_shared<Attachment>();
        made->setFileName(name);
        made->setContentType(type);
        made->setUrl(QStringLiteral("/files/") + name);
        return made;
    };
    DownloadManager& manager = DownloadManager::sharedManager();
    // The manager files its windows under this key, and closing goes by the key too. It can serve
    // both windows because the first is closed before the second opens.
    const QString key = QStringLiteral("WindowScreenshots");
    bool ok = true;
    // The window belongs to the manager and can go while the loop runs, so it is held in a
    // QPointer and checked inside the callback.
    if (QPointer<DownloadWindowController> download = manager.showDownloadWindowWithAttachment(
            attachment(QStringLiteral("agenda.pdf"), QStringLiteral("application/pdf")), key)) {
        ok &= save(download, QStringLiteral("download_window"), [download] {
            return download && download->isDone() ? QString() : QStringLiteral("the download has not finished");
        });
    } else {
        ok = false;
    }
    manager.closeDownloadWindowWithWindowControllerKey(key);
    settle();
    if (QPointer<DownloadWindowController> preview = manager.showDownloadWindowWithAttachment(
            attachment(QStringLiteral("whiteboard.png"), QStringLiteral("image/png")), key)) {
        // When the manager answers with another kind of window the cast gives null. The callback
        // then stays pending, so the picture fails instead of showing the wrong window.
        auto* window = qobject_cast<PreviewDownloadWindowController*>(preview.data());
        ok &= save(preview, QStringLiteral("preview_window"), [preview, window] {
            return preview && window && window->canSave() ? QString() : QStringLiteral("the image is not shown");
        });
    } else {
        ok = false;
    }
    manager.closeDownloadWindowWithWindowControllerKey(key);
    settle();
    return ok;
}

// Walks through a whole sign-up in the order a user meets it: account form, single-sign-on prompt,
// verify step, invite step, and back to the sign-in window. Each part relies on the one before it,
// as the post-sign-up window exists only after Create Account was answered. It therefore returns
// early when a window does not come, while a single failed picture is only noted in `ok`.
bool WindowScreenshots::saveSignUpWindows(KivoDesktopHost& host)
{
    if (!makeFolder())
        return false;
    using W = SignInOrUpWindowController;
    QPointer<W> signIn = host.signInOrUpWindowController();
    if (!signIn) {
        std::fprintf(stderr, "kivo: no sign-in window for the sign-up pictures\n");
        return false;
    }
    bool ok = true;
    signIn->showContentView(W::CreateAccount);
    // Each pair holds the getter of a field, as a pointer to a member function, and the text for
    // that field. The loop below calls the getter on the window and fills the field, so another
    // field needs just one more row.
    const std::pair<QLineEdit* (W::*)() const, const char*> typed[] = {
        {&W::firstNameTextField, "Ana"},
        {&W::lastNameTextField, "Ruiz"},
        {&W::companyNameTextField, "Northwind Studio"},
        {&W::primaryEmailTextField, "ana.ruiz@northwind.example"},
        {&W::requestedPasswordTextField, "Sample-Pass-2046"},
    };
    for (const auto& [field, text] : typed)
        (signIn.get()->*field)()->setText(QString::fromLatin1(text));
    // The button is enabled only when the form accepts its contents, so waiting for it shows that
    // all the texts have been taken in.
    ok &= save(signIn, QStringLiteral("sign_in_create_account"), [signIn] {
        return signIn && signIn->createAccountButton()->isEnabled() ? QString()
                                                                    : QStringLiteral("Create Account is off");
    });

    // The single-sign-on prompt, a domain typed in, then cancelled.
    signIn->createSingleSignOnButton()->click();
    // Created by the click and read right after it, so the prompt has to open without running a
    // loop of its own.
    if (QPointer<KivoAlert> prompt = signIn->singleSignOnPrompt()) {
        if (auto* domain = prompt->findChild<QLineEdit*>(QStringLiteral("singleSignOnDomainField")))
            domain->setText(QStringLiteral("northwind.example"));
        ok &= save(prompt, QStringLiteral("sso_domain_prompt"));
        // The second button is pressed to cancel. The prompt is checked again first, because it
        // may have closed during the wait, and the count is checked because at(1) needs two
        // buttons.
        if (prompt && prompt->buttons().size() > 1)
            prompt->buttons().at(1)->click();
    } else {
        std::fprintf(stderr, "kivo: the single-sign-on prompt did not open\n");
        ok = false;
    }
    settle();

    // The account is made; the service wants the new address verified before it signs in, so the
    // post-sign-up window takes over at its verify step.
    signIn->createAccountButton()->click();
    QPointer<PostSignUpWindowController> postSignUp;
    // The window is made when the service's answer arrives, so the callback fetches it anew at
    // each tick and leaves it in postSignUp for the code below.
    const QString missing = waitFor(
        [&host, &postSignUp] {
            postSignUp = host.postSignUpWindowController();
            return postSignUp && postSignUp->currentStep() == 0
                ? QString()
                : QStringLiteral("the post-sign-up window is not on its verify step");
        },
        kPictureWait);
    // All that follows uses this window, so there is no going on without it, even if the pictures
    // so far were taken.
    if (!missing.isEmpty() || !postSignUp) {
        std::fprintf(stderr, "kivo: the sign-up did not reach the verify step: %s\n", qPrintable(missing));
        return false;
    }
    ok &= save(postSignUp, QStringLiteral("post_sign_up_verify"));

    VerifyEmailViewController* verify = postSignUp->verifyEmailViewController();
    // The address is not verified yet, so Next does not lead on but brings up the sheet that the
    // next picture waits for.
    verify->nextButton()->click();
    ok &= saveAttachedSheet(
        postSignUp, [verify] { return static_cast<QWidget*>(verify->emailNotVerifiedWindowController()); },
        QStringLiteral("email_not_verified_sheet"));
    if (EmailNotVerifiedWindowController* sheet = verify->emailNotVerifiedWindowController())
        sheet->okButton()->click();
    settle();

    // The invite step, as a verified address reaches it, with two colleagues typed in.
    postSignUp->switchToInviteContactsView();
    InviteContactsViewController* invite = postSignUp->inviteContactsViewController();
    // Counts on the view offering at least two address fields, since at(0) and at(1) do not allow
    // for fewer.
    invite->addressFields().at(0)->setText(QStringLiteral("lena.holm@northwind.example"));
    invite->addressFields().at(1)->setText(QStringLiteral("omar.haddad@northwind.example"));
    ok &= save(postSignUp, QStringLiteral("post_sign_up_invite"),
               [invite] { return invite->inviteButton()->isEnabled() ? QString() : QStringLiteral("Invite is off"); });
    // Sends the invitations; the alert follows only with the answer, so saveAttachedSheet asks the
    // view for it until it is there.
    invite->inviteButton()->click();
    ok &= saveAttachedSheet(
        postSignUp, [invite] { return static_cast<QWidget*>(invite->invitationsSentAlert()); },
        QStringLiteral("invitations_sent_alert"));

    // Back to the sign-in window without the main window: the alert goes without its end, and the
    // verify step's "Previous" forgets the new account's credentials.
    if (postSignUp) {
        delete invite->invitationsSentAlert();
        postSignUp->switchToVerifyEmail(nullptr);
        // Takes the same way out as a user would, which brings the sign-in window back for
        // whatever runs after this.
        postSignUp->verifyEmailViewController()->previousButton()->click();
    }
    settle();
    return ok;
}

// Shows the windows of the application and Help menus. Most come from ShellServices, which makes
// and keeps them; the customer-care window and the update prompt are made here on the stack and
// are gone at the end of their blocks. The last picture is a sheet of the main window, so that
// window must have no other sheet by then.
bool WindowScreenshots::saveShellWindows(ShellServices& shell, MainWindowController& main)
{
    if (!makeFolder())
        return false;
    bool ok = true;

    shell.showFeedback();
    if (FeedbackWindowController* feedback = shell.feedbackWindow()) {
        feedback->feedbackTextView()->setPlainText(QStringLiteral("The shared screen froze for a few seconds."));
        feedback->attachLogsButton()->setChecked(true);
        ok &= save(feedback, QStringLiteral("feedback_window"));
        // Leaves by the window's own cancel path, so the sample text is not sent.
        feedback->cancelButtonClicked();
    } else {
        ok = false;
    }

    {
        // Made here and not through the services, since it is the window for signed-out users
        // while the main window of these pictures belongs to a signed-in one.
        AnonymousFeedbackWindowController care;
        care.show();
        care.emailAddress()->setText(QStringLiteral("ana@work.example"));
        care.feedbackTextView()->setPlainText(QStringLiteral("I cannot sign in since this morning."));
        ok &= save(&care, QStringLiteral("customer_care_window"));
    }

    shell.showAbout();
    QPointer<AboutWindowController> about = shell.aboutWindow();
    // The test for null comes first, so a window that did not open counts as failed at once and no
    // time is spent waiting for it.
    ok &= about && save(about, QStringLiteral("about_window"));
    if (about) {
        about->userClickedThirdPartyNotices();
        QPointer<ThirdPartyNoticesWindowController> notices = about->thirdPartyNoticesWindowController();
        // The page is filled after its window appears; waiting for some text in it avoids a
        // picture of an empty page.
        ok &= notices && save(notices, QStringLiteral("notices_page"), [notices] {
                  return notices && !notices->webView()->toPlainText().isEmpty() ? QString()
                                                                                 : QStringLiteral("the page is empty");
              });
        about->close();
    }

    {
        KivoUpdateRestartWindowController::Obstacles none;
        // Stands in for a signed-in session, and the restart handed to the prompt does nothing, so
        // showing it cannot set off a real restart.
        none.hasSession = [] { return true; };
        KivoUpdateRestartWindowController prompt([] {}, none);
        prompt.showWindow();
        ok &= save(&prompt, QStringLiteral("update_restart_prompt"));
    }

    shell.runNetworkDiagnostic();
    QPointer<NetworkDiagnosticWindowController> diagnostic = shell.networkDiagnosticWindow();
    // Waits until the run has ended, so the picture shows results and not a progress state. A run
    // that outlasts the bound is reported as a missing picture.
    ok &= diagnostic && save(diagnostic, QStringLiteral("network_diagnostics_window"), [diagnostic] {
              return diagnostic && !diagnostic->isRunning() ? QString() : QStringLiteral("the diagnostics still run");
          });
    if (diagnostic)
        diagnostic->close();

    // The sheet a failing silent check shows, for the demo's audio WebSocket.
    KivoDiagnostics* diagnostics = KivoDiagnostics::sharedInstance();
    // The configuration may not have been loaded yet. The sheet is shown all the same, and its
    // clause is then built from an empty host.
    const std::shared_ptr<ReachabilityConfig> config = diagnostics->reachabilityConfig();
    const QString audio = config ? config->audioWebsocketUrl() : QString();
    diagnostics->showReachabilityAlertForExplanatoryClauses(
        {applicationString("Kivo was unable to connect to the Kivo server:")},
        {KivoDiagnostics::descriptionForAudioHostDictionary(
            {{QStringLiteral("hostinfo"), audio}, {QStringLiteral("mode"), 4}})});
    ok &= saveAttachedSheet(
        main.window(), [diagnostics] { return static_cast<QWidget*>(diagnostics->reachabilityErrorAlert()); },
        QStringLiteral("unable_to_connect_sheet"));
    if (KivoAlert* alert = diagnostics->reachabilityErrorAlert())
        WindowSheets::endSheet(alert, 1000);
    settle();
    return ok;
}

// Uses the program's shared call manager and opens the window twice: at once with a meeting that
// has only an id, then again with the loaded one. The dial-in details exist only after that second
// call, so both pictures wait for them.
bool WindowScreenshots::saveChooseAudioWindows()
{
    if (!makeFolder())
        return false;
    const std::shared_ptr<ConferenceCallManager> manager = ConferenceCallManager::sharedInstance();
    auto meeting = std::make_shared<Meeting>();
    meeting->setModelId(700);
    // Shown at once, and again with the meeting as the service answers it.
    manager->showChooseMeetingAudioWindowForMeeting(meeting, {}, false);
    QPointer<ChooseMeetingAudioWindowController> window = manager->chooseMeetingAudioWindowController();
    // The callbacks hold the manager and the meeting by shared_ptr, so both outlive the request,
    // however late the answer comes.
    meeting->findWithSuccess(
        [manager, meeting](const ModelPtr& object, const ModelList&) {
            const auto loaded = std::dynamic_pointer_cast<Meeting>(object);
            // An answer that comes after the window was closed must not open it again.
            if (manager->chooseMeetingAudioWindowController())
                manager->showChooseMeetingAudioWindowForMeeting(loaded ? loaded : meeting, {}, false);
        },
        [](const DravoModelError& error) {
            KLOG_ERROR("the demo meeting did not load: %s", qPrintable(error.errorMessage()));
        });
    // The PIN field is filled from the loaded meeting, which makes its text a sign that the answer
    // has arrived.
    const auto loaded = [window] {
        return window && !window->pinTextField()->text().isEmpty() ? QString()
                                                                   : QStringLiteral("the demo meeting has not loaded");
    };
    bool ok = window && save(window, QStringLiteral("choose-audio-computer"), loaded);
    // Switches the same window to its dial-in tab, so the second picture needs no new request.
    if (window)
        window->userClickedPotsTabButton();
    ok &= window && save(window, QStringLiteral("choose-audio-dial-in"), loaded);
    // The manager keeps the window, so it is closed through the manager and not directly.
    manager->closeChooseMeetingAudioWindow();
    settle();
    return ok;
}

namespace {

QJsonObject picturePerson(qint64 id, const QString& name, const QString& email)
{
    // The keys follow the service's own JSON, including the question mark in "registered?",
    // because the models are built from this object as from a real answer.
    return QJsonObject{{"id", id}, {"full_name", name}, {"email", email}, {"registered?", true}};
}

// A meeting of the pictures that rings the signed-in user: Ada owns its call, the user is invited.
QJsonObject ringingMeetingJson(qint64 id, const QString& klass, const QString& summary)
{
    const std::shared_ptr<Profile> user = Session::currentProfile();
    // Without a signed-in user the id becomes 0 and the texts stay empty, so the JSON keeps its
    // shape.
    const QJsonObject me = picturePerson(user ? user->modelId().value_or(0) : 0, user ? user->fullName() : QString(),
                                         user ? user->email() : QString());
    const QJsonObject ada = picturePerson(101, QStringLiteral("Ada Park"), QStringLiteral("ada@kivo.test"));
    // The call's id is the meeting's plus 1000: meeting 7101 gets call 8101. Only the class
    // "AdHocMeeting" is marked as locked, and the participation with status "invited" is the one
    // that makes it ring for the user.
    return QJsonObject{{"id", id},
                       {"klass", klass},
                       {"summary", summary},
                       {"joinable?", true},
                       {"bridge_locked?", klass == QLatin1String("AdHocMeeting")},
                       {"attendees", QJsonArray{me, ada}},
                       {"call",
                        QJsonObject{{"id", id + 1000},
                                    {"owner", ada},
                                    {"participations",
                                     QJsonArray{QJsonObject{{"id", 1}, {"status", "invited"}, {"profile", me}},
                                                QJsonObject{{"id", 2}, {"status", "present"}, {"profile", ada}}}}}}};
}

// A test card as a screen client's frame: colour bars, a grid every 120 pixels, a circle and the
// size in the middle, 4 bytes a pixel (red, green, blue, unused).
QByteArray screenTestCard(int width, int height)
{
    // At 4 bytes a pixel the rows need no padding: 1920 pixels make 7680 bytes, and 1080 rows make
    // 8294400. The receiver gets only width, height and bytes, so a format with padded rows would
    // come out slanted.
    QImage card(width, height, QImage::Format_RGBX8888);
    card.fill(QColor(32, 32, 36));
    QPainter painter(&card);
    const QColor bars[] = {Qt::white, Qt::yellow, Qt::cyan, Qt::green, Qt::magenta, Qt::red, Qt::blue};
    // Whole-number division: 1920 / 7 is 274, so the seven bars cover 1918 pixels and the last two
    // keep the background.
    const int barWidth = width / 7;
    for (int i = 0; i < 7; ++i)
        painter.fillRect(i * barWidth, 0, barWidth, height * 2 / 3, bars[i]);
    painter.setPen(QPen(QColor(0, 0, 0, 140), 2));
    for (int x = 0; x <= width; x += 120)
        painter.drawLine(x, 0, x, height);
    for (int y = 0; y <= height; y += 120)
        painter.drawLine(0, y, width, y);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::white, 8));
    painter.setBrush(QColor(20, 20, 24));
    painter.drawEllipse(QPoint(width / 2, height / 2), height / 4, height / 4);
    QFont font = painter.font();
    font.setPixelSize(72);
    painter.setFont(font);
    painter.drawText(QRect(0, 0, width, height), Qt::AlignCenter,
                     QStringLiteral("%1 \u00d7 %2").arg(width).arg(height));
    // The painter has to finish before the pixels are read out below.
    painter.end();
    // This constructor copies the bytes, so the result stays valid after the local image is gone.
    return QByteArray(reinterpret_cast<const char*>(card.constBits()), card.sizeInBytes());
}

} // namespace

bool WindowScreenshots::saveJoinPanels()
{
    if (!makeFolder())
        return false;
    // A manager of the pictures' own: the panels ring and wait, and nothing is joined.
    QTemporaryDir scratch;
    // The settings live in a temporary folder, so the user's own are not touched. The order of
    // declaration matters: the manager goes first, then the settings it refers to, then the
    // folder.
    UserDefaults settings(scratch.filePath(QStringLiteral("kivo.conf")));
    ConferenceCallManager::Environment environment;
    // Empty callbacks take the place of the main window's, so nothing else in the program reacts
    // to what the panels do.
    environment.showMeetingOngoingView = [](const std::shared_ptr<Meeting>&) {};
    environment.didAnswerCallWithMeeting = [](const std::shared_ptr<Meeting>&) {};
    ConferenceCallManager manager(settings, environment);
    manager.setJoinPanelFactory(JoinPanelWindowController::factory({}));
    const auto panelOf = [&manager](const std::shared_ptr<Meeting>& meeting) -> JoinPanelWindowController* {
        // Matches by pointer, or by model id when the panel holds another object for the same
        // meeting. The id is compared only if there is one: the outgoing call below has none, and
        // two meetings without an id must not pass for the same.
        for (const auto& panel : manager.windowControllers())
            if (panel->meeting() == meeting
                || (meeting->modelId() && panel->meeting() && panel->meeting()->modelId() == meeting->modelId()))
                return dynamic_cast<JoinPanelWindowController*>(panel.get());
        return nullptr;
    };
    // Makes the callback for one panel. It keeps a raw pointer, so it is meant for a panel that
    // stays open until its picture is taken.
    const auto shown = [](QWidget* window) {
        return
            [window] { return window && window->isVisible() ? QString() : QStringLiteral("the panel is not shown"); };
    };

    bool ok = true;
    const std::shared_ptr<Meeting> group = Meeting::modelWithDictionary(
        ringingMeetingJson(7101, QStringLiteral("Meeting"), QStringLiteral("Quarterly Planning")));
    manager.presentJoinPanelForMeeting(group, false);
    QPointer<JoinPanelWindowController> panel = panelOf(group);
    ok &= panel && save(panel, QStringLiteral("join-panel-group"), shown(panel));
    if (panel) {
        // Opens the menu for running late, which is then held by a QPointer because closing the
        // panel can delete it.
        panel->groupJoinView()->userTouchedSnoozeButton();
        const QPointer<QMenu> menu = panel->groupJoinView()->runningLateMenu();
        const auto open = [menu] {
            return menu && menu->isVisible() ? QString() : QStringLiteral("the menu is closed");
        };
        if (menu && waitForPicture(panel, QStringLiteral("join-panel-running-late"), open)) {
            // The panel with its menu, read back from the screen.
            const QRect area = panel->frameGeometry().united(menu->geometry());
            // As with the Room menu, the picture spans panel and menu together, since the menu may
            // hang outside the panel.
            QScreen* screen = panel->screen();
            ok &= store(screen ? screen->grabWindow(0, area.x(), area.y(), area.width(), area.height()) : QPixmap(),
                        QStringLiteral("join-panel-running-late"));
        } else {
            ok = false;
        }
        if (menu)
            menu->close();
        if (panel)
            panel->close();
    }

    const std::shared_ptr<Meeting> call = AdHocMeeting::modelWithDictionary(
        ringingMeetingJson(7102, QStringLiteral("AdHocMeeting"), QStringLiteral("Ada Park")));
    manager.presentJoinPanelForMeeting(call, false);
    panel = panelOf(call);
    ok &= panel && save(panel, QStringLiteral("join-panel-one-to-one"), shown(panel));
    if (panel)
        panel->close();

    // A call the user starts, declined: the calling view in its missed state.
    auto outgoing = std::make_shared<AdHocMeeting>();
    // No id is set, because this call does not exist at the service; panelOf finds its panel by
    // the meeting object itself.
    outgoing->setAttendees({Profile::modelWithDictionary(
        picturePerson(101, QStringLiteral("Ada Park"), QStringLiteral("ada@kivo.test")))});
    outgoing->setBridgeLocked(true);
    manager.showJoinPanelForMeeting(outgoing, nullptr);
    panel = panelOf(outgoing);
    // Put into the declined state before the picture, so the calling view is not caught while it
    // still rings.
    if (panel)
        panel->setCallingViewDeclined();
    ok &= panel && save(panel, QStringLiteral("join-panel-no-answer"), shown(panel));
    // Closes the remaining panels while the manager and its settings still exist.
    manager.closeEverything();
    settle();
    return ok;
}

// Shows the viewer in a window of its own with a drawn card in place of a shared screen, then
// leads one viewer through four states: fitted, zoomed, paused and without a connection. The order
// counts, since each state starts from the one before.
bool WindowScreenshots::saveScreenViewer()
{
    if (!makeFolder())
        return false;
    auto call = std::make_shared<Call>();
    auto presenter = std::make_shared<Profile>();
    presenter->setFullName(QStringLiteral("Ada Park"));
    ScreenViewHost host;
    ScreenViewController viewer(call, &host, Clock::system());
    QWidget* pane = &viewer;
    pane->setWindowTitle(QStringLiteral("Screen Share"));
    pane->resize(960, 568);
    viewer.setTitlebarTitle(presenter);
    pane->show();
    viewer.updateLayout();
    constexpr int kWidth = 1920;
    constexpr int kHeight = 1080;
    viewer.presentImage(screenFrameImage(kWidth, kHeight, screenTestCard(kWidth, kHeight)));
    // The pane is 960 wide, so a fitted card stays under 1000, while the card in its own size
    // would be 1920. The width tells whether the fitting has really been applied.
    const auto fitted = [&viewer] {
        return viewer.isScaleToFitMode() && viewer.screenView()->width() < 1000 ? QString()
                                                                                : QStringLiteral("the fitted card");
    };
    bool ok = save(pane, QStringLiteral("screen-viewer-fit"), fitted);
    // Goes in the viewer's own zoom steps until twice the size is reached, so it relies on each
    // step enlarging and on 2.0 lying within the viewer's range.
    while (viewer.magnification() < 2.0)
        viewer.zoomIn();
    // At magnification 2 the card measures 3840 by 2160 with its middle at (1920, 1080). Taking
    // off half of a 960 by 540 view gives 1440 and 810, which puts the circle with the size text
    // in the centre.
    viewer.zoomingScrollView()->horizontalScrollBar()->setValue(kWidth - 480);
    viewer.zoomingScrollView()->verticalScrollBar()->setValue(kHeight - 270);
    // save stands before `&& ok`, so the picture is taken even when an earlier one failed; the
    // other way round it would be skipped.
    ok = save(pane, QStringLiteral("screen-viewer-zoom")) && ok;
    viewer.actualSize();
    viewer.setPaused(true);
    ok = save(pane, QStringLiteral("screen-viewer-paused"),
              [&viewer] { return viewer.isPausedBoxShown() ? QString() : QStringLiteral("the paused box"); })
        && ok;
    // The pause is lifted first, because the next picture must show the missing connection without
    // the paused box over it.
    viewer.setPaused(false);
    viewer.showNoConnection();
    ok = save(pane, QStringLiteral("screen-viewer-no-connection"),
              [&viewer] { return viewer.isPausedBoxShown() ? QStringLiteral("the paused box gone") : QString(); })
        && ok;
    pane->hide();
    return ok;
}

namespace {

// A drawn camera picture as the video client's frame: a backdrop, a head and shoulders, a name.
VideoFrameImage videoTestCard(const QColor& backdrop, const QString& name)
{
    constexpr int kWidth = 640;
    constexpr int kHeight = 480;
    QImage card(kWidth, kHeight, QImage::Format_RGBA8888);
    card.fill(backdrop);
    QPainter painter(&card);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(backdrop.darker(170));
    painter.drawEllipse(QPointF(kWidth / 2.0, 190), 80, 95);
    // The shape ends at 320 + 220 = 540, below the card's 480 rows, so the lower edge cuts it off
    // and it looks like shoulders.
    painter.drawRoundedRect(QRectF(kWidth / 2.0 - 170, 320, 340, 220), 110, 110);
    painter.setPen(QColor(255, 255, 255, 200));
    QFont font = painter.font();
    font.setPixelSize(30);
    painter.setFont(font);
    painter.drawText(QRect(0, 20, kWidth, 40), Qt::AlignCenter, name);
    painter.end();
    VideoFrameImage frame;
    frame.width = kWidth;
    frame.height = kHeight;
    // The frame carries its row length along: 640 pixels of 4 bytes make 2560, and 480 such rows
    // make 1228800 bytes.
    frame.bytesPerRow = static_cast<int>(card.bytesPerLine());
    frame.pixels = QByteArray(reinterpret_cast<const char*>(card.constBits()), card.sizeInBytes());
    return frame;
}

// One camera and no client: the panel's own tile may show its preview, no session starts.
class PictureCamera : public MeetingVideoClient::Factory {
public:
    // With no client no session runs, so the pictures hand their frames to the panel themselves,
    // passing null as the client.
    std::shared_ptr<MeetingVideoClient> makeClient() override { return nullptr; }
    QList<VideoDevice> devices() const override { return {{QStringLiteral("picture"), QStringLiteral("Camera")}}; }
    std::optional<VideoDevice> currentDevice() const override { return devices().first(); }
    void setDevice(const VideoDevice&) override { }
};

// The meeting window as the side window sees it: the video is popped out into `side`.
class SideWindowHost : public VideoViewHost {
public:
    bool isShowingVideoSideWindow() const override { return true; }
    // Null until saveVideoPanel has made the window and stored it in `side`, and null again once
    // that window is deleted.
    QWidget* sideVideoWindow() const override { return side; }
    QRect previousSideVideoWindowFrame() const override { return frame; }
    void setPreviousSideVideoWindowFrame(const QRect& f) override { frame = f; }

    QPointer<QWidget> side;
    QRect frame;
};

// This table and the names below are both indexed with id % 5, so they must keep five entries
// each.
const QColor kCardColors[] = {QColor(70, 130, 180), QColor(190, 120, 60), QColor(90, 150, 90), QColor(150, 90, 160),
                              QColor(170, 80, 80)};
const char* const kCardNames[] = {"Me", "Ada", "Bo", "Cy", "Di"};

// A test card for each of the first `tiles` display ids (0 the own one).
void feedTestCards(VideoViewController& pane, int tiles)
{
    // Display id 1 goes with profile id 7201, id 2 with 7202 and so on, matching the participants
    // made in saveVideoPanel. Id 0 is the user's own tile and carries profile id 0.
    for (int id = 0; id < tiles; ++id)
        pane.didReceiveFrame(nullptr, videoTestCard(kCardColors[id % 5], QString::fromLatin1(kCardNames[id % 5])), id,
                             id == 0 ? 0 : 7200 + id, 0, quint32(30 + id));
}

} // namespace

bool WindowScreenshots::saveVideoPanel()
{
    if (!makeFolder())
        return false;
    // The factory is one for the whole program. It is kept here and put back at the end, and there
    // must be no return in between, or later meetings would be left with the picture camera.
    const std::shared_ptr<MeetingVideoClient::Factory> installed = MeetingVideoClient::installedFactory();
    MeetingVideoClient::installFactory(std::make_shared<PictureCamera>());
    const QJsonArray people{
        QJsonObject{
            {"id", 1}, {"status", "present"}, {"profile", QJsonObject{{"id", 7201}, {"full_name", "Ada Park"}}}},
        QJsonObject{
            {"id", 2}, {"status", "present"}, {"profile", QJsonObject{{"id", 7202}, {"full_name", "Bo Lindqvist"}}}},
        QJsonObject{
            {"id", 3}, {"status", "present"}, {"profile", QJsonObject{{"id", 7203}, {"full_name", "Cy Moreau"}}}}};
    const std::shared_ptr<Call> call = Call::modelWithDictionary(QJsonObject{{"id", 7200}, {"participations", people}});
    // Declared before the blocks below, because each pane keeps a pointer to it through its
    // environment. Every pane in this method is gone before this host is.
    VideoViewHost host;
    VideoViewController::Environment environment;
    environment.host = &host;
    environment.showPreviewForMyOwnVideo = [] { return true; };
    bool ok = true;
    {
        VideoViewController pane(call, true, environment);
        pane.setWindowTitle(QStringLiteral("Video"));
        pane.resize(960, 568);
        pane.show();
        pane.updateLayout();
        pane.didUpdateNumberOfTracks(nullptr, {1, 2});
        // Sends one frame for each of the three tiles. The argument is Ada's pause state: 0 comes
        // with a picture, any other value with an empty frame. Bo's frame is empty and paused each
        // time, so his tile shows its play button.
        const auto feed = [&pane](int adaPause) {
            pane.didReceiveFrame(nullptr, videoTestCard(QColor(70, 130, 180), QStringLiteral("Me")), 0, 0, 0, 0);
            pane.didReceiveFrame(
                nullptr, adaPause == 0 ? videoTestCard(QColor(190, 120, 60), QStringLiteral("Ada")) : VideoFrameImage(),
                1, 7201, adaPause, 31);
            pane.didReceiveFrame(nullptr, VideoFrameImage(), 2, 7202, 2, 32);
        };
        feed(0);
        // Looks the tile up at each call, since the grid may not exist yet and may make its tiles
        // anew when the tracks change.
        const auto tile = [&pane](qint64 displayId) {
            return pane.videoGridView() ? pane.videoGridView()->videoTileViewWithDisplayId(displayId) : nullptr;
        };
        ok = save(&pane, QStringLiteral("video-tiles"),
                  [&tile] {
                      // Two things at once: the user's own picture has arrived, and the paused
                      // tile offers its play button.
                      const VideoTileView* own = tile(0);
                      const VideoTileView* paused = tile(2);
                      return own && !own->videoImageView()->isHidden() && paused && !paused->playButton()->isHidden()
                          ? QString()
                          : QStringLiteral("the own frame and the paused tile");
                  })
            && ok;
        // Ada's frame is now empty with a pause state of 1, which brings the poor-connection
        // message onto her tile.
        feed(1);
        ok = save(&pane, QStringLiteral("video-poor-connection"),
                  [&tile] {
                      const VideoTileView* ada = tile(1);
                      return ada && !ada->errorMessageLabel()->isHidden()
                          ? QString()
                          : QStringLiteral("the poor-connection message");
                  })
            && ok;
        pane.videoClientDidFail(nullptr, 41, 0);
        ok = save(&pane, QStringLiteral("video-error-view"),
                  [&pane] { return pane.isShowingVideoErrorView() ? QString() : QStringLiteral("the error view"); })
            && ok;
        // The failure may have queued an alert for this pane. It is cleared before the pane is
        // destroyed, so the queue is not left with an entry for a window that is gone.
        ErrorMessageCoodinator::clearAttachedAlertViewsForWindow(&pane);
        pane.finalizeViewController();
        pane.hide();
    }
    {
        // Five tiles in the grid: three columns, two rows.
        VideoViewController pane(call, true, environment);
        pane.setWindowTitle(QStringLiteral("Video"));
        pane.resize(960, 568);
        pane.show();
        // Four tracks of others and the user's own make the five tiles that the picture waits for.
        pane.didUpdateNumberOfTracks(nullptr, {1, 2, 3, 4});
        feedTestCards(pane, 5);
        ok = save(&pane, QStringLiteral("video-grid-5"),
                  [&pane] {
                      return pane.isShowingGridLayout() && pane.videoGridView()->videoViews().size() == 5
                          ? QString()
                          : QStringLiteral("five tiles in the grid");
                  })
            && ok;
        pane.finalizeViewController();
        pane.hide();
    }
    {
        // A call of two: the other's video large, the own inset.
        const std::shared_ptr<Call> two =
            Call::modelWithDictionary(QJsonObject{{"id", 7210}, {"participations", QJsonArray{people[0], people[1]}}});
        // The call has two participations and only one other track, which is what makes the pane
        // choose picture-in-picture over the grid.
        VideoViewController pane(two, true, environment);
        pane.setWindowTitle(QStringLiteral("Video"));
        pane.resize(640, 508);
        pane.show();
        pane.didUpdateNumberOfTracks(nullptr, {1});
        feedTestCards(pane, 2);
        ok = save(&pane, QStringLiteral("video-pip"),
                  [&pane] { return pane.isShowingPIPLayout() ? QString() : QStringLiteral("picture-in-picture"); })
            && ok;
        pane.finalizeViewController();
        pane.hide();
    }
    {
        // The side window: three rows; then in full screen, the grid.
        SideWindowHost sideHost;
        // A copy with another host: the remaining settings stay, but this pane is told that the
        // video is popped out into a side window.
        VideoViewController::Environment sideEnvironment = environment;
        sideEnvironment.host = &sideHost;
        auto* pane = new VideoViewController(call, true, sideEnvironment);
        auto* controller = new MeetingSideVideoWindowController(pane);
        QPointer<SideVideoWindow> window = controller->window();
        // The window exists only once the controller has been made, so the host learns of it here,
        // before it is shown and receives frames.
        sideHost.side = window;
        window->setGeometry(60, 60, 240, 300);
        pane->titleBarView()->hide();
        controller->showWindow();
        pane->didUpdateNumberOfTracks(nullptr, {1, 2});
        feedTestCards(*pane, 3);
        ok = save(window, QStringLiteral("side-video-window"),
                  [pane] {
                      return pane->isShowingTableViewLayout() && pane->videoGridView()->videoViews().size() == 3
                          ? QString()
                          : QStringLiteral("three rows in the side list");
                  })
            && ok;
        window->setFullScreen(true);
        // Without a window manager full screen does not change the size: the screen's is given.
        if (window->screen())
            window->setGeometry(window->screen()->geometry());
        // Frames are fed again, so the tiles of the new layout have pictures to draw.
        feedTestCards(*pane, 3);
        ok =
            save(window, QStringLiteral("side-video-full-screen"),
                 [pane] { return pane->isShowingGridLayout() ? QString() : QStringLiteral("the grid in full screen"); })
            && ok;
        pane->finalizeViewController();
        // Through the QPointer, so a window that has already gone gives null, and deleting null
        // does nothing.
        delete window.data();
    }
    MeetingVideoClient::installFactory(installed);
    return ok;
}

// Shows two meetings that exist only as models filled by hand: a one-to-one call, then a group
// meeting whose window also serves the pictures of controls, popovers, roster, menus and pushes.
// Both windows are registered with the shared call manager, as a real meeting's would be. Leaving
// the second brings the Call Ended sheet to the main window, so that picture can only come after
// the others of the meeting.
bool WindowScreenshots::saveMeetingWindows(MainWindowController& main)
{
    if (!makeFolder())
        return false;
    const std::shared_ptr<ConferenceCallManager> manager = ConferenceCallManager::sharedInstance();
    bool ok = true;
    {
        // A one-to-one call without chat history: narrow, its right panel closed.
        auto other = std::make_shared<Profile>();
        other->setModelId(102);
        other->setFullName(QStringLiteral("Ada Park"));
        other->setRegistered(true);
        auto single = std::make_shared<AdHocMeeting>();
        single->setModelId(711);
        single->setSummary(QStringLiteral("Ada Park"));
        single->setBridgeLocked(true);
        single->setAttendees({Session::currentProfile(), other});
        // The full record of a call (an audio host and a uuid), as the group meeting's below.
        auto singleCall = std::make_shared<Call>();
        singleCall->setHost(QStringLiteral("audio.kivo.test:5000"));
        singleCall->setUuid(QStringLiteral("demo-call-one-to-one"));
        single->setCall(singleCall);
        // The deleter uses deleteLater and not delete, because the last owner may let go while
        // events for the window are still waiting; it then goes once control is back in an event
        // loop.
        const std::shared_ptr<MeetingWindowController> window(
            new MeetingWindowController(*manager, single, false),
            [](MeetingWindowController* made) { made->deleteLater(); });
        manager->setMeetingWindowController(window);
        window->showWindow();
        ok &= save(window.get(), QStringLiteral("meeting-window-one-to-one"), [&window]() -> QString {
            if (QString why = notOnScreen(window.get(), "the one-to-one meeting window"); !why.isEmpty())
                return why;
            // The toolbar lays the control bar out once the window has its size.
            const MeetingControlsViewController* bar = window->meetingControlsViewController();
            // Being visible is not enough: the button's rectangle, carried over into window
            // coordinates, must lie wholly inside the window. Until the toolbar has been laid out
            // the bar can reach past the edge. The text reports the measures, with -1 for a part
            // that is not there.
            const QWidget* end = bar ? bar->endButton() : nullptr;
            if (!end || !end->isVisible()
                || !window->rect().contains(QRect(end->mapTo(window.get(), QPoint(0, 0)), end->size())))
                return QStringLiteral("the control bar's end button inside the window (bar %1,%2 %3x%4 in %5 wide, "
                                      "end %6,%7 visible %8)")
                    .arg(bar ? bar->x() : -1)
                    .arg(bar ? bar->y() : -1)
                    .arg(bar ? bar->width() : -1)
                    .arg(bar ? bar->height() : -1)
                    .arg(bar && bar->parentWidget() ? bar->parentWidget()->width() : -1)
                    .arg(end ? end->x() : -1)
                    .arg(end ? end->y() : -1)
                    .arg(end && end->isVisible());
            return QString();
        });
        // Leaves the first meeting before the second registers its window, as the manager holds
        // one meeting window at a time.
        window->leaveMeeting();
        settle();
    }
    auto meeting = std::make_shared<Meeting>();
    meeting->setModelId(700);
    meeting->setSummary(QStringLiteral("Demo Standup"));
    auto room = std::make_shared<ChatRoom>();
    room->setModelId(650);
    room->setName(QStringLiteral("Demo Standup"));
    // The same number as the meeting's id, which ties the room to the meeting from its side;
    // setChatRoom below does it from the other.
    room->setMeetingId(700);
    meeting->setChatRoom(room);
    auto us = std::make_shared<Dialin>();
    us->setIso(QStringLiteral("us"));
    us->setToll(QStringLiteral("+1 650 555 0199"));
    meeting->setDialins({us});
    // The full record of a call (an audio host and a uuid), but without an id: held, never joined.
    auto call = std::make_shared<Call>();
    call->setHost(QStringLiteral("audio.kivo.test:5000"));
    call->setUuid(QStringLiteral("demo-call"));
    auto user = std::make_shared<CallParticipation>();
    user->setProfile(Session::currentProfile());
    user->setPasscode(QStringLiteral("1234567890123"));
    call->setParticipations({user});
    meeting->setCall(call);
    const std::shared_ptr<MeetingWindowController> window(new MeetingWindowController(*manager, meeting, false),
                                                          [](MeetingWindowController* made) { made->deleteLater(); });
    manager->setMeetingWindowController(window);
    window->showWindow();
    ok &= save(window.get(), QStringLiteral("meeting-window-home"),
               [&window] { return notOnScreen(window.get(), "the meeting window"); });
    // Full screen, the banner just shown (it fades over 4 seconds).
    window->setFullScreen(true);
    // Full screen is only asked for above and can take effect later, so the state itself is part
    // of the wait.
    ok &= save(window.get(), QStringLiteral("meeting-window-full-screen"), [&window]() -> QString {
        if (!window->isFullScreen())
            return QStringLiteral("the meeting window is not in full screen");
        return notOnScreen(window.get(), "the meeting window in full screen");
    });
    window->setFullScreen(false);
    settle();
    window->showCallReconnecting();
    // The alert is kept by shared_ptr and its window is looked up at each tick, because the window
    // exists only once the alert is shown.
    const std::shared_ptr<Alert> reconnecting = window->meetingReconnectingAlert();
    ok &= saveAttachedSheet(
        window.get(),
        [reconnecting] { return reconnecting ? qobject_cast<QWidget*>(reconnecting->window()) : nullptr; },
        QStringLiteral("meeting-window-reconnecting"));

    // These five share the one open window, so each has to put back what it changes, and all must
    // run before leaveMeeting below.
    ok &= saveMeetingControls(*window);
    ok &= saveMeetingPopovers(*window);
    ok &= saveMeetingRoster(*window);
    ok &= saveMeetingMenus(*window);
    ok &= saveMeetingPushes(*window);

    auto ender = std::make_shared<Profile>();
    ender->setModelId(101);
    ender->setFullName(QStringLiteral("Ada Park"));
    // Set before leaveMeeting, so that the meeting already knows who ended it when the Call Ended
    // alert is made.
    meeting->setEnder(ender);
    window->leaveMeeting();
    QMainWindow* mainWindow = main.window();
    // Picks the alert out of the main window's queue by its title, as other alerts may be waiting
    // for the same window. Null until it has a window of its own.
    const auto ended = [mainWindow]() -> QWidget* {
        for (const auto& item : ErrorMessageCoodinator::sharedInstance().alertViewsForWindow(mainWindow))
            if (item.alertView->messageText() == applicationString("Call Ended"))
                return qobject_cast<QWidget*>(item.alertView->window());
        return nullptr;
    };
    ok &= saveAttachedSheet(mainWindow, ended, QStringLiteral("main-window-call-ended"));
    for (const auto& item : ErrorMessageCoodinator::sharedInstance().alertViewsForWindow(mainWindow))
        ErrorMessageCoodinator::closeAlert(item.alertView);
    // Makes the main window forget the made-up meeting, so that later steps do not act on it.
    main.setLastEndedMeeting(nullptr);
    settle();
    ok &= saveMeetingSharing();
    return ok;
}

// Works on the open meeting window and changes its meeting and call: locked, recorded, audio on.
// The flags are put back in the middle, before the floating controls are shown, because the
// caller's other pictures use the same objects.
bool WindowScreenshots::saveMeetingControls(MeetingWindowController& window)
{
    const std::shared_ptr<Meeting> meeting = window.meeting();
    const std::shared_ptr<Call> call = window.call();
    if (!meeting || !call)
        return false;
    // The toolbar's bar of a locked, recorded meeting, the microphone muted.
    meeting->setMeetingIdForDisplay(QStringLiteral("1234567890"));
    meeting->setBridgeLocked(true);
    call->setRecording(true);
    meeting->setOrganizer(Session::currentProfile());
    MeetingControlsViewController* bar = window.meetingControlsViewController();
    if (!bar)
        return false;
    // Kept so that the call gets its former audio state back below.
    const bool audioEnabled = call->isAudioEnabled();
    call->setAudioEnabled(true);
    window.updateLayout();
    // The refresh the layout asks for runs first; then the microphone shows muted.
    settle();
    // Comes after the settling because the refresh sets the button from the call's real state and
    // would undo this.
    bar->setMuteButtonState(true);
    // The bar as it stands in the window's toolbar.
    const auto barReady = [bar] {
        // Both signs are read from what the bar displays and not from the models, so the wait
        // covers the time the bar needs to follow them.
        if (bar->meetingPinButton()->title() != QLatin1String("Meeting Locked"))
            return QStringLiteral("not locked yet");
        if (bar->audioOrMuteButton()->toolTip() != QLatin1String("Unmute my microphone"))
            return QStringLiteral("not muted yet");
        return QString();
    };
    // The wait is tied to the window and only the bar is grabbed. save with the bar itself would
    // not do, since a child without a window handle of its own counts as not on screen.
    bool ok = waitForPicture(&window, QStringLiteral("meeting-control-bar"), barReady)
        && store(bar->grab(), QStringLiteral("meeting-control-bar"));
    // The host's question when ending, a sheet of the meeting window.
    bar->endOrLeaveAction(nullptr);
    QWidget* barWindow = bar->window();
    // The question is found by its title among the alerts of the bar's window; until it is shown
    // there is no window to return.
    const auto question = [barWindow]() -> QWidget* {
        for (const auto& item : ErrorMessageCoodinator::sharedInstance().alertViewsForWindow(barWindow))
            if (item.alertView->messageText() == QLatin1String("End Meeting"))
                return qobject_cast<QWidget*>(item.alertView->window());
        return nullptr;
    };
    ok &= saveAttachedSheet(barWindow, question, QStringLiteral("meeting-end-alert"));
    ErrorMessageCoodinator::clearAttachedAlertViewsForWindow(barWindow);
    meeting->setBridgeLocked(false);
    call->setRecording(false);
    call->setAudioEnabled(audioEnabled);
    window.updateLayout();

    // The window's floating controls slid in: sharing, then remote control, then in full screen.
    const auto slidIn = [&window]() -> MeetingControlsWindowController* {
        MeetingControlsWindowController* floating = window.existingMeetingControlsWindowController();
        if (floating)
            if (QPropertyAnimation* slide = floating->slideAnimation())
                slide->setCurrentTime(slide->duration());
        return floating;
    };
    window.setIsSharing(true);
    window.showMeetingControlsWindow();
    if (MeetingControlsWindowController* floating = slidIn()) {
        ok &= save(floating->window(), QStringLiteral("floating-controls-sharing"));
        // Posts the notification the screen client sends, with remote control set to true, so the
        // controls change by the same way as in a real meeting.
        NotificationCenter::defaultCenter().postNotificationName(QLatin1String(kScreenClientStartedSharingNotification),
                                                                 nullptr,
                                                                 {{QLatin1String(kIsRemoteControllingKey), true}});
        ok &= save(floating->window(), QStringLiteral("floating-controls-remote-control"),
                   [floating] { return floating->isRemoteControlling() ? QString() : QStringLiteral("not red yet"); });
    } else {
        ok = false;
    }
    // Closed before full screen is entered, so that the controls found afterwards are the ones
    // full screen brought up.
    window.closeMeetingControlsWindow();
    window.setIsSharing(false);
    // Entering full screen brings the floating controls.
    window.setFullScreen(true);
    const QString entered = waitFor(
        [&window] {
            return window.existingMeetingControlsWindowController() ? QString()
                                                                    : QStringLiteral("no floating controls");
        },
        kPictureWait);
    // Only tells why. The failure itself is counted in the else branch below, where slidIn finds
    // nothing.
    if (!entered.isEmpty())
        std::fprintf(stderr, "kivo: full screen brought %s\n", qPrintable(entered));
    if (MeetingControlsWindowController* floating = slidIn())
        ok &= save(floating->window(), QStringLiteral("floating-controls-full-screen"),
                   [&window] { return window.isFullScreen() ? QString() : QStringLiteral("not in full screen"); });
    else
        ok = false;
    window.setFullScreen(false);
    settle();
    return ok;
}

bool WindowScreenshots::savePreferencesWindows(KivoDesktopHost& host)
{
    if (!makeFolder())
        return false;
    host.showPreferencesWindow();
    const QPointer<PreferencesWindowController> window = host.preferencesWindowController();
    if (!window)
        return false;
    // Three stages, each with words of its own: the window is still there, the addresses are
    // listed, and the dial-ins have come. The same test serves several panes, because they are
    // filled from these requests.
    const auto loaded = [window] {
        if (!window)
            return QStringLiteral("the preferences window is gone");
        if (window->isFindingEmails() || window->emailTableModel()->rowCount() == 0)
            return QStringLiteral("the addresses have not loaded");
        return window->dialins().isEmpty() ? QStringLiteral("the dial-ins have not loaded") : QString();
    };
    bool ok = save(window, QStringLiteral("preferences_general"), loaded);
    // The question of the conference-room box, on the General pane.
    if (auto* room = window->findChild<QCheckBox*>(QStringLiteral("enableConferenceRoomModeButton")))
        room->click();
    // Answers whatever sheet is attached. The box was the only thing clicked, so this is its
    // question; nothing else may open a sheet here.
    const auto question = [window]() -> QWidget* { return window ? WindowSheets::attachedSheet(window) : nullptr; };
    ok &= saveAttachedSheet(window, question, QStringLiteral("conference_room_alert"));
    // The last button is Cancel, so the question goes away without being agreed to.
    if (auto* alert = qobject_cast<KivoAlert*>(question()))
        alert->buttons().last()->click(); // "Cancel"
    settle();
    window->userClickedAccountToolbarItem();
    ok &= save(window, QStringLiteral("preferences_account"), loaded);
    window->userClickedMeetingToolbarItem();
    ok &= save(window, QStringLiteral("preferences_meetings"), loaded);
    window->userClickedAudioToolbarItem();
    // The session's own devices chosen, as a user would pick them from the menus.
    for (const char* name : {"microphonePopUpButton", "speakersPopUpButton"})
        if (auto* menu = window->findChild<QComboBox*>(QLatin1String(name)); menu && menu->count() > 1) {
            // setCurrentIndex emits no activated signal, which Qt keeps for a choice made by the
            // user. It is emitted by hand, so the window handles the device as chosen.
            menu->setCurrentIndex(1);
            emit menu->activated(1);
        }
    ok &= save(window, QStringLiteral("preferences_audio"));
    window->userClickedVideoToolbarItem();
    ok &= save(window, QStringLiteral("preferences_video"));
    window->close();
    settle();
    return ok;
}

bool WindowScreenshots::saveChatViews()
{
    if (!makeFolder())
        return false;
    bool ok = true;
    using View = TextConversationViewController;
    // Each view in a window of its own, the size of the main window's content pane.
    const auto shoot = [this, &ok](std::unique_ptr<View> view, const QString& name,
                                   const std::function<QString(View&)>& pending) {
        // The frame stands in for the main window and lives only for this one picture. The view
        // gets it as its parent through the layout.
        QWidget frame;
        frame.setWindowTitle(QStringLiteral("Kivo"));
        frame.resize(820, 560);
        auto* layout = new QVBoxLayout(&frame);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(view.get());
        frame.show();
        View* shown = view.get();
        ok &= save(&frame, name, [shown, pending] { return pending(*shown); });
        // The view stops listening before it is destroyed, so no notification or late answer is
        // handled by a view on its way out.
        shown->cleanUpDelegatesAndUnregisterNotification();
        // The view is owned twice, by the unique_ptr and by the frame as its parent. Deleting it
        // here, while the frame still exists, takes it out of the frame; in the other order it
        // would be deleted a second time.
        view.reset();
        settle();
    };
    // Makes the wait for one kind of view. The label is given as a getter because a conversation
    // and a search have their title in headerTextField and a room has it in singleTextField. Ready
    // means at least one row and the expected words in the title.
    const auto rowsAndHeader = [](QLabel* (View::*label)() const, const QString& text) {
        return [label, text](View& view) {
            if (view.model().rowCount() == 0)
                return QStringLiteral("no rows yet");
            return (view.*label)()->text().contains(text) ? QString() : QStringLiteral("the header is not filled");
        };
    };
    // Only the id is set. The view loads the messages and the title by itself, and that is what
    // the wait looks for.
    auto ada = std::make_shared<OpenTextConversation>();
    ada->setModelId(501);
    shoot(View::withTextConversation(ada), QStringLiteral("chat_view_conversation"),
          rowsAndHeader(&View::headerTextField, QStringLiteral("Ada")));
    auto design = std::make_shared<OpenChatRoom>();
    design->setModelId(601);
    shoot(View::withChatRoom(design), QStringLiteral("chat_view_room"),
          rowsAndHeader(&View::singleTextField, QStringLiteral("Design")));
    shoot(View::withSearchResultsList(
              SearchResultsList::initWithSearch(QStringLiteral("review"), QStringLiteral("“review”"))),
          QStringLiteral("chat_view_search_results"), rowsAndHeader(&View::headerTextField, QStringLiteral("review")));
    ok &= saveNewConversationView();
    return ok;
}

bool WindowScreenshots::saveNewConversationView()
{
    // A new conversation with Ada and Bo on the "To:" line and a third name being typed: the
    // registered contacts complete it in the list under the line (a window of its own, so the
    // picture is taken from the screen).
    using View = TextConversationViewController;
    QWidget frame;
    frame.setWindowTitle(QStringLiteral("Kivo"));
    frame.resize(820, 560);
    auto* layout = new QVBoxLayout(&frame);
    layout->setContentsMargins(0, 0, 0, 0);
    // The conversation is new and has no id, so nothing is loaded for it; the recipients are added
    // by hand below.
    std::unique_ptr<View> view = View::withTextConversation(std::make_shared<TextConversation>(), true);
    layout->addWidget(view.get());
    frame.show();
    settle();
    for (const auto& [id, name] : {std::pair<qint64, const char*>{101, "Ada Park"}, {102, "Bo Lind"}}) {
        auto person = std::make_shared<Profile>();
        person->setModelId(id);
        person->setFullName(QString::fromLatin1(name));
        person->setRegistered(true);
        view->recipientsController()->addToTokenWithContact(person);
    }
    QWidget* to = view->toView();
    // Goes to the line as a key press, as in typeInto, because the completion is started by
    // typing. The letter has to begin a registered contact's name, or no list would open.
    for (const QChar character : QStringLiteral("C")) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(character));
        QCoreApplication::sendEvent(to, &press);
    }
    View* shown = view.get();
    const bool ok = saveScreenArea(&frame, QStringLiteral("chat_view_new_conversation"), [shown] {
        return shown->contactsPopover() && shown->contactsPopover()->isShown()
            ? QString()
            : QStringLiteral("the completion list is not shown");
    });
    // The same order as in saveChatViews: stop listening, then delete the view while its frame
    // still exists.
    shown->cleanUpDelegatesAndUnregisterNotification();
    view.reset();
    settle();
    return ok;
}

// Takes the main window's pictures in one long run. The tour comes first, as it lies over
// everything else until it is done, and the quit question comes last. The helpers in between each
// return the window without sheet, banner or alert, which is what allows them to follow one
// another.
bool WindowScreenshots::saveMainWindow(MainWindowController& main, KivoAppDelegate* delegate)
{
    if (!makeFolder())
        return false;
    QMainWindow* window = main.window();
    bool ok = true;

    // The tour never shows over an onboarding banner: one shown at sign-in goes, and the tour is
    // offered again.
    if (!main.coachMarkWindowController() && OnboardingTaskManager::sharedManager().isOnboardingTaskVisible()) {
        if (CustomStickyNotificationController* banner = OnboardingTaskManager::sharedManager().banner())
            banner->close();
        settle();
        main.showCoachMarkWindowController();
    }
    // The tour, panel by panel, then done.
    if (QPointer<CoachMarkWindowController> tour = main.coachMarkWindowController()) {
        // Makes the wait for one panel of the tour. It holds the tour in a QPointer, since the
        // window can be closed during the run, and separates a missing tour from one that is on
        // another panel.
        const auto onPanel = [&main, tour](std::int64_t index) {
            return [&main, tour, index] {
                if (!tour || !main.isCoachMarkVisible())
                    return QStringLiteral("the tour is not shown");
                return tour->tourIndex() == index ? QString() : QStringLiteral("the tour is on another panel");
            };
        };
        ok &= save(window, QStringLiteral("main_window_tour_1"), onPanel(0));
        if (tour)
            tour->showNextTourButtonPressed();
        ok &= save(window, QStringLiteral("main_window_tour_2"), onPanel(1));
        if (tour)
            tour->showNextTourButtonPressed();
        ok &= save(window, QStringLiteral("main_window_tour_3"), onPanel(CoachMarkWindowController::kLastPanel));
        // Done ends the tour, which the home pane's callback below checks before its picture.
        if (tour)
            tour->doneButton()->click();
    }

    main.showHomeScreenView();
    const auto onHomePane = [&main] {
        if (main.isCoachMarkVisible())
            return QStringLiteral("the tour is still shown");
        const HomeScreenViewController* home = main.homeScreenViewController();
        return home && home->isVisible() ? QString() : QStringLiteral("the home pane is not shown");
    };
    ok &= save(window, QStringLiteral("main_window"), onHomePane);
    ok &= saveMainWindowNavigator(main);
    ok &= saveMainWindowWithRoomMenu(main);
    ok &= saveMainWindowWithStickyBanner(window);
    ok &= saveMainWindowSearch(main);
    ok &= saveMainWindowWithOnboardingBanner(window);
    ok &= saveMainWindowWithPeopleYouMayKnow(main);

    // Told directly that the connection is gone, so the banner comes without the network being
    // touched. It is removed after the picture in the same direct way.
    main.handleConnectivityState(1);
    ok &= save(window, QStringLiteral("main_window_no_internet"), [&main] {
        const NetworkAbnormalBannerWindowController* banner = main.networkAbnormalBannerWindowController();
        return banner && banner->window() && banner->window()->isVisible()
            ? QString()
            : QStringLiteral("the network banner is not shown");
    });
    main.removeNetworkAbnormalBannerWindowController();

    ok &= saveMainWindowWithErrorAlert(window);
    ok &= saveMainWindowActions(main);
    ok &= saveFailedMessageAlert();
    ok &= saveRoomWindows(main);
    ok &= saveMeetingSheets(main);
    ok &= saveSchedulingSheets(main);

    // A meeting with nothing but a title is enough for this pane, and without an id nothing can be
    // joined.
    auto meeting = std::make_shared<Meeting>();
    meeting->setSummary(QStringLiteral("Weekly design review"));
    main.showMeetingOngoingViewControllerWithMeeting(meeting);
    ok &= save(window, QStringLiteral("main_window_meeting_ongoing"), [&main] {
        const MeetingOngoingViewController* pane = main.meetingOngoingViewController();
        return pane && pane->isVisible() ? QString() : QStringLiteral("the meeting-ongoing pane is not shown");
    });
    // The notice a closing meeting window sends. It tells the main window that the meeting is
    // over, so the ongoing pane does not stay for the quit picture.
    NotificationCenter::defaultCenter().postNotificationName(QString::fromLatin1(kKivoMeetingWindowClosedNotification));

    // Left out without a failure when no delegate was given. It stands last because the
    // confirmation needs a main window free of other sheets.
    if (delegate)
        ok &= saveMainWindowWithQuitConfirmation(window, *delegate);
    settle();
    return ok;
}

bool WindowScreenshots::saveRoomWindows(MainWindowController& main)
{
    QMainWindow* window = main.window();
    bool ok = true;

    // The demo's "Design" room (id 601), loaded by the roster's own room: its rows follow the
    // answer.
    auto room = std::make_shared<ChatRoom>();
    room->setModelId(601);
    QWidget host;
    host.setWindowTitle(QStringLiteral("Design"));
    // The roster is a child of the host on this stack and goes with it at the end of the method.
    auto* roster = new RoomRosterViewController(room, &host);
    host.resize(roster->minimumWidth(), 320);
    host.show();
    // Returns before the members are there. The rows follow in the event loop of save below, which
    // waits for more than two of them.
    room->find();
    ok &= save(&host, QStringLiteral("chat_room_roster"), [roster] {
        return roster->model()->rowCount() > 2 ? QString() : QStringLiteral("the members are not listed");
    });
    roster->editMembersItemSelected();
    if (QPointer<EditMemberWindowController> editor = roster->editMemberWindowController()) {
        ok &= save(editor, QStringLiteral("edit_member_window"));
        editor->close();
    } else {
        ok = false;
    }
    host.hide();
    settle();

    const auto sheetOf = [window] { return WindowSheets::attachedSheet(window); };
    // The list and create sheets open only once the main window has its navigator.
    if (!main.isActionAvailable(MainWindowController::Action::Rooms)) {
        std::fprintf(stderr, "kivo: no navigator: the room list and create-room sheets are left out\n");
    } else {
        ok &= saveRoomListAndCreateSheets(main);
    }

    // The sheets are registered by kind; without one for the settings there is nothing to open.
    // What has been taken so far decides the answer.
    if (!MainWindowController::hasSheetFactory(MainWindowController::SheetKind::RoomSettings)) {
        std::fprintf(stderr, "kivo: no room sheets in this program: the room settings sheet is left out\n");
        return ok;
    }
    main.showEditRoomSettingsSheetWithRoom(room);
    ok &= saveAttachedSheet(
        window,
        [sheetOf] {
            // The sheet is passed on only when its name field is filled. Until then null stands
            // for "not there yet", so saveAttachedSheet goes on waiting for the contents and not
            // just for the sheet.
            auto* sheet = qobject_cast<EditRoomSettingsWindowController*>(sheetOf());
            return sheet && !sheet->roomNameTextField()->text().isEmpty() ? static_cast<QWidget*>(sheet) : nullptr;
        },
        QStringLiteral("edit_room_settings_sheet"));
    if (auto* sheet = qobject_cast<EditRoomSettingsWindowController*>(sheetOf()))
        sheet->endEditRoomSettingsSheet();
    settle();
    return ok;
}

bool WindowScreenshots::saveRoomListAndCreateSheets(MainWindowController& main)
{
    QMainWindow* window = main.window();
    bool ok = true;
    main.showRoomsWindow();
    ok &= saveAttachedSheet(
        window,
        [&main] {
            // Held back in the same way until the list has rooms: the launchpad window is there at
            // once, its contents only after the service's answer.
            KivoLaunchpadWindow* sheet = main.roomsSheet();
            auto* list = sheet ? qobject_cast<RoomsViewController*>(sheet->contentController()) : nullptr;
            return list && !list->rooms().isEmpty() ? static_cast<QWidget*>(sheet) : nullptr;
        },
        QStringLiteral("open_chat_room_sheet"));
    if (KivoLaunchpadWindow* sheet = main.roomsSheet())
        WindowSheets::endSheet(sheet);
    settle();

    main.showNewRoomWindow();
    // The name is typed in before the wait begins; when the sheet is missing this is skipped and
    // the wait reports it.
    if (auto* create = qobject_cast<CreateRoomWindowController*>(main.createRoomSheet()))
        create->roomNameTextField()->setText(applicationString("Launch plans"));
    ok &= saveAttachedSheet(
        window, [&main] { return main.createRoomSheet(); }, QStringLiteral("create_room_sheet"));
    if (auto* create = qobject_cast<CreateRoomWindowController*>(main.createRoomSheet()))
        create->clickedCancel();
    settle();

    return ok;
}

bool WindowScreenshots::saveMeetingSheets(MainWindowController& main)
{
    // Both sheets are needed for this series, so with one missing the whole series is left out,
    // and that is not counted as a failure.
    if (!main.isActionAvailable(MainWindowController::Action::JoinMeeting)
        || !main.isActionAvailable(MainWindowController::Action::StartMeeting)) {
        std::fprintf(stderr, "kivo: the meeting sheets are not registered; their pictures are left out\n");
        return true;
    }
    QMainWindow* window = main.window();
    bool ok = true;

    main.showJoinMeetingWindow();
    // Looks the sheet up at each use and checks its type. After Cancel it answers null, so no
    // pointer to a closed sheet is kept.
    const auto join = [&main] { return qobject_cast<JoinMeetingWindowController*>(main.joinMeetingSheet()); };
    ok &= saveAttachedSheet(
        window, [&join] { return join() && join()->isMeetingsView() ? join() : nullptr; },
        QStringLiteral("join-sheet-list"));
    // Brings the same sheet to its other page, the entry of a meeting's number, which otherwise
    // appears when there are no meetings to list.
    if (JoinMeetingWindowController* sheet = join()) {
        sheet->showNoMeetingsView();
        sheet->meetingsPINField()->setText(QStringLiteral("1234 56 7890"));
    }
    ok &= saveAttachedSheet(
        window, [&join] { return join() && !join()->isLoading() ? join() : nullptr; }, QStringLiteral("join-sheet-id"));
    if (JoinMeetingWindowController* sheet = join())
        sheet->userClickedCancelButton();
    settle();

    main.showMeetingWindow();
    const auto start = [&main] { return qobject_cast<StartMeetingWindowController*>(main.startMeetingSheet()); };
    // Makes a function that answers the sheet only while the wanted page is the current one. It
    // refers to `start` on this stack, so it must not be kept beyond this method.
    const auto onView = [&start](bool upcoming) {
        return [&start, upcoming]() -> QWidget* {
            StartMeetingWindowController* sheet = start();
            if (!sheet)
                return nullptr;
            QWidget* view = upcoming ? sheet->upcomingMeetingView() : sheet->startInstantMeetingView();
            return sheet->currentView() == view ? sheet : nullptr;
        };
    };
    // The view comes with the list's answer; it is drawn before the picture is taken.
    ok &= waitForPicture(
              window, QStringLiteral("start-sheet-upcoming"),
              [&onView] { return onView(true)() ? QString() : QStringLiteral("the upcoming meeting is not offered"); })
        && saveAttachedSheet(window, onView(true), QStringLiteral("start-sheet-upcoming"));
    // Choosing a new meeting over the upcoming one and pressing OK leads to the second page, which
    // the next wait looks for.
    if (StartMeetingWindowController* sheet = start()) {
        sheet->startNewInstantMeetingButtonCell()->setChecked(true);
        sheet->userClickedOkButton();
    }
    ok &= waitForPicture(
              window, QStringLiteral("start-sheet-start"),
              [&onView] { return onView(false)() ? QString() : QStringLiteral("the start view is not shown"); })
        && saveAttachedSheet(window, onView(false), QStringLiteral("start-sheet-start"));
    // The tooltip opens at the pointer, over the help button.
    const QPoint pointerBefore = QCursor::pos();
    if (StartMeetingWindowController* sheet = start()) {
        QToolButton* help = sheet->helpIconButton();
        QCursor::setPos(help->mapToGlobal(help->rect().center()));
        help->click();
    }
    ok &= saveScreenArea(window, QStringLiteral("start-sheet-tooltip"), [&start] {
        // Asked anew at each tick, because the tooltip is made by the click and can close again
        // when the pointer leaves.
        CustomTooltipWindowController* tooltip = start() ? start()->tooltipWindowController() : nullptr;
        return tooltip && tooltip->isVisible() ? notOnScreen(tooltip, "the tooltip")
                                               : QStringLiteral("the tooltip is not shown");
    });
    // The pointer goes back before the sheet is closed, so it does not rest on the main window
    // during the next pictures.
    QCursor::setPos(pointerBefore);
    if (StartMeetingWindowController* sheet = start())
        sheet->userClickedCancelButton();
    settle();
    return ok;
}

bool WindowScreenshots::saveSchedulingSheets(MainWindowController& main)
{
    if (!main.isActionAvailable(MainWindowController::Action::Schedule)) {
        std::fprintf(stderr, "kivo: the scheduling sheets are not registered; their pictures are left out\n");
        return true;
    }
    QMainWindow* window = main.window();
    bool ok = true;

    // The demo account has not enabled scheduling yet: the enable sheet comes first.
    main.showScheduleWindow();
    ok &= saveAttachedSheet(
        window, [&main] { return main.enableSchedulingSheet(); }, QStringLiteral("enable-scheduling"));
    // Presses the real button, so the service is asked to enable scheduling. The demo account has
    // it enabled from then on, and a second run on the same account would not start with this
    // sheet.
    if (auto* enable = qobject_cast<EnableMeetAtKivoWindowController*>(main.enableSchedulingSheet()))
        enable->enableMeetAtKivoButtonClicked();

    // Enabled by the service, the scheduling sheet opens on the Other page once its dial-ins came.
    const auto schedule = [&main] {
        return qobject_cast<ScheduleWithYourCalendarAppWindowController*>(main.scheduleSheet());
    };
    // Ready means that the dial-in numbers are there and no PIN is being loaded; before that the
    // page would show gaps.
    const auto ready = [&schedule]() -> QWidget* {
        ScheduleWithYourCalendarAppWindowController* sheet = schedule();
        return sheet && !sheet->dialInNumbers().isEmpty() && !sheet->isLoadingOneTimePIN() ? sheet : nullptr;
    };
    ok &= waitForPicture(window, QStringLiteral("schedule-other"),
                         [&ready] { return ready() ? QString() : QStringLiteral("the scheduling sheet is not ready"); })
        && saveAttachedSheet(window, ready, QStringLiteral("schedule-other"));

    if (ScheduleWithYourCalendarAppWindowController* sheet = schedule())
        sheet->showDialInNumberTableView();
    ok &= saveScreenArea(window, QStringLiteral("schedule-dial-ins"), [&schedule] {
        ScheduleWithYourCalendarAppWindowController* sheet = schedule();
        KivoPopover* popover = sheet ? sheet->dialInNumbersPopover() : nullptr;
        return popover && popover->isVisible() ? notOnScreen(popover, "the dial-in popover")
                                               : QStringLiteral("the dial-in popover is not shown");
    });
    if (ScheduleWithYourCalendarAppWindowController* sheet = schedule()) {
        if (KivoPopover* popover = sheet->dialInNumbersPopover())
            popover->close();
        // Entry 0 is the Google page, as the next wait confirms. Setting the index alone does not
        // count as a user's choice, so the page change is called for explicitly.
        sheet->popUpButton()->setCurrentIndex(0);
        sheet->selectContentViewTypeLayout();
    }
    settle();
    ok &= saveAttachedSheet(
        window,
        [&schedule]() -> QWidget* {
            ScheduleWithYourCalendarAppWindowController* sheet = schedule();
            // Compares the page that is really shown, so a picture of the Other page cannot be
            // stored under this name.
            return sheet && sheet->tabView()->currentWidget() == sheet->googleCalendarPage() ? sheet : nullptr;
        },
        QStringLiteral("schedule-google"));
    if (ScheduleWithYourCalendarAppWindowController* sheet = schedule())
        sheet->closeSheet();
    settle();
    return ok;
}

} // namespace kivo
