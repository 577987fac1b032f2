#pragma once

// Pictures of the windows built so far, for looking at the whole client without a desktop: any one
// window as it stands (the sign-in window before signing in, for example), and the signed-in main
// window on its home pane, with the first-run tour on each of its panels (when the tour shows),
// with its Room menu open on the user's rooms and with a sticky banner in the screen's corner over
// it (both read back from the screen, so these need a window server), with the network banner,
// with a record error that the alert queue shows as a sheet on it, with the add-contact sheet, the
// "Feature Disabled" alert, the profile item's link and presence menu and the link editor, with
// the meeting-ongoing pane, the sign-up's windows over a new account of the demo service (the
// create-account view, the single-sign-on prompt, the post-sign-up window's two steps with the
// "Email Not Verified" sheet and the "Invitations Sent" alert), with the room sheets (and the room
// roster and member editor),
// and with the quit confirmation as a sheet on it (read back from the screen too; then cancelled,
// so the program goes on). Each state is reached through the window's own operations and saved as
// a PNG file in the folder given; the paths are printed on standard output, one a line. The folder
// is made private (0700) when missing. Main thread only.
//
// Each picture waits for its own condition (the window on screen, the state shown, a sheet done
// sliding), at most kPictureWait, running the event loop meanwhile. A picture that does not come
// is not written; one line on standard error names it and says what it still waited for, and the
// walk goes on with the next one.

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>

class QMainWindow;
class QPixmap;
class QWidget;

namespace kivo {

class KivoAppDelegate;
class KivoDesktopHost;
class MainWindowController;
class MeetingWindowController;
class ShellServices;

class WindowScreenshots {
public:
    // How long one picture waits for its condition.
    static constexpr std::chrono::milliseconds kPictureWait{10000};

    explicit WindowScreenshots(QString folder) : m_folder(std::move(folder)) { }

    // Saves a picture of `window` as `name`.png once it is on screen.
    bool saveWindow(QWidget* window, const QString& name);
    // Walks the main window through its states and saves a picture of each. With `delegate`, the
    // walk ends with its quit confirmation (the delegate's quit action, as the menu's), which it
    // cancels. Answers whether every picture was written; the main window is left on its home pane.
    bool saveMainWindow(MainWindowController& main, KivoAppDelegate* delegate = nullptr);
    // The sign-up through `host`'s sign-in window, for a new address that the service wants
    // verified: the create-account view, the single-sign-on prompt (cancelled), the verify step and
    // its not-verified sheet after "Next", the invite step with two addresses and its "Invitations
    // Sent" sheet. It ends with "Previous": the saved credentials cleared and a new sign-in window.
    // Answers whether every picture was written.
    bool saveSignUpWindows(KivoDesktopHost& host);

    // The attachment windows over the demo account's files (agenda.pdf and whiteboard.png, which
    // the demo service serves): a finished download and an image preview.
    bool saveAttachmentWindows();
    // The chat view over the demo account: Ada's conversation, the Design room, the search for
    // "review" and a new conversation completing a third name.
    bool saveChatViews();
    // The choose-meeting-audio window over the demo meeting (its numbers and the user's PIN, as the
    // demo service serves them), on its computer-audio tab and on its dial-in tab.
    bool saveChooseAudioWindows();
    // The meeting window over the demo meeting (its call not joined) with its reconnecting alert,
    // then "Call Ended" on `main` after Ada ended the meeting and the window closed.
    bool saveMeetingWindows(MainWindowController& main);
    // The join panels over the main window: a meeting invitation ringing, its running-late menu
    // open, a one-to-one call ringing, and a call the user started that was not answered.
    bool saveJoinPanels();
    // The shared-screen viewer fed a drawn 1920 × 1080 test card as the screen client's frame
    // bytes: fitted, zoomed to 2×, paused, and with no connection to the screen-share server.
    bool saveScreenViewer();
    // The video panel fed drawn test cards through its own client reports: the own tile, one
    // person playing and one paused; one held back by a poor connection; the error view.
    bool saveVideoPanel();
    // The control bar and its end question, and the floating controls in their three dresses.
    bool saveMeetingControls(MeetingWindowController& window);
    // The meeting-ID menu above the control bar's button, the "Meeting Info" window (with every
    // number, and without the toll-free number) and the invite and add-presenters sheets.
    bool saveMeetingPopovers(MeetingWindowController& window);
    // The attendee pane with its groups (present, running late, invited), an attendee's hover
    // popover beside it and the host's mute menu above its mute button.
    bool saveMeetingRoster(MeetingWindowController& window);
    // The control bar's more menu as the host sees it, the event-mode question, the screen menu
    // while sharing and the settings menu with its audio list open.
    bool saveMeetingMenus(MeetingWindowController& window);
    // The meeting's chat pane in the right panel, "You were muted by Ada" as an alert of the active
    // window, and "Screen Share Available" when Bo's shared screen takes over from Ada's.
    bool saveMeetingPushes(MeetingWindowController& window);
    // A meeting window of its own: the share-screen menu at the pointer (two monitors), a request
    // for control of the user's desktop, "Request Denied" and the camera refused by the host.
    bool saveMeetingSharing();
    // The shell's windows: the feedback and customer-care windows (filled in), the about box and
    // its notices page, the update prompt counting down, the network diagnostics window after its
    // run against the demo's addresses (its audio WebSocket does not answer), and the "Unable to
    // Connect" sheet on `main` for that address.
    bool saveShellWindows(ShellServices& shell, MainWindowController& main);
    // The preferences window as the Kivo menu opens it over the demo account: each pane (its
    // addresses and dial-ins loaded; the microphone and speakers of the session's sound server
    // chosen), and the conference-room question as a sheet on the General pane (then cancelled).
    bool savePreferencesWindows(KivoDesktopHost& host);
    // The demo meeting joined from the join sheet with the computer's audio, the camera started,
    // once the demo's participant's video and presenter's shared screen show: the meeting window
    // with the video strip over the shared screen and the attendee and chat panel open
    // ("meeting-road"); the meeting is then left. Each step waits with a bound of its own.
    bool saveMeetingRoad(MainWindowController& main);
    const QStringList& savedPaths() const { return m_savedPaths; }

private:
    // What a picture still waits for, in a few words; empty once it can be taken.
    using Pending = std::function<QString()>;

    bool makeFolder() const;
    bool saveNewConversationView();
    // The failed-message queue's alert for a refused message, on its own.
    bool saveFailedMessageAlert();
    // Once `window` is on screen and nothing is `pending`, saves the window as it renders itself.
    bool save(QWidget* window, const QString& name, const Pending& pending = {});
    // The same, but what the screen shows where `window` is, other windows above it included.
    bool saveScreenArea(QWidget* window, const QString& name, const Pending& pending = {});
    // Waits as save() does; false, with a line naming the picture and what it waited for, when
    // the wait ran out.
    bool waitForPicture(QWidget* window, const QString& name, const Pending& pending);
    // Runs the event loop until nothing is `pending` or `bound` has passed; false, with a line naming
    // the picture and what it waited for, when the bound passed.
    bool waitForStep(const QString& name, const Pending& pending, std::chrono::milliseconds bound);
    bool saveMainWindowWithStickyBanner(QMainWindow* window);
    bool saveMainWindowWithQuitConfirmation(QMainWindow* window, KivoAppDelegate& delegate);
    bool saveMainWindowWithErrorAlert(QMainWindow* window);
    // The Room menu open with the rooms the service answers under its header.
    bool saveMainWindowWithRoomMenu(MainWindowController& main);
    // The search field's suggestions after "a" and its recent searches (only with a navigator:
    // the field is off without one), the onboarding banner of a forced check and the
    // people-you-may-know sheet on the demo account's suggestions.
    bool saveMainWindowSearch(MainWindowController& main);
    // The navigator with the demo's lists (every section, badges), then a row under the pointer
    // with its close button.
    bool saveMainWindowNavigator(MainWindowController& main);
    bool saveMainWindowWithOnboardingBanner(QMainWindow* window);
    bool saveMainWindowWithPeopleYouMayKnow(MainWindowController& main);
    // The add-contact sheet, the "Feature Disabled" alert, the profile item with the pointer over
    // the personal link, its presence menu open, and the link editor adding and editing a link.
    bool saveMainWindowActions(MainWindowController& main);
    // `sheet` attached to `window`, done sliding, read back from the screen.
    bool saveAttachedSheet(QWidget* window, const std::function<QWidget*()>& sheet, const QString& name);
    // The demo's "Design" room: its roster in a window of its own, its member editor and its
    // settings sheet; with a navigator, the room list and create-room sheets on the main window.
    bool saveRoomWindows(MainWindowController& main);
    bool saveRoomListAndCreateSheets(MainWindowController& main);
    // The join-meeting sheet listing the demo meeting, then on its meeting-ID view with a grouped
    // ID typed; the start-meeting sheet offering the demo meeting, on its start view, and with the
    // help tooltip of its meeting-ID choice open at the pointer.
    bool saveMeetingSheets(MainWindowController& main);
    // The enable-scheduling sheet; after its Schedule, the scheduling sheet on its Other page, with
    // its dial-in popover open, and on its Google Calendar page.
    bool saveSchedulingSheets(MainWindowController& main);
    // Writes `picture` as `name`.png and prints its path; false, with a line, when it cannot.
    bool store(const QPixmap& picture, const QString& name);

    QString m_folder;
    QStringList m_savedPaths;
};

} // namespace kivo
