/*
 * Turns launch, URL, menu and quit events into calls on m_host, which does the work on the
 * session, the windows and the services. Work that ends later, such as sign-in, joins, sheets and
 * password checks, answers through callbacks that hold a QPointer to the delegate and test it
 * before use, because the answer can come after the delegate is gone. A meeting URL passes through
 * handleURL, joinMeeting and joinStep, and a failed join ends in showJoinError. A menu item passes
 * through performMenuAction and validateMenuItem to its handler in m_menuHandlers.
 */
#include "app/Shell/KivoAppDelegate.h"

#include "app/Chat/ChatTableViewController.h"
#include "app/MainWindow/LearnMoreLinkView.h"
#include "app/MainWindow/MainWindowController.h"
#include "app/Shell/KivoAccessoryViewRequiredPassword.h"
#include "app/Shell/KivoAppHost.h"
#include "app/Shell/MenuValidation.h"
#include "app/SignIn/SignInOrUpWindowController.h"
#include "app/UIKit/AutomationIdentifier.h"
#include "app/UIKit/KivoAlert.h"
#include "app/UIKit/Localization.h"
#include "app/UIKit/WindowSheets.h"
#include "common/Models/Base/DravoModelError.h"
#include "common/Models/Meetings/Meeting.h"
#include "common/Utilities/Alert.h"
#include "common/Utilities/ErrorMessageCoodinator.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMap>
#include <QPushButton>
#include <QWidget>

#include <algorithm>

namespace kivo {

namespace {

// The confirmation before signing out or quitting: critical, the shared informative text, the
// confirming button first without a key and Cancel bound to Return.
KivoAlert* makeConfirmation(const char* identifier, const char* message, const char* confirmTitle)
{
    // The alert has no parent, so the caller must dispose of it; both callers do so with
    // deleteLater when the sheet ends.
    auto* alert = new KivoAlert;
    setAutomationIdentifier(alert, QString::fromLatin1(identifier));
    alert->setAlertStyle(KivoAlert::Style::Critical);
    alert->setMessageText(applicationString(message));
    alert->setInformativeText(applicationString("You won’t be able to participate in meetings, or send and receive "
                                                "calls and messages if you do."));
    // The order of the two buttons matters: the callers take AlertFirstButtonReturn as the user's
    // consent, so the confirming button must be added first.
    KivoAlert::setKeyEquivalent(alert->addButtonWithTitle(applicationString(confirmTitle)), QString());
    KivoAlert::setKeyEquivalent(alert->addButtonWithTitle(applicationString("Cancel")), "\r");
    return alert;
}

// The menu items that run an action of the main window.
const QMap<QString, MainWindowController::Action>& mainWindowMenuActions()
{
    using Action = MainWindowController::Action;
    // Built once, on the first call. The constructor registers a handler for each key, and
    // validateMenuItem looks names up here to ask whether the main window can run the action, so a
    // new entry also needs a case in the constructor's switch.
    static const QMap<QString, Action> actions = {
        {QStringLiteral("showMessageWindowMenuItemTouched"), Action::Message},
        {QStringLiteral("showCallWindowMenuItemTouched"), Action::Call},
        {QStringLiteral("newContactMenuItemTouched"), Action::Invite},
        {QStringLiteral("newGroupMessageMenuItemTouched"), Action::NewMessage},
        {QStringLiteral("showJoinMeetingWindowMenuItemTouched"), Action::JoinMeeting},
        {QStringLiteral("showMeetingWindowMenuItemTouched"), Action::StartMeeting},
        {QStringLiteral("showScheduleWindowMenuItemTouched"), Action::Schedule},
        {QStringLiteral("createChatRoom"), Action::NewRoom},
        {QStringLiteral("openChatRoom"), Action::Rooms},
    };
    return actions;
}

} // namespace

KivoAppDelegate::KivoAppDelegate(KivoAppHost& host, QObject* parent) : QObject(parent), m_host(host)
{
    // What the program has so far; every other item stays disabled until its window registers.
    registerMenuHandler(QStringLiteral("userSelectedSignOut"), [this](QAction*) { userSelectedSignOut(); });
    registerMenuHandler(QStringLiteral("userSelectedQuit"), [this](QAction*) { userSelectedQuit(); });
    registerMenuHandler(QStringLiteral("userSelectedPreferences"), [this](QAction*) { userSelectedPreferences(); });
    registerMenuHandler(QStringLiteral("userCloseActiveConversationOrWindow"),
                        [this](QAction*) { userCloseActiveConversationOrWindow(); });
    registerMenuHandler(QStringLiteral("showHelp"), [this](QAction*) { showHelp(); });
    registerMenuHandler(QStringLiteral("openRecentRoom"), [this](QAction* sender) { openRecentRoom(sender); });
    // The chat's text size: the chat pane of the active window zooms.
    for (const QString& zoom : ChatTableViewController::zoomActionNames()) {
        // The pane is looked up when the item runs, not when it is registered, so the zoom follows
        // whichever window is active then. With no pane the handler does nothing.
        registerMenuHandler(zoom, [zoom](QAction*) {
            if (ChatTableViewController* pane = ChatTableViewController::zoomTarget(QApplication::activeWindow()))
                pane->performZoomAction(zoom);
        });
    }
    // The main window's actions: each ensures the main window first; an item whose action the
    // main window cannot run (its sheet or hand-over missing) stays disabled.
    const QMap<QString, MainWindowController::Action>& actions = mainWindowMenuActions();
    for (auto entry = actions.cbegin(); entry != actions.cend(); ++entry) {
        // The action is captured by value because the iterator moves on while the handler stays in
        // the table.
        registerMenuHandler(entry.key(), [this, action = entry.value()](QAction*) {
            makeCertainMainWindowIsVisible();
            // Fetched after the call above, which may just have made the window. It can still be
            // null, and then the item does nothing.
            MainWindowController* main = m_host.mainWindowController();
            if (!main)
                return;
            using Action = MainWindowController::Action;
            switch (action) {
            case Action::Message: main->showMessageWindow(); break;
            case Action::Call: main->showCallWindow(); break;
            case Action::Invite: main->showInviteWindow(); break;
            // This case brings the window forward itself before the conversation is created.
            case Action::NewMessage:
                main->window()->raise();
                main->window()->activateWindow();
                main->createNewConversation();
                break;
            case Action::JoinMeeting: main->showJoinMeetingWindow(); break;
            case Action::StartMeeting: main->showMeetingWindow(); break;
            case Action::Schedule: main->showScheduleWindow(); break;
            case Action::NewRoom: main->createChatRoom(); break;
            case Action::Rooms: main->openChatRoom(); break;
            default: break;
            }
        });
    }
}

KivoAppDelegate::~KivoAppDelegate()
{
    // Both alerts are made without a parent. The QPointers turn null when an alert is destroyed
    // elsewhere, and deleting null does nothing, so an alert that has already gone is not deleted
    // twice.
    delete m_shouldTerminateAlert.data();
    delete m_alertRequiredPassword.data();
}

bool KivoAppDelegate::isConferenceRoomMode()
{
    // The key goes through localizedUserDefaultsKey, unlike the plain key in appUpdatesDisabled;
    // other code that reads or writes this flag must form the key in the same way.
    return UserDefaults::standardUserDefaults().boolForKey(localizedUserDefaultsKey(kBeingConferenceRoomModeKey));
}

bool KivoAppDelegate::appUpdatesDisabled()
{
    return UserDefaults::standardUserDefaults().boolForKey(QString::fromLatin1(kDisableAppUpdatesKey));
}

void KivoAppDelegate::applicationWillFinishLaunching()
{
    // Must run before the first URL is handled: handleURL and joinMeeting derive
    // m_appWasLaunchedByURL from this flag, and a later reset would lose what they recorded.
    m_appDidFinishLaunching = false;
    m_appWasLaunchedByURL = false;
}

void KivoAppDelegate::applicationDidFinishLaunching()
{
    m_host.startLogging();
    // The adapters come first: the call record's global set-up reaches the libraries through them.
    m_host.installMediaAdapters();
    m_host.initializeMediaLibraries();
    // A failure here is only logged, and launch goes on.
    if (m_host.initializeTLS() != 0)
        KLOG_ERROR("ssl_initialize failed");
    m_host.clearURLCache();
    m_host.initializeVideo();
    m_host.startConnectivityManager();
    // When a sign-on or meeting URL came first, its own flow chooses the window, so neither the
    // sign-in window nor the automatic sign-in starts here. A meeting URL turned away because
    // joining is unavailable does not set the flag, so launch then proceeds as usual.
    if (!m_appWasLaunchedByURL) {
        m_host.showSignInWindow();
        if (m_host.hasLoginCredentials())
            m_host.signInAutomatically({});
    }
    m_host.activateApplication();
    // From here on both URL paths compute the flag as false, so it is true only between an early
    // URL and the end of launch.
    m_appWasLaunchedByURL = false;
    m_appDidFinishLaunching = true;
}

// Reopen

bool KivoAppDelegate::shouldBringMainWindowToFront() const
{
    // A guest session is no sign-in: it never has a main window.
    if (!m_host.hasCurrentSession() || m_host.isGuestSession() || m_host.signInWindowExists())
        return false;
    // Null while there is no main window, in which case there is nothing to bring forward. A
    // minimised window is left as it is.
    const QWidget* window = m_host.mainWindow();
    return window && !window->isVisible() && !window->isMinimized();
}

bool KivoAppDelegate::applicationShouldHandleReopen()
{
    // The sign-in window comes first even when a session exists, as long as that window is up. A
    // guest whose sign-in window has closed passes this test but fails
    // shouldBringMainWindowToFront, so nothing is shown for him.
    if (!m_host.hasCurrentSession() || m_host.signInWindowExists()) {
        m_host.showSignInWindow();
        return true;
    }
    if (shouldBringMainWindowToFront()) {
        QWidget* window = m_host.mainWindow();
        window->show();
        window->raise();
        window->activateWindow();
    }
    return true;
}

// URLs

void KivoAppDelegate::handleURL(const QString& text)
{
    const KivoURLRequest request = parseKivoURL(text);
    if (request.kind == KivoURLRequest::Kind::SingleSignOn) {
        // True only for a URL that comes before launch has finished; applicationDidFinishLaunching
        // then leaves the choice of window to the callbacks below.
        m_appWasLaunchedByURL = !m_appDidFinishLaunching;
        QPointer<KivoAppDelegate> self(this);
        // Success opens the main window. Failure shows the sign-in window before the error, since
        // at launch no other window may have been opened yet.
        m_host.loginWithSSOURL(
            request.url.toString(QUrl::FullyEncoded),
            [self] {
                if (self)
                    self->m_host.showMainWindow();
            },
            [self](const DravoModelError& error) {
                if (!self)
                    return;
                self->m_host.showSignInWindow();
                self->m_host.showErrorAlert(error);
            });
        return;
    }
    // Whatever parseKivoURL did not recognise as a sign-on or a meeting is dropped without a
    // message.
    if (request.kind != KivoURLRequest::Kind::JoinMeeting)
        return;
    // Asked before the call check, so the user is not asked to leave a call for a meeting that
    // could not be joined anyway.
    if (!m_host.canJoinMeetings()) {
        showJoiningUnavailableAlert();
        return;
    }
    if (m_host.isCallInProgress()) {
        QPointer<KivoAppDelegate> self(this);
        // Copied out of the request, which is a local and is gone by the time the user answers.
        const QString meetingId = request.meetingId;
        m_host.confirmLeavingCall([self, meetingId] {
            if (self)
                self->joinMeeting(meetingId);
        });
        return;
    }
    joinMeeting(request.meetingId);
}

void KivoAppDelegate::showJoiningUnavailableAlert()
{
    // The member is a weak pointer, so the delegate does not keep a finished notice alive. A
    // notice counts as still up only if it exists and is also in the coordinator's queue; one that
    // is merely held by someone else does not block a new one.
    const std::shared_ptr<Alert> shown = m_joiningUnavailableAlert.lock();
    const QList<ErrorMessageCoodinator::AlertViewItem> queued = ErrorMessageCoodinator::sharedInstance().alertViews();
    if (shown && std::any_of(queued.begin(), queued.end(), [&](const auto& item) { return item.alertView == shown; }))
        return;
    auto alert = std::make_shared<Alert>(applicationString(kJoiningMeetingsUnavailableText), QString(),
                                         QStringList{applicationString("OK")});
    m_joiningUnavailableAlert = alert;
    ErrorMessageCoodinator::pushAlertView(alert, kErrorMessageTypeDefault);
}

void KivoAppDelegate::joinMeeting(const QString& meetingId)
{
    // Set before sign-in or the join starts: false to true for a URL during launch, and false for
    // one afterwards. This also holds when the user had to confirm leaving a call first.
    m_appWasLaunchedByURL = !m_appDidFinishLaunching;
    // With stored credentials the meeting is joined as the signed-in user, so joinStep waits for
    // the sign-in to succeed. With neither a session nor credentials, joinStep takes the guest
    // path at once.
    if (!m_host.hasCurrentSession() && m_host.hasLoginCredentials()) {
        QPointer<KivoAppDelegate> self(this);
        m_host.showSignInWindow();
        m_host.signInAutomatically([self, meetingId] {
            if (self)
                self->joinStep(meetingId);
        });
        return;
    }
    joinStep(meetingId);
}

void KivoAppDelegate::joinStep(const QString& meetingId)
{
    QPointer<KivoAppDelegate> self(this);
    // Checked here rather than passed in, because joinMeeting reaches this step both directly and
    // after an automatic sign-in that has just made the session.
    if (m_host.hasCurrentSession()) {
        m_host.joinWithPIN(
            meetingId,
            [self](const std::shared_ptr<Meeting>& meeting) {
                if (!self)
                    return;
                // A null meeting is treated like one that has ended, so the join panel is opened
                // only with a meeting that can be joined.
                if (meeting && meeting->isJoinable())
                    self->m_host.presentJoinPanel(meeting);
                else
                    self->m_host.showModalAlert(applicationString("Meeting Ended"),
                                                applicationString("This meeting has already been ended."));
            },
            [self](const DravoModelError& error) {
                if (self)
                    self->showJoinError(error);
            });
        return;
    }
    // After launch the name comes from the sign-in window, trimmed, so a name of spaces counts as
    // empty. During launch that window has not been opened by the normal path, so the name stored
    // in the user defaults is used.
    const QString name = m_appDidFinishLaunching
        ? m_host.signInWindowMeetingName().trimmed()
        : UserDefaults::standardUserDefaults().stringForKey(kJoinMeetingNameValueKey);
    // A guest session needs a name. Without one the sign-in window's join view opens with the
    // meeting ID, and no session is created yet.
    if (name.isEmpty()) {
        m_host.showSignInJoinView(meetingId);
        return;
    }
    m_host.createAnonymousSession(
        meetingId, name,
        [self](const std::shared_ptr<Meeting>& meeting) {
            if (!self)
                return;
            // The sign-in window gives way only to a window that shows the meeting.
            if (self->m_host.presentJoinPanel(meeting))
                self->m_host.closeSignInWindows();
            else
                self->m_host.showSignInWindow();
        },
        [self](const DravoModelError& error, const QString& title, const QString& message) {
            if (!self)
                return;
            // Shown before the error so that a guest whose join failed has a window to try again
            // from.
            self->m_host.showSignInWindow();
            self->showJoinError(error, title, message);
        });
}

void KivoAppDelegate::showJoinError(const DravoModelError& error, const QString& title, const QString& message)
{
    // The known causes are tested first and win over the texts passed in. The caller's title and
    // message are used only when both are non-null; the default arguments are null strings, so a
    // failed PIN join with an unknown cause falls through to showErrorAlert.
    if (error.isHTTPNotFound())
        m_host.showModalAlert(applicationString("Invalid Meeting ID"),
                              applicationString("Check the Meeting ID and try again."));
    else if (error.isMeetingNotStartedError())
        m_host.showModalAlert(
            applicationString("Meeting Has Not Started"),
            applicationString("Your meeting will begin soon. Please try to join again in a few minutes."));
    else if (error.isMeetingLockedByOrganizerError())
        m_host.showModalAlert(
            applicationString("Meeting Locked"),
            applicationString("The host has locked this meeting. Try again after it has been unlocked."));
    else if (error.isPinBelongsToAnotherAttendeeError())
        m_host.showModalAlert(applicationString("Unable to Join Meeting"),
                              applicationString("The meeting could not be joined using the ID specified, since the "
                                                "ID belongs to another attendee."));
    else if (!title.isNull() && !message.isNull())
        m_host.showModalAlert(title, message);
    else
        m_host.showErrorAlert(error);
}

// Menus

void KivoAppDelegate::registerMenuHandler(const QString& action, MenuHandler handler)
{
    // An empty handler removes the entry instead of being stored, so hasMenuHandler can take the
    // presence of a key to mean that there is something to call.
    if (handler)
        m_menuHandlers.insert(action, std::move(handler));
    else
        m_menuHandlers.remove(action);
}

void KivoAppDelegate::unregisterMenuHandler(const QString& action)
{
    m_menuHandlers.remove(action);
}

bool KivoAppDelegate::hasMenuHandler(const QString& action) const
{
    return m_menuHandlers.contains(action);
}

bool KivoAppDelegate::validateMenuItem(const QString& action, int tag)
{
    // The zoom items follow the active window's chat pane (none: disabled).
    if (ChatTableViewController::zoomActionNames().contains(action)) {
        const ChatTableViewController* pane = ChatTableViewController::zoomTarget(QApplication::activeWindow());
        // Zoom items are decided here in full and never reach the main window's rules or
        // MenuValidation. All four conditions must hold; the pane is tested before it is used.
        return !m_host.coachMarksVisible() && hasMenuHandler(action) && pane && pane->validateMenuItem(action);
    }
    // The active main window answers for its own items.
    MainWindowController* main = m_host.mainWindowController();
    // Applies only while the main window is the active one and claims the action. Otherwise the
    // item falls through to the general rules below, for example when another window is in front.
    if (main && main->window() && QApplication::activeWindow() == main->window() && main->respondsToMenuAction(action))
        return main->validateMenuItem(action, tag) && hasMenuHandler(action);

    MenuState state;
    state.coachMarksVisible = m_host.coachMarksVisible();
    state.signInWindowExists = m_host.signInWindowExists();
    state.guestSession = m_host.isGuestSession();
    state.hasCurrentProfile = m_host.hasCurrentSession();
    state.canLogout = m_host.canLogout();
    // Handed to the general rules as their test for a handler. It adds a second condition for
    // items that run a main window action, so that such an item is not offered when the window
    // could not carry it out.
    state.hasHandler = [this, main](const QString& name) {
        if (!hasMenuHandler(name))
            return false;
        const auto action = mainWindowMenuActions().constFind(name);
        // The end test comes first because the end iterator must not be dereferenced. For example,
        // "showHelp" is not in the map, so its handler is enough, while "createChatRoom" maps to
        // NewRoom and also needs isActionAvailable. With no main window yet the answer is true,
        // since the handler tries to make one.
        return action == mainWindowMenuActions().cend() || !main || main->isActionAvailable(*action);
    };
    state.loadRecentRooms = [main] {
        if (main)
            main->loadRecentRooms();
    };
    // The qualifier is needed: inside the class the plain name finds the member function, which
    // takes no state.
    return kivo::validateMenuItem(action, tag, state);
}

bool KivoAppDelegate::performMenuAction(const QString& action, QAction* sender)
{
    // Asked again: a key shortcut may come while the item shows an older state.
    const int tag = sender ? sender->property("tag").toInt() : 0;
    // The tag matters because the same action name can be judged differently per tag; without a
    // sender it is 0.
    if (!validateMenuItem(action, tag))
        return false;
    // A copy: the handler may register or unregister handlers.
    const MenuHandler handler = m_menuHandlers.value(action);
    if (!handler)
        return false;
    handler(sender);
    return true;
}

void KivoAppDelegate::makeCertainMainWindowIsVisible()
{
    // The test is for existence, not visibility: a main window that exists but is hidden is left
    // to the action that follows.
    if (!m_host.mainWindowController())
        m_host.showMainWindow();
}

void KivoAppDelegate::userCloseActiveConversationOrWindow()
{
    if (MainWindowController* main = m_host.mainWindowController())
        main->closeActiveConversationOrWindow();
}

void KivoAppDelegate::showHelp()
{
    const QUrl url = LearnMoreLinkView::helpSiteURL();
    // Nothing is opened for an empty address; the log is the only trace.
    if (url.isEmpty()) {
        KLOG_WARNING("the help site's address is not a web address; nothing opened");
        return;
    }
    m_host.openURL(url.toString(QUrl::FullyEncoded));
}

void KivoAppDelegate::openRecentRoom(QAction* sender)
{
    makeCertainMainWindowIsVisible();
    if (MainWindowController* main = m_host.mainWindowController())
        main->openRecentRoom(sender);
}

// Sign-out, quit, preferences

bool KivoAppDelegate::mainWindowHasSheet() const
{
    // Without a main window the answer is false, so the callers go on to their prompts.
    QWidget* window = m_host.mainWindow();
    return window && WindowSheets::attachedSheet(window);
}

void KivoAppDelegate::userSelectedSignOut()
{
    // The confirmation is itself a sheet on the main window, so a request made while another sheet
    // is attached gets a beep and is dropped.
    if (mainWindowHasSheet()) {
        m_host.beep();
        return;
    }
    if (MainWindowController* main = m_host.mainWindowController(); main && main->chatView())
        main->chatView()->removeContactsController();
    QPointer<KivoAppDelegate> self(this);
    // In conference-room mode the password prompt takes the place of the confirmation; the user is
    // not asked twice.
    if (isConferenceRoomMode()) {
        showAlertRequirePassword(applicationString("Enter your password to sign out of Kivo."),
                                 applicationString("Sign Out"), [self] {
                                     if (self)
                                         self->m_host.signOut();
                                 });
        return;
    }
    KivoAlert* alert =
        makeConfirmation("sheet_signOut_mainWindow", "Are you sure you want to sign out of Kivo?", "Sign Out");
    alert->beginSheetModalForWindow(m_host.mainWindow(), [self, alert](int returnCode) {
        // Runs before the test of self, so the alert is freed even if the delegate is gone.
        // Deletion waits for the event loop, which lets the code that called this lambda finish
        // with the alert.
        alert->deleteLater();
        if (self && returnCode == AlertFirstButtonReturn)
            self->m_host.signOut();
    });
}

void KivoAppDelegate::terminateNow()
{
    m_host.stopConnectivityManager();
    m_host.terminate();
}

void KivoAppDelegate::userSelectedQuit()
{
    // With nobody signed in there are no calls or messages to lose, so the program ends without
    // asking. The closed sign-in window relies on this, as it leaves no window to put a sheet on.
    if (!m_host.hasCurrentSession()) {
        terminateNow();
        return;
    }
    if (mainWindowHasSheet()) {
        m_host.beep();
        return;
    }
    QPointer<KivoAppDelegate> self(this);
    if (isConferenceRoomMode()) {
        showAlertRequirePassword(applicationString("Enter your password to quit Kivo."), applicationString("Quit Kivo"),
                                 [self] {
                                     if (self)
                                         self->terminateNow();
                                 });
        return;
    }
    if (m_shouldTerminateAlert)
        return;
    KivoAlert* alert = makeConfirmation("sheet_quit_mainWindow", "Are you sure you want to quit Kivo?", "Quit Kivo");
    m_shouldTerminateAlert = alert;
    alert->beginSheetModalForWindow(m_host.mainWindow(), [self, alert](int returnCode) {
        alert->deleteLater();
        if (!self)
            return;
        // Cleared by hand because deleteLater keeps the object alive for a while; until then the
        // QPointer would still be set, and the test above would drop a new request to quit.
        self->m_shouldTerminateAlert = nullptr;
        if (returnCode == AlertFirstButtonReturn)
            self->terminateNow();
    });
}

void KivoAppDelegate::signInWindowClosed()
{
    // With no session, userSelectedQuit ends the program without a prompt. For a guest it would
    // ask, so terminateNow is called directly. For a signed-in user the closing means nothing
    // further.
    if (!m_host.hasCurrentSession())
        userSelectedQuit();
    else if (m_host.isGuestSession())
        terminateNow();
}

void KivoAppDelegate::applicationWillTerminate()
{
    if (m_willTerminateRan)
        return;
    // Set before the steps rather than after them, so a second call that arrives while they are
    // still running also returns at once.
    m_willTerminateRan = true;
    // The draft is saved while the windows and the session's services are still up; the media
    // libraries are ended only after closeEverything, and the TLS layer last.
    m_host.saveDraft();
    m_host.closeEverything();
    m_host.disconnectPushClient();
    m_host.terminateMediaLibraries();
    m_host.terminateTLS();
}

void KivoAppDelegate::userSelectedPreferences()
{
    // Outside conference-room mode no sheet is needed, so a sheet already on the main window does
    // not stop the preferences from opening.
    if (!isConferenceRoomMode()) {
        m_host.showPreferencesWindow();
        return;
    }
    if (mainWindowHasSheet()) {
        m_host.beep();
        return;
    }
    QPointer<KivoAppDelegate> self(this);
    showAlertRequirePassword(applicationString("Enter your password to view or edit preferences."),
                             applicationString("View Preferences"), [self] {
                                 if (self)
                                     self->m_host.showPreferencesWindow();
                             });
}

// The conference-room prompt

void KivoAppDelegate::showAlertRequirePassword(const QString& informativeText, const QString& defaultButtonTitle,
                                               std::function<void()> handler)
{
    // The pointer stays set from here until passwordPromptEnded clears it, which is what limits
    // the prompt to one at a time.
    if (m_alertRequiredPassword)
        return;
    auto* alert = new KivoAlert;
    m_alertRequiredPassword = alert;
    alert->setAlertStyle(KivoAlert::Style::Critical);
    alert->setMessageText(applicationString("Password Required"));
    alert->setInformativeText(informativeText);
    // Return is bound to the confirming button here, the reverse of makeConfirmation; the button
    // stays disabled while the password field is empty.
    KivoAlert::setKeyEquivalent(alert->addButtonWithTitle(defaultButtonTitle), "\r");
    KivoAlert::setKeyEquivalent(alert->addButtonWithTitle(applicationString("Cancel")), QString());
    alert->buttons().first()->setEnabled(false);
    auto* accessory = new KivoAccessoryViewRequiredPassword;
    m_accessoryViewRequiredPassword = accessory;
    alert->setAccessoryView(accessory);
    // Must follow the adding of the buttons, because setAlert at once sets the first button's
    // state from the still empty field.
    accessory->setAlert(alert);
    QPointer<KivoAppDelegate> self(this);
    alert->beginSheetModalForWindow(m_host.mainWindow(), [self, alert, handler](int returnCode) {
        alert->deleteLater();
        if (self)
            self->passwordPromptEnded(returnCode, handler);
    });
}

void KivoAppDelegate::passwordPromptEnded(int returnCode, std::function<void()> handler)
{
    // Read first, while the accessory still exists: the alert's deletion was only scheduled. If
    // the accessory has gone, the password is a null string.
    const QString password =
        m_accessoryViewRequiredPassword ? m_accessoryViewRequiredPassword->passwordTextField()->text() : QString();
    // Cleared before the cancel test, so that after either answer a later request can show a new
    // prompt, even though the old alert object may not have been deleted yet.
    m_alertRequiredPassword = nullptr;
    if (returnCode != AlertFirstButtonReturn)
        return;
    QPointer<KivoAppDelegate> self(this);
    // The handler is copied into the callback because the service may answer after this method has
    // returned. A refused password shows the failure alert and drops the guarded action; the user
    // has to choose it again.
    m_host.verifyPassword(password, [self, handler](bool verified) {
        if (!self)
            return;
        if (!verified) {
            self->showSignInFailedAlert();
            return;
        }
        if (handler)
            handler();
    });
}

void KivoAppDelegate::showSignInFailedAlert()
{
    auto* alert = new KivoAlert;
    alert->setMessageText(applicationString("Sign-in Failed"));
    alert->setInformativeText(applicationString("Check the email address and password combination and try again."));
    alert->addButtonWithTitle(applicationString("OK"));
    // The answer carries no choice, so the callback only disposes of the alert and needs no
    // pointer to the delegate.
    alert->beginSheetModalForWindow(m_host.mainWindow(), [alert](int) { alert->deleteLater(); });
}

} // namespace kivo
