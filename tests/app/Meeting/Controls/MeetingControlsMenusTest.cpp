// The control bar's three menus, offscreen on the meeting window with the call's media doubles
// against the fake REST service: what the more menu shows and validates, its flows and the bodies
// they send, the screen menu's items and the sharing they ask of the window, the settings menu's
// device lists over an audio client on the scripted sound server and the cameras of the
// recording video client.

// The scripted sound server's header has a member named like a Qt keyword: the macro is put aside.
#pragma push_macro("emit")
#undef emit
#include "media/audio_client/device/snd_fake_backend.h"
#pragma pop_macro("emit")

#include "app/Calls/ChooseMeetingAudioWindowController.h"
#include "app/Meeting/Controls/MeetingControlsViewController.h"
#include "app/Meeting/Controls/MeetingControlsWindowController.h"
#include "app/UIKit/HoverButton.h"
#include "common/Models/Meetings/AdHocMeeting.h"
#include "common/Models/Meetings/Webinar.h"
#include "common/Models/People/Profile.h"
#include "media/audio_client/client/AudioClient.h"
#include "tests/app/Meeting/Window/MeetingWindowTestSupport.h"
#include "tests/fakes/audio_server/FakeAudioServer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RecordingVideoClient.h"

#include <QAction>
#include <QGuiApplication>
#include <QJsonArray>
#include <QMenu>
#include <QPushButton>

namespace kivo::test::meeting_controls_menus_test {

using namespace meeting_window_test_support;
using Response = FakeRestService::Response;

// A meeting window that writes down the sharing the bar asks of it.
class SharingRecordingWindow : public MeetingWindowController {
public:
    using MeetingWindowController::MeetingWindowController;
    // Not owned: it points at the fixture's `sharing` list. The overrides below dereference it
    // unchecked, so it has to be set before the window can be asked to share anything; open() does
    // that straight after making the window.
    QStringList* calls = nullptr;
    // The overrides write a line and don't call the base, so asking for a share doesn't start one.
    // Tests that need a running share set it themselves with setIsSharing().
    void startSharingScreen(QObject*) override { *calls << QStringLiteral("share screen"); }
    void startSharingWindow(QObject*) override { *calls << QStringLiteral("share window"); }
    void userTouchedSelectScreenMenuItem(QObject*) override { *calls << QStringLiteral("select screen"); }
    void startSharingAllScreens(QObject*) override { *calls << QStringLiteral("all screens"); }
    // The flag is formatted as a number, so a plain stop reads "stop 0" and a stop of remote
    // control "stop 1".
    void stopSharingScreenOrRemoteControl(bool controlled) override
    {
        *calls << QStringLiteral("stop %1").arg(controlled);
    }
    void sharedControlMenuItemAction(QObject*) override { *calls << QStringLiteral("shared control"); }
};

// A shared-screen viewer that reports the remote-control status it is given.
class StatusScreenPane : public MeetingScreenPane {
public:
    using MeetingScreenPane::MeetingScreenPane;
    // Set by the test through the fixture's `viewer`. At 2 the bar offers to stop shared control;
    // the menu reads it again when updateRemoteControlMenuItem() is called, not when the field
    // changes.
    int status = 0;
    int remoteControlStatus() const override { return status; }
};

// A video pane that writes down the cameras it is told about.
class CameraVideoPane : public MeetingVideoPane {
public:
    using MeetingVideoPane::MeetingVideoPane;
    // Points at the fixture's `cameras`, set by the pane maker in open() before the window gets
    // the pane.
    QStringList* calls = nullptr;
    // Writes the identifier with a "pane " prefix, so choosing cam-2 leaves "pane cam-2".
    void setVideoDevice(const VideoDevice& device) override { *calls << "pane " + device.identifier; }
};

// The first value under `key` at any depth of `value`.
QJsonValue fieldOf(const QJsonValue& value, const QString& key)
{
    // Objects are searched depth first and arrays are not entered, so a key inside a list of
    // objects is not found here.
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        // An object's own key wins over the same key further down: {"a": {"k": 1}, "k": 2} gives 2
        // for "k".
        if (object.contains(key))
            return object.value(key);
        for (const QJsonValue& inner : object)
            if (const QJsonValue found = fieldOf(inner, key); !found.isUndefined())
                return found;
    }
    // Undefined is not the same as null or false. A flag missing from a request body therefore
    // fails a comparison with QJsonValue(false) instead of passing as "off".
    return QJsonValue::Undefined;
}

// The common ground of the menu tests: open() puts a recording window in the manager, bar() makes
// a control bar over that manager, and the lists below collect what window and pane were asked to
// do. Requests are read back from the fake service, questions and refusals from the alert
// coordinator.
class MeetingMenusTest : public MeetingWindowTest {
protected:
    void SetUp() override
    {
        MeetingWindowTest::SetUp();
        // A fatal failure in the base SetUp() returns from that function alone, so it has to be
        // asked for here; the next line already needs a signed-in profile.
        if (HasFatalFailure())
            return;
        // A host sees the lock item only with a passcode, so there is one by default. The
        // visibility test replaces it row by row.
        Session::currentProfile()->setBridgePasscode(QStringLiteral("4455667"));
        // With the key gone notifications count as on, which the toggle tests take as their
        // starting point. It is removed again in TearDown() because the defaults are shared by the
        // whole process.
        UserDefaults::standardUserDefaults().removeObjectForKey(QLatin1String(kDoNotNotifyForAllCallEvents));
    }
    void TearDown() override
    {
        UserDefaults::standardUserDefaults().removeObjectForKey(QLatin1String(kDoNotNotifyForAllCallEvents));
        // The alert coordinator is shared too: an alert left open here would be counted by
        // applicationAlerts() in the next test.
        ErrorMessageCoodinator::clearAttachedAlertViewsForWindow(nullptr);
        for (const auto& item : ErrorMessageCoodinator::sharedInstance().alertViews())
            ErrorMessageCoodinator::closeAlert(item.alertView);
        MeetingWindowTest::TearDown();
    }

    // Makes the manager's window for `json` (a recording one), the active call its call.
    SharingRecordingWindow* open(const QJsonObject& json)
    {
        // The cast is unchecked, so `json` has to describe a Meeting. Tests that need an
        // AdHocMeeting or a Webinar build the model themselves and use the other overload.
        return open(std::static_pointer_cast<Meeting>(Meeting::modelWithDictionary(json)));
    }
    // Makes the window with the test's own panes, hands it to the manager, waits until its audio
    // has started and then makes its call the active one. Opening a second meeting replaces the
    // manager's window, while the earlier call stays joined.
    SharingRecordingWindow* open(const std::shared_ptr<Meeting>& meeting)
    {
        // Earlier meetings of the same test have left their starts in this list, so the wait below
        // looks for growth and not for a first entry.
        const qsizetype before = media.audio->starts.size();
        // A copy of the base fixture's environment; the two makers replaced below affect this
        // window alone.
        MeetingWindowController::Environment panes = environment();
        // The viewer and the video pane are the test's own.
        panes.panes.makeScreenPane = [this](const std::shared_ptr<Call>&) {
            // Kept for the test as well, which changes its status later. It stays null until the
            // window asks for a viewer.
            viewer = new StatusScreenPane();
            return viewer.data();
        };
        panes.panes.makeVideoPane = [this](const std::shared_ptr<Call>&, bool) {
            auto* pane = new CameraVideoPane();
            pane->calls = &cameras;
            return pane;
        };
        const auto made =
            std::make_shared<SharingRecordingWindow>(*manager, meeting, true, MeetingWindow::Callbacks{}, panes);
        // Set before the manager gets the window, so that no share request can meet a null list.
        made->calls = &sharing;
        manager->setMeetingWindowController(made);
        // EXPECT and not ASSERT: the fatal form returns without a value, which a function
        // returning a pointer can't do.
        EXPECT_TRUE(waitUntil([&] { return media.audio->starts.size() > before; }));
        // The menus are validated against the active call; without one their items are disabled,
        // as the validation test shows.
        Call::setActiveCall(made->call());
        // A plain pointer, good as long as the manager keeps this window. The next open() puts
        // another in its place.
        return made.get();
    }
    std::unique_ptr<MeetingControlsViewController> bar()
    {
        // A bar of the test's own, apart from the one the window may have. It finds the meeting
        // through the manager, so open() comes first. The caller owns it.
        return std::make_unique<MeetingControlsViewController>(MeetingControlsViewController::Layout::Toolbar, nullptr,
                                                               manager.get());
    }
    // A meeting of its own (`n` apart from the others: those before are still joined).
    static QJsonObject meetingNumber(int n, qint64 organizer, bool eventMode = false, bool lockable = true)
    {
        // `n` shifts both ids: 1 gives meeting 701 and call 4712, 5 gives meeting 705 and call
        // 4716. The request paths written out in the tests follow from this.
        QJsonObject json = meetingJson(700 + n, 4711 + n);
        // The organizer decides who hosts: kUserId makes the signed-in user the host, 555 is used
        // for somebody else.
        json["organizer"] = QJsonObject{{"id", organizer}, {"full_name", "Someone"}};
        // Event mode is described by these two flags together; there is no single field for it in
        // the dictionary.
        json["disable_record_meeting"] = eventMode;
        json["disable_remote_mute"] = eventMode;
        // The right to lock comes from the user's own attendance. Taking the attendances away
        // later takes the lock item away too.
        json["attendances"] = QJsonArray{QJsonObject{{"profile_id", kUserId}, {"bridge_lockable?", lockable}}};
        return json;
    }
    // A one-to-one call: an instant meeting with one other registered person, locked.
    static QJsonObject oneToOne(int n)
    {
        QJsonObject json = meetingNumber(n, kUserId);
        // An instant meeting's host is the one who made it.
        json["profile"] = QJsonObject{{"id", kUserId}, {"full_name", "Mira Tessel"}};
        json["bridge_locked?"] = true;
        json["attendees"] =
            QJsonArray{QJsonObject{{"id", kUserId}, {"full_name", "Mira Tessel"}, {"registered?", true}},
                       QJsonObject{{"id", 102}, {"full_name", "Ada Park"}, {"registered?", true}}};
        return json;
    }
    // The menu shows: its items validated as the menu does.
    static void opening(QMenu* menu) { emit menu->aboutToShow(); }
    static QStringList alertTexts(QObject* window) { return alertsFor(window); }
    // The alerts that belong to no window, as "title | message | informative text". Buttons are
    // left out, and an empty last part still leaves the trailing " | ".
    static QStringList applicationAlerts()
    {
        QStringList texts;
        for (const auto& item : ErrorMessageCoodinator::sharedInstance().alertViews())
            if (!item.hasWindow)
                texts << QStringLiteral("%1 | %2 | %3")
                             .arg(item.alertView->windowTitle(), item.alertView->messageText(),
                                  item.alertView->informativeText());
        return texts;
    }
    // The POST requests in the order they arrived, as copies. Other methods are left out so that
    // what the app loads on its own doesn't disturb the counts.
    QList<FakeRestService::Request> posts()
    {
        QList<FakeRestService::Request> found;
        for (const FakeRestService::Request& request : service().requests())
            if (request.method == QLatin1String("POST"))
                found << request;
        return found;
    }
    QStringList postPaths()
    {
        QStringList paths;
        for (const FakeRestService::Request& request : posts())
            paths << request.path;
        return paths;
    }
    // Gives the same answer to several POST paths and stops at the first one the service won't
    // take. Callers wrap it in ASSERT_TRUE, since a missing route would spoil what follows.
    bool routes(const QStringList& paths, const Response& response = Response::json(QJsonObject{}))
    {
        for (const QString& path : paths)
            if (!service().addRoute("POST", path, response))
                return false;
        return true;
    }

    // Shared by the windows a test opens, in the order of the calls. A test with several phases
    // clears it between them.
    QStringList sharing;
    QStringList cameras;
    // Turns null by itself when the window deletes its viewer, so a test can check it before use.
    QPointer<StatusScreenPane> viewer;
};

// Checks the state a bar has right after it is made, without opening the menu, for four kinds of
// meeting.
TEST_F(MeetingMenusTest, MoreMenuVisibilityFollowsHostEventModeOneToOneAndBridgePasscode)
{
    // `hostItems` stands for four items at once: record, mute all others and their two separators.
    // A row with `hostItems` but without `unmuteAndEvent` is the one-to-one call.
    struct Row {
        const char* name;
        std::shared_ptr<Meeting> meeting;
        QString passcode;
        bool presenters, hostItems, lock, unmuteAndEvent;
        const char* eventTitle;
    };
    // The models are built up front with numbers 1 to 4, because the call of each row stays joined
    // while the next is opened.
    const Row rows[] = {
        {"host in event mode", Meeting::modelWithDictionary(meetingNumber(1, kUserId, true)), "4455667", true, true,
         true, true, "Disable Event Mode"},
        {"host, no passcode", Meeting::modelWithDictionary(meetingNumber(2, kUserId)), "", false, true, false, true,
         "Enable Event Mode"},
        {"host of a 1:1 call", AdHocMeeting::modelWithDictionary(oneToOne(3)), "4455667", false, true, true, false,
         "Enable Event Mode"},
        {"not the host", Meeting::modelWithDictionary(meetingNumber(4, 555, true)), "4455667", false, false, false,
         false, "Disable Event Mode"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Set before the window and the bar are made, since the bar's first state is what gets
        // checked. In the second row the empty passcode alone hides the lock item: that meeting is
        // lockable and the user hosts it.
        Session::currentProfile()->setBridgePasscode(row.passcode);
        SharingRecordingWindow* window = open(row.meeting);
        // Checks the row's own premise. For the third row !false && true gives a one-to-one call;
        // for the fourth !false && false gives none, as the user isn't the host there.
        ASSERT_EQ(window->meeting()->isOneToOneCall(), !row.unmuteAndEvent && row.hostItems);
        const auto controls = bar();
        EXPECT_EQ(controls->addPresentersMenuItem()->isVisible(), row.presenters);
        for (QAction* item : {controls->firstSeparatorMenuItem(), controls->recordMeetingMenuItem(),
                              controls->secondSeparatorMenuItem(), controls->muteAllOthersMenuItem()})
            EXPECT_EQ(item->isVisible(), row.hostItems) << item->text().toStdString();
        EXPECT_EQ(controls->lockMeetingMenuItem()->isVisible(), row.lock);
        EXPECT_EQ(controls->attendeeUnmuteMenuItem()->isVisible(), row.unmuteAndEvent);
        EXPECT_EQ(controls->eventModeMenuItem()->isVisible(), row.unmuteAndEvent);
        // The title follows the meeting's flags even while the item is hidden, so the row of the
        // non-host has one to compare as well.
        EXPECT_EQ(controls->eventModeMenuItem()->text(), row.eventTitle);
        for (QAction* item : {controls->inviteOthersMenuItem(), controls->notifyForAllCallEventsMenuItem(),
                              controls->showPreviewForMyOwnVideoMenuItem()})
            EXPECT_TRUE(item->isVisible());
    }
    // These texts don't depend on the row; the last row's window is still the manager's when the
    // two bars are made.
    EXPECT_EQ(bar()->inviteOthersMenuItem()->text(), "Invite Others\u2026");
    EXPECT_EQ(bar()->addPresentersMenuItem()->text(), "Add Presenters\u2026");
}

// Changes meeting, window and settings behind the bar's back and expects opening a menu to catch
// up, then takes the rights and finally the active call away.
TEST_F(MeetingMenusTest, ValidationDisablesWithoutACallForGuestsAndSetsTitlesAndCheckMarks)
{
    SharingRecordingWindow* window = open(meetingNumber(1, kUserId));
    const auto controls = bar();
    QMenu* more = controls->moreMenu();

    // Titles and check marks from the meeting, the window and the settings.
    window->setIsRecording(true);
    // The model is changed directly, with no request behind it. The bar already exists, so the
    // titles have to come from the validation that runs when the menu opens.
    window->meeting()->setBridgeLocked(true);
    window->meeting()->setDisableAttendeeUnmute(true);
    window->meeting()->setIsEventMode(true);
    // The default is stored in the negative: true means "do not notify", and the item's check mark
    // is its opposite.
    UserDefaults::standardUserDefaults().setBool(true, QLatin1String(kDoNotNotifyForAllCallEvents));
    opening(more);
    EXPECT_EQ(controls->recordMeetingMenuItem()->text(), "Stop Recording");
    EXPECT_EQ(controls->lockMeetingMenuItem()->text(), "Unlock Meeting");
    EXPECT_EQ(controls->attendeeUnmuteMenuItem()->text(), "Enable Attendee Unmute");
    EXPECT_EQ(controls->eventModeMenuItem()->text(), "Disable Event Mode");
    EXPECT_FALSE(controls->notifyForAllCallEventsMenuItem()->isChecked());
    EXPECT_EQ(controls->showPreviewForMyOwnVideoMenuItem()->isChecked(), manager->isShowPreviewForMyOwnVideoEnabled());
    // (A hidden item is never enabled.)
    for (QAction* item : more->actions()) {
        if (!item->isSeparator() && item->isVisible()) {
            EXPECT_TRUE(item->isEnabled()) << item->text().toStdString();
        }
    }

    // A meeting the user may not lock: the lock item goes, whatever else the user may do.
    window->meeting()->setAttendances({});
    // Opened again because rights are looked at during validation, not when the attendances
    // change.
    opening(more);
    EXPECT_FALSE(controls->lockMeetingMenuItem()->isVisible());
    EXPECT_FALSE(controls->lockMeetingMenuItem()->isEnabled());

    // The preview's check mark follows the call manager's setting, the notify item the user default.
    const bool preview = manager->isShowPreviewForMyOwnVideoEnabled();
    // The setting's earlier value was read rather than assumed, so the test holds whichever way it
    // starts. Triggering must change the manager's setting and the check mark together.
    controls->showPreviewForMyOwnVideoMenuItem()->trigger();
    EXPECT_EQ(manager->isShowPreviewForMyOwnVideoEnabled(), !preview);
    EXPECT_EQ(controls->showPreviewForMyOwnVideoMenuItem()->isChecked(), !preview);

    // No active call: nothing of any menu is enabled.
    Call::setActiveCall(nullptr);
    // The window and its meeting are still there; the missing active call alone has to disable the
    // items.
    for (QMenu* menu : {more, controls->screenMenu(), controls->audioDevicesMenu()}) {
        opening(menu);
        for (QAction* item : menu->actions()) {
            // Items without an action name, such as separators, are passed over: the rule is about
            // items that do something.
            if (!item->property(MeetingControlsViewController::kMenuItemActionProperty).toString().isEmpty()) {
                EXPECT_FALSE(item->isEnabled()) << item->text().toStdString();
            }
        }
    }
}

// A guest in somebody else's meeting keeps the items that concern only the guest's own settings.
TEST_F(MeetingMenusTest, AGuestCannotInviteMuteOthersOrRecord)
{
    // Before the window and bar are made, so that both see the guest's session from the start.
    signInAsGuest();
    open(meetingNumber(1, 555));
    const auto controls = bar();
    opening(controls->moreMenu());
    EXPECT_FALSE(controls->inviteOthersMenuItem()->isEnabled());
    EXPECT_FALSE(controls->muteAllOthersMenuItem()->isEnabled());
    EXPECT_FALSE(controls->recordMeetingMenuItem()->isEnabled());
    // The counter-check: the call is active and validation ran, so the three disabled items above
    // are disabled because of the guest.
    EXPECT_TRUE(controls->notifyForAllCallEventsMenuItem()->isEnabled());
}

// Follows the requests of one host through five POSTs: start, stop, mute others, lock and
// settings. The running total is what proves that cancelled and refused actions send nothing.
TEST_F(MeetingMenusTest, HostActionsSendTheirRequestsAndRefusalsSendNothing)
{
    ASSERT_TRUE(routes({"/calls/4712/start_recording", "/calls/4712/stop_recording", "/calls/4712/mute_others",
                        "/meetings/701/settings"}));
    // The answer carries the new lock state. The test waits for the meeting to take it over, so an
    // empty answer would not do here.
    ASSERT_TRUE(service().addRoute("POST", "/meetings/701/lock",
                                   Response::json(QJsonObject{{"id", 701}, {"bridge_locked?", true}})));
    SharingRecordingWindow* window = open(meetingNumber(1, kUserId));
    const std::shared_ptr<Meeting> meeting = window->meeting();
    const auto controls = bar();
    // The bar's questions are attached to its own window, not to the meeting window, so alerts are
    // looked up and answered there.
    QWidget* barWindow = controls->window();

    // Recording: the item's title says which.
    opening(controls->moreMenu());
    controls->recordMeetingMenuItem()->trigger();
    // The recorded state is set by hand, as the fake service doesn't report it back. Opening the
    // menu then retitles the item, and the same trigger sends a stop instead of a start.
    window->setIsRecording(true);
    opening(controls->moreMenu());
    controls->recordMeetingMenuItem()->trigger();
    controls->muteAllOthersMenuItem()->trigger();
    ASSERT_TRUE(waitUntil([&] { return posts().size() >= 3; }));
    // Each request goes on its own: they may arrive in any order.
    QStringList sent = postPaths();
    // Sorted so that the comparison doesn't depend on the order of arrival. From here on requests
    // are made one at a time and last() can be relied on.
    sent.sort();
    EXPECT_EQ(sent,
              (QStringList{"/calls/4712/mute_others", "/calls/4712/start_recording", "/calls/4712/stop_recording"}));

    // Lock: asked first; the answer's values are the meeting's.
    controls->lockMeetingMenuItem()->trigger();
    // The texts read "title | text | buttons". Buttons are answered by position: 0 is Lock, 1 is
    // Cancel.
    ASSERT_EQ(alertTexts(barWindow),
              QStringList{"Are you sure you want to lock this meeting? | Locking the meeting will not allow any more "
                          "attendees to join it. | Lock, Cancel"});
    ASSERT_TRUE(answer(barWindow, 0));
    ASSERT_TRUE(waitUntil([&] { return meeting->isBridgeLocked(); }));
    EXPECT_EQ(postPaths().last(), "/meetings/701/lock");
    // Unlocking, cancelled: nothing is sent.
    controls->lockMeetingMenuItem()->trigger();
    // One and not two: the answered lock question is gone.
    ASSERT_EQ(alertTexts(barWindow).size(), 1);
    EXPECT_TRUE(alertTexts(barWindow).first().startsWith("Are you sure you want to unlock this meeting? | Unlocking"));
    ASSERT_TRUE(answer(barWindow, 1));

    // Attendee unmute off: the settings with the flag, the item retitled at once.
    controls->attendeeUnmuteMenuItem()->trigger();
    ASSERT_EQ(alertTexts(barWindow),
              QStringList{"Disable Attendee Unmute | With this restriction in place, meeting attendees will be unable "
                          "to unmute themselves. | Disable Unmute, Cancel"});
    ASSERT_TRUE(answer(barWindow, 0));
    // Checked without waiting, so the title has to change before the service has answered.
    EXPECT_EQ(controls->attendeeUnmuteMenuItem()->text(), "Enable Attendee Unmute");
    // Three from the first part, one lock and this one make five. Had the cancelled unlock sent
    // something, the count checked at the end would be higher.
    ASSERT_TRUE(waitUntil([&] { return posts().size() >= 5; }));
    const FakeRestService::Request settings = posts().last();
    EXPECT_EQ(settings.path, "/meetings/701/settings");
    // The flag may sit inside an outer object, hence the search by key. The unchanged flags travel
    // along with their present values, so saving one doesn't drop the others.
    EXPECT_EQ(fieldOf(settings.json, "disable_attendee_unmute"), QJsonValue(true));
    EXPECT_EQ(fieldOf(settings.json, "disable_record_meeting"), QJsonValue(false));
    EXPECT_EQ(fieldOf(settings.json, "disable_remote_mute"), QJsonValue(false));
    EXPECT_TRUE(alertTexts(barWindow).isEmpty());

    // Someone who may not: each refusal explains itself and sends nothing.
    SharingRecordingWindow* guestOf = open(meetingNumber(2, 555, true));
    guestOf->meeting()->setDisableAttendeeUnmute(false);
    const auto attendee = bar();
    // The methods are called directly because a non-host doesn't see these items. The refusal must
    // hold even when an action is reached some other way.
    attendee->startOrStopRecordMeeting(true);
    attendee->userTouchedMuteAllMenuItem(nullptr);
    EXPECT_EQ(alertTexts(attendee->window()),
              (QStringList{"Record Meeting Disabled | The record meeting feature has been disabled by the host. Ask "
                           "the host to start recording or disable Event Mode. | OK",
                           "Muting Disabled | Muting others has been disabled by the host. | OK"}));
    // Lets a late request arrive first; a count taken at once could still be five by luck.
    EXPECT_TRUE(settle());
    EXPECT_EQ(posts().size(), 5);
}

// Each row plays one outcome of two requests in a row, the meeting's settings and then the call's
// mute on join, and checks flags, title, requests, alerts and log once it has ended.
TEST_F(MeetingMenusTest, EventModeSetsFlagsFirstThenSavesThenMutesOnJoinAndRollsBackAFailedSave)
{
    // `alerts` is the number of application-wide alerts the row adds, and `log` the line that
    // marks its end. The ids in the log lines follow the row's position: the fourth row is meeting
    // 704.
    struct Row {
        const char* name;
        int settingsStatus;
        int muteStatus;
        bool eventModeAfter;
        int alerts;
        const char* log;
    };
    // A conflict (409) on mute on join is logged but not shown, while a 500 is shown as well.
    // Neither undoes event mode, because the settings were already saved; a refused save does.
    const Row rows[] = {
        {"saved", 200, 200, true, 0, "set call 4712 to mute on join"},
        {"mute on join in conflict", 200, 409, true, 0, "error setting call 4713 to mute on join"},
        {"mute on join failed", 200, 500, true, 1, "error setting call 4714 to mute on join"},
        {"save refused", 422, 200, false, 1, "error enabling event mode for meeting 704"},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ++n;
        const QString meetingPath = QStringLiteral("/meetings/%1/settings").arg(700 + n);
        const QString callPath = QStringLiteral("/calls/%1/enable_mute_on_join").arg(4711 + n);
        ASSERT_TRUE(service().addRoute("POST", meetingPath, Response::json(QJsonObject{}, row.settingsStatus)));
        // Registered for the refused row too. If the second request were sent there by mistake, it
        // would show up in the list of paths below.
        ASSERT_TRUE(service().addRoute("POST", callPath, Response::json(QJsonObject{}, row.muteStatus)));
        // A new capture for each row, so that lines of earlier rows can't satisfy the wait.
        LogCapture logs;
        // Alerts and requests of earlier rows are still in their lists, so both are measured as
        // differences from here.
        const qsizetype alertsBefore = applicationAlerts().size();
        const qsizetype postsBefore = posts().size();
        SharingRecordingWindow* window = open(meetingNumber(n, kUserId));
        const auto controls = bar();
        controls->eventModeMenuItem()->trigger();
        const QStringList asked = alertTexts(controls->window());
        // Fatal, because first() on an empty list would end the whole run.
        ASSERT_EQ(asked.size(), 1);
        EXPECT_EQ(asked.first(),
                  QStringLiteral("Enable Event Mode | In Event Mode:\n\u2022 Attendees are muted\n\u2022 "
                                 "Attendees cannot mute other attendees\n\u2022 Attendees cannot share "
                                 "their screen\n\u2022 Attendees cannot turn on their webcam\n\u2022 "
                                 "Roster notifications are disabled | Enable Event Mode, Cancel"));
        ASSERT_TRUE(answer(controls->window(), 0));
        // The flags and the title change before the service answers.
        EXPECT_TRUE(window->meeting()->isEventMode());
        EXPECT_EQ(controls->eventModeMenuItem()->text(), "Disable Event Mode");
        // The row's last step is its log line. Flags and title are read after it, when a rollback
        // has had its turn.
        ASSERT_TRUE(waitUntil([&] { return logs.count(row.log) > 0; }));
        EXPECT_EQ(window->meeting()->isEventMode(), row.eventModeAfter);
        EXPECT_EQ(controls->eventModeMenuItem()->text(),
                  row.eventModeAfter ? "Disable Event Mode" : "Enable Event Mode");
        // The order counts here: the second request waits for the first one's answer, and a 422
        // ends the chain after one.
        const QStringList expected =
            row.settingsStatus == 200 ? QStringList{meetingPath, callPath} : QStringList{meetingPath};
        EXPECT_EQ(postPaths().mid(postsBefore), expected);
        EXPECT_EQ(applicationAlerts().size() - alertsBefore, row.alerts);
        // Both answers are 200 in the first row alone, which is why the meeting's number can be
        // written out as 701.
        if (row.settingsStatus == 200 && row.muteStatus == 200) {
            EXPECT_TRUE(waitUntil([&] { return logs.count("enabled event mode for meeting 701") > 0; }));
        }
    }

    // Disabling, asked first; the call then no longer mutes on join.
    ASSERT_TRUE(routes({"/meetings/705/settings", "/calls/4716/disable_mute_on_join"}));
    LogCapture logs;
    SharingRecordingWindow* window = open(meetingNumber(5, kUserId, true));
    const auto controls = bar();
    controls->eventModeMenuItem()->trigger();
    EXPECT_EQ(alertTexts(controls->window()),
              QStringList{"Disable Event Mode | Are you sure you want to disable Event Mode? | Disable Event Mode, "
                          "Cancel"});
    ASSERT_TRUE(answer(controls->window(), 0));
    // Like enabling, disabling changes the flag before any answer has come.
    EXPECT_FALSE(window->meeting()->isEventMode());
    ASSERT_TRUE(waitUntil([&] { return logs.count("set call 4716 to not mute on join") > 0; }));
    EXPECT_EQ(logs.count("disabled event mode for meeting 705"), 1);
}

// Webinars are stuck in event mode: leaving it and allowing unmute are both refused with an
// explanation, while the way in stays open.
TEST_F(MeetingMenusTest, WebinarsRefuseLeavingEventModeAndAttendeeUnmuteButMayEnterEventMode)
{
    QJsonObject json = meetingNumber(1, kUserId, true);
    // Both restrictions are on from the start, so the two calls below are attempts to lift them.
    json["disable_attendee_unmute"] = true;
    SharingRecordingWindow* window = open(Webinar::modelWithDictionary(json));
    const auto controls = bar();
    controls->userClickedEventModeMenuItem(nullptr);
    controls->userClickedAttendeeUnmute(nullptr);
    EXPECT_EQ(alertTexts(controls->window()),
              (QStringList{"Webinar | Event Mode: Event Mode cannot be disabled. Event Mode is required for Kivo "
                           "webinars. | OK",
                           "Webinar | Attendee unmute cannot be enabled. Attendee unmute is disabled for Kivo "
                           "webinars. | OK"}));
    EXPECT_TRUE(window->meeting()->isEventMode());
    EXPECT_TRUE(window->meeting()->disableAttendeeUnmute());
    // Removes the two refusals, so that the single alert expected next can only be the new
    // question.
    ErrorMessageCoodinator::clearAttachedAlertViewsForWindow(controls->window());
    // Changed on the model directly, since the bar has just refused to do it. This is the one way
    // to see the question a webinar gets when entering event mode.
    window->meeting()->setIsEventMode(false);
    controls->userClickedEventModeMenuItem(nullptr);
    ASSERT_EQ(alertTexts(controls->window()).size(), 1);
    EXPECT_TRUE(alertTexts(controls->window()).first().startsWith("Enable Event Mode | In Event Mode:"));
    // The question is left unanswered, so even this last step must not send anything.
    EXPECT_TRUE(settle());
    EXPECT_TRUE(posts().isEmpty());
}

// Three turns of the toggle, checking the stored setting and the check mark after each.
TEST_F(MeetingMenusTest, TheNotifyToggleFlipsTheSettingAndItsCheckMark)
{
    open(meetingNumber(1, kUserId));
    const auto controls = bar();
    QAction* notify = controls->notifyForAllCallEventsMenuItem();
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    // Starts with true because SetUp() removed the key, so the first trigger turns notifications
    // off. The check mark is the opposite of the stored value each time.
    for (const bool doNotNotifyAfter : {true, false, true}) {
        notify->trigger();
        EXPECT_EQ(defaults.boolForKey(QLatin1String(kDoNotNotifyForAllCallEvents)), doNotNotifyAfter);
        EXPECT_EQ(notify->isChecked(), !doNotNotifyAfter);
    }
}

// The unread badge shows only in full screen, with notifications on and something unread; the
// notify toggle hides it from the next count on.
TEST_F(MeetingMenusTest, TheUnreadBadgeShowsInFullScreenWithNotificationsOnAndACount)
{
    SharingRecordingWindow* window = open(meetingNumber(1, kUserId));
    // The badge is the floating bar's.
    const auto controls = std::make_unique<MeetingControlsViewController>(MeetingControlsViewController::Layout::Narrow,
                                                                          nullptr, manager.get());
    HoverButton* badge = controls->unreadCountButton();
    // A bar need not have a badge in each layout, so it is checked before the loop uses it.
    ASSERT_NE(badge, nullptr);
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    // `count` is text, as the bar receives it, so an empty string is a case of its own beside "0".
    struct Row {
        bool fullScreen, doNotNotify;
        const char* count;
        bool shown;
    };
    // The badge shows when full screen is on, "do not notify" is off and the count is neither
    // empty nor "0". Each of the four hidden rows breaks exactly one of these.
    const Row rows[] = {
        {true, false, "3", true},   {true, false, "0", false}, {true, false, "", false},
        {false, false, "3", false}, {true, true, "3", false},  {true, false, "12", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(QStringLiteral("full screen %1, do not notify %2, count '%3'")
                         .arg(row.fullScreen)
                         .arg(row.doNotNotify)
                         .arg(QLatin1String(row.count))
                         .toStdString());
        if (row.fullScreen)
            window->showFullScreen();
        else
            window->showNormal();
        // The window system may change the state later than the call, and the badge is decided
        // from the window's state at the time of the count.
        ASSERT_TRUE(waitUntil([&] { return window->isFullScreen() == row.fullScreen; }));
        // Written straight to the defaults. The badge isn't expected to react until the next line
        // hands the bar a count.
        defaults.setBool(row.doNotNotify, QLatin1String(kDoNotNotifyForAllCallEvents));
        controls->updateUnreadCountButton(QLatin1String(row.count));
        // isHidden() is the badge's own flag. isVisible() would be false throughout, since the bar
        // around it is never shown.
        EXPECT_EQ(!badge->isHidden(), row.shown);
    }
    // The toggle in the More menu, then the next count: hidden; toggled back: shown again.
    window->showFullScreen();
    ASSERT_TRUE(waitUntil([&] { return window->isFullScreen(); }));
    // Notifications on, so that the first trigger below turns them off and the second turns them
    // back on.
    defaults.setBool(false, QLatin1String(kDoNotNotifyForAllCallEvents));
    controls->notifyForAllCallEventsMenuItem()->trigger();
    controls->updateUnreadCountButton(QStringLiteral("2"));
    EXPECT_TRUE(badge->isHidden());
    controls->notifyForAllCallEventsMenuItem()->trigger();
    controls->updateUnreadCountButton(QStringLiteral("2"));
    EXPECT_FALSE(badge->isHidden());
    // Leaves full screen again, so the window isn't torn down in it.
    window->showNormal();
}

// Goes through the user's own sharing first, then the user as presenter, then somebody else as
// presenter with and without an open viewer.
TEST_F(MeetingMenusTest, ScreenMenuFollowsScreensSharingAndThePresenter)
{
    SharingRecordingWindow* window = open(meetingNumber(1, kUserId));
    const auto controls = bar();
    // The number of screens depends on the platform the test runs on, so the expectations are
    // worked out from it and not fixed.
    const bool twoScreens = QGuiApplication::screens().size() >= 2;
    SCOPED_TRACE(twoScreens ? "two screens" : "one screen");
    struct Row {
        const char* name;
        bool selecting, sharing;
        bool shareScreen, submenu, stop;
        const char* submenuTitle;
        const char* windowTitle;
    };
    // With two screens the submenu takes the place of the plain share item in all three rows. With
    // one screen the plain item shows while idle and goes as soon as the user selects or shares.
    const Row rows[] = {
        {"idle", false, false, !twoScreens, twoScreens, false, "Share Screen", "Share Window"},
        {"selecting", true, false, false, twoScreens, true, "Change Screen", "Share Window"},
        {"sharing", false, true, false, twoScreens, true, "Change Screen", "Select Window"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Both flags are set in each row, so nothing is carried over from the row before.
        window->setIsSelecting(row.selecting);
        window->setIsSharing(row.sharing);
        controls->updateShareControls();
        EXPECT_EQ(controls->shareScreenMenuItem()->isVisible(), row.shareScreen);
        EXPECT_EQ(controls->shareScreenSubmenuMenuItem()->isVisible(), row.submenu);
        EXPECT_EQ(controls->stopShareScreenMenuItem()->isVisible(), row.stop);
        // With one screen the submenu is hidden and its title doesn't matter.
        if (twoScreens) {
            EXPECT_EQ(controls->shareScreenSubmenuMenuItem()->text(), row.submenuTitle);
        }
        EXPECT_EQ(controls->shareOrSelectWindowMenuItem()->text(), row.windowTitle);
        // Nobody presents: no view or control items, nor their separator.
        EXPECT_FALSE(controls->viewScreenShareMenuItem()->isVisible());
        EXPECT_FALSE(controls->screenShareSeparatorMenuItem()->isVisible());
    }
    // The last row left sharing on; it would otherwise mix with the presenter cases below.
    window->setIsSharing(false);

    // The user presents: nothing to view or control.
    window->setScreenPresenter(Session::currentProfile());
    // Setting the presenter doesn't promise a refresh of the bar, so it is asked for. The next
    // case reaches the same refresh through a notification.
    controls->updateViewScreenControls();
    EXPECT_FALSE(controls->viewScreenShareMenuItem()->isVisible());
    EXPECT_FALSE(controls->requestOrStopSharedControlMenuItem()->isVisible());
    EXPECT_FALSE(controls->screenShareSeparatorMenuItem()->isVisible());
    EXPECT_EQ(controls->screenButton()->toolTip(), "My screen is being shared");

    // Someone else presents: the view item; control once the viewer is open.
    auto ada = std::make_shared<Profile>();
    ada->setModelId(102);
    // The view item and the tooltip use the display name. The take-over question in the next test
    // uses the full name instead.
    ada->setDisplayName(QStringLiteral("Ada"));
    window->setScreenPresenter(ada);
    // Posted rather than calling the update directly, which shows that the bar listens for it.
    NotificationCenter::defaultCenter().postNotificationName(QLatin1String(kViewScreenItemUpdateNotification));
    ASSERT_TRUE(waitUntil([&] { return controls->viewScreenShareMenuItem()->isVisible(); }));
    EXPECT_EQ(controls->viewScreenShareMenuItem()->text(), "View Ada's Screen");
    EXPECT_FALSE(controls->requestOrStopSharedControlMenuItem()->isVisible());
    EXPECT_TRUE(controls->screenShareSeparatorMenuItem()->isVisible());
    EXPECT_EQ(controls->screenButton()->toolTip(), "Ada's screen is being shared");

    // Makes the viewer through the maker given in open(), and that fills `viewer`. Until then
    // there is nothing through which control could be requested.
    window->initializeScreenShareView();
    ASSERT_FALSE(viewer.isNull());
    controls->updateViewScreenControls();
    EXPECT_TRUE(controls->requestOrStopSharedControlMenuItem()->isVisible());
    EXPECT_EQ(controls->requestOrStopSharedControlMenuItem()->text(), "Request Shared Control");
    // Control granted: the viewer's status, or the started-sharing notice's flag.
    viewer->status = 2;
    // No value is passed, so the status has to come from the viewer, which now says 2.
    controls->updateRemoteControlMenuItem(std::nullopt);
    EXPECT_EQ(controls->requestOrStopSharedControlMenuItem()->text(), "Stop Shared Control");
    // The viewer still reports 2 here. The title changes back all the same, so the flag in the
    // notice takes precedence over the viewer's status.
    NotificationCenter::defaultCenter().postNotificationName(QLatin1String(kScreenClientStartedSharingNotification),
                                                             nullptr,
                                                             {{QLatin1String(kIsRemoteControllingKey), false}});
    ASSERT_TRUE(
        waitUntil([&] { return controls->requestOrStopSharedControlMenuItem()->text() == "Request Shared Control"; }));

    // The items reach the window.
    controls->requestOrStopSharedControlMenuItem()->trigger();
    controls->stopShareScreenMenuItem()->trigger();
    // The 0 says that a share is stopped and not a remote control.
    EXPECT_EQ(sharing, (QStringList{"shared control", "stop 0"}));
}

// Three parts: the four ways to share with nobody presenting, the question when somebody else is,
// and the refusals that come before any sharing.
TEST_F(MeetingMenusTest, SharingPassesThePermissionGateAndTheTakeOverQuestion)
{
    SharingRecordingWindow* window = open(meetingNumber(1, kUserId));
    const auto controls = bar();
    // The four share types, nobody presenting; the three that switch mark it on the floating bar
    // while a share runs.
    MeetingControlsWindowController* floating = window->externalMeetingControlsWindowController();
    ASSERT_NE(floating, nullptr);
    // Cleared first, so that the mark seen below must come from the choices made here.
    floating->setIsSwitchingShareType(false);
    // The recording window doesn't start shares, so a running one is pretended. Without it there
    // would be nothing to switch from.
    window->setIsSharing(true);
    controls->userTouchedShareScreenMenuItem(nullptr);
    // The plain screen share is the one type that leaves the mark alone, so it is tried before the
    // others set it.
    EXPECT_FALSE(floating->isSwitchingShareType());
    controls->shareOrSelectWindowMenuItem()->trigger();
    EXPECT_TRUE(floating->isSwitchingShareType());
    controls->selectScreenMenuItem()->trigger();
    controls->shareAllScreensMenuItem()->trigger();
    // 7 is none of the share types and must be ignored: the list below still has four entries.
    controls->startSharingWithType(7, nullptr);
    EXPECT_EQ(sharing, (QStringList{"share screen", "share window", "select screen", "all screens"}));
    window->setIsSharing(false);

    // Someone else presents: asked first; Cancel does nothing, Take Over shares.
    sharing.clear();
    auto ada = std::make_shared<Profile>();
    ada->setModelId(102);
    ada->setFullName(QStringLiteral("Ada Park"));
    window->setScreenPresenter(ada);
    // Cancel (1) goes first and Take Over (0) second. The list is still empty when the second
    // question appears, which shows that Cancel shared nothing.
    for (const int button : {1, 0}) {
        controls->userTouchedShareScreenMenuItem(nullptr);
        // This question is attached to the meeting window, unlike the questions of the more menu,
        // which are on the bar's own window.
        const QStringList asked = alertsFor(window);
        ASSERT_EQ(asked,
                  QStringList{"Presentation in Progress | Ada Park is now sharing a screen. | Take Over, Cancel"});
        EXPECT_TRUE(sharing.isEmpty());
        ASSERT_TRUE(answer(window, button));
    }
    EXPECT_EQ(sharing, QStringList{"share screen"});
    // With nobody presenting, the refusals below can't be confused with the take-over question.
    window->setScreenPresenter(nullptr);

    // Refusals: application-wide, the second replacing the first one's texts.
    sharing.clear();
    // Without an organizer the user is no longer the host, and event mode keeps everybody else
    // from sharing.
    window->meeting()->setOrganizer(nullptr);
    window->meeting()->setIsEventMode(true);
    controls->userTouchedShareScreenMenuItem(nullptr);
    ASSERT_EQ(applicationAlerts(),
              QStringList{"Screen Share Disabled | Sharing your screen has been disabled by the host. | "});
    // Event mode is still on, yet the administrator's text appears: the user's permission is
    // looked at before the meeting's rules.
    Session::currentProfile()->setPermissions(QVariantMap{{"screen_sharing", false}});
    controls->userTouchedShareWindowMenuItem(nullptr);
    EXPECT_EQ(applicationAlerts(),
              QStringList{"Feature Disabled | Your administrator has disabled screen sharing. | "});
    EXPECT_TRUE(sharing.isEmpty());
    // Taking the restriction away brings back the event mode refusal. There is still one alert,
    // since a new refusal takes over the one that is open.
    Session::currentProfile()->setPermissions(std::nullopt);
    controls->userTouchedShareScreenMenuItem(nullptr);
    ASSERT_EQ(applicationAlerts().size(), 1);
    EXPECT_EQ(applicationAlerts().first(),
              "Screen Share Disabled | Sharing your screen has been disabled by the host. | ");
}

// Starts without a camera, then lists two, and follows a choice to the three places that must
// learn of it: the client, the pane and the saved id.
TEST_F(MeetingMenusTest, CamerasAreListedWithTheCurrentCheckedAndAChoiceGoesToClientAndPane)
{
    // Put in place before the window is opened, so that the window's video comes from the
    // recording factory.
    ScopedVideoFactory video;
    SharingRecordingWindow* window = open(meetingNumber(1, kUserId));
    const auto controls = bar();
    // The list is built when this is called, not when cameras come or go, so the test calls it
    // after each change.
    controls->updateVideoDeviceMenuItems();
    QList<QAction*> items = controls->videoDevicesMenu()->actions();
    ASSERT_EQ(items.size(), 1);
    // An empty list gets one disabled line instead of an empty menu.
    EXPECT_EQ(items.first()->text(), "No Webcam Found");
    EXPECT_FALSE(items.first()->isEnabled());

    video.factory->cameras = {VideoDevice{QStringLiteral("cam-1"), QStringLiteral("Front Camera")},
                              VideoDevice{QStringLiteral("cam-2"), QStringLiteral("USB Camera")}};
    // Makes the pane that records its cameras. The user's own video stays off, and the choice of
    // camera has to work regardless.
    window->initializeVideoViewWithMyVideoEnabled(false);
    controls->updateVideoDeviceMenuItems();
    // Fetched again after the rebuild; the actions taken earlier may no longer exist.
    items = controls->videoDevicesMenu()->actions();
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0]->text(), "Front Camera");
    EXPECT_TRUE(items[0]->isChecked());
    EXPECT_FALSE(items[1]->isChecked());
    // The current camera again: nothing.
    items[0]->trigger();
    // Choosing the checked camera must not reach the client or the pane, as nothing would change.
    EXPECT_TRUE(video.factory->log->filter("setDevice").isEmpty());
    EXPECT_TRUE(cameras.isEmpty());
    items[1]->trigger();
    EXPECT_EQ(video.factory->log->filter("setDevice"), QStringList{"setDevice cam-2"});
    EXPECT_EQ(cameras, QStringList{"pane cam-2"});
    EXPECT_EQ(MeetingVideoClient::savedDeviceId(), "cam-2");
    // The saved camera would otherwise be found by later tests. The checks since the choice are
    // not fatal, so this line is reached even if one of them fails.
    UserDefaults::standardUserDefaults().removeObjectForKey(QLatin1String(kVideoClientSavedDeviceId));
}

// Switching to the phone has to turn computer audio off first, then offer the number; the way back
// from the chooser is checked too, and last the condition for showing the item.
TEST_F(MeetingMenusTest, SwitchToDialInTurnsComputerAudioOffAndOpensTheChooserOnItsPhoneTab)
{
    SharingRecordingWindow* window = open(meetingNumber(1, kUserId));
    const std::shared_ptr<Call> call = window->call();
    const auto controls = bar();
    // The user's participation has a PIN of its own: the item shows.
    EXPECT_TRUE(controls->switchToDialInMenuItem()->isVisible());
    // Counts the audio notices, to tell a change that is announced from one that is made quietly.
    int audioNotices = 0;
    const ObserverToken counter = NotificationCenter::defaultCenter().addObserverForName(
        QLatin1String(kEnableOrDisalbeAudioNotification), nullptr, nullptr,
        [&](const Notification&) { ++audioNotices; });
    // Audio has to be on to begin with, or turning it off would be no change to observe.
    call->setAudioEnabled(true);
    controls->switchToDialInMenuItem()->trigger();
    EXPECT_FALSE(call->isAudioEnabled());
    EXPECT_EQ(audioNotices, 1);
    // The item's title follows the notice, which may be handled a little later, so it is waited
    // for.
    ASSERT_TRUE(
        waitUntil([&] { return controls->enableOrDisableAudioMenuItem()->text() == "Enable Mic and Speakers"; }));
    ChooseMeetingAudioWindowController* chooser = manager->chooseMeetingAudioWindowController();
    ASSERT_NE(chooser, nullptr);
    EXPECT_TRUE(chooser->isPotsSelected());
    EXPECT_EQ(chooser->closeButton()->text(), "Close");
    // Computer audio chosen after all: the call takes it, without a notice.
    chooser->closeWindowWithAudioEnabled(true);
    EXPECT_TRUE(call->isAudioEnabled());
    EXPECT_EQ(audioNotices, 1);
    // The observer refers to the local counter, so it is removed before that goes out of scope.
    NotificationCenter::defaultCenter().removeObserver(counter);

    // Without a PIN of the user's own the item is not offered.
    call->participationWithProfileId(kUserId)->setPasscode(QString());
    // The participation changed without a notice, so the bar is told to look again.
    controls->updateControls();
    EXPECT_FALSE(controls->switchToDialInMenuItem()->isVisible());
}

// The device lists over an audio client on the scripted sound server, with a session on the fake
// audio server whose devices follow the choices.
class MeetingDeviceMenuTest : public MeetingMenusTest {
protected:
    // The order matters: the fake server runs before its port and CA file are read, the sound
    // server is installed before the client is made, and the client knows its devices before the
    // session starts.
    void SetUp() override
    {
        MeetingMenusTest::SetUp();
        if (HasFatalFailure())
            return;
        // With no saved device the lists start at "Use System Settings", which the test expects
        // first.
        for (const char* key : {kAudioClientSavedInputDeviceId, kAudioClientSavedOutputDeviceId})
            UserDefaults::standardUserDefaults().removeObjectForKey(QString::fromLatin1(key));
        ASSERT_TRUE(server.start());
        server.setAuthAnswers({fakes::AuthAnswer{}});
        // Registered as a fallback value and not stored as the user's. It gives the client the CA
        // file belonging to the fake server on localhost.
        UserDefaults::standardUserDefaults().registerDefaults(
            {{QString::fromLatin1(kAudioClientCertificateAuthorityFile), QString::fromStdString(server.caFile())}});
        // The default microphone and speaker; with one more of each below there are four devices,
        // the number waited for after the client is made.
        sound->add_default_pair("spk", "mic");
        sound->add_node(node(SND_DIRECTION_INPUT, "headset"));
        sound->add_node(node(SND_DIRECTION_OUTPUT, "phones"));
        ASSERT_EQ(sound->start_paced(), SND_OK);
        ASSERT_TRUE(AudioClient::installSoundServer(sound));
        audio = AudioClient::create();
        // The client learns of the devices in its own time, so the session is not started until
        // all four are known.
        ASSERT_TRUE(waitUntil([&] { return audio->devices().size() == 4; }));
        proxy_param_s direct;
        // Left at its default values: the connection goes straight to localhost.
        ASSERT_EQ(audio->startSession(3, QStringLiteral("localhost"), server.basePort(), direct, 4711, 1, 6, 6, false,
                                      false, false, {}, QStringLiteral("token"),
                                      QStringLiteral("wss://localhost:%1").arg(server.basePort() + 300), false),
                  0);
    }
    void TearDown() override
    {
        // The window and its bar go first: nothing lists this client's devices after it stops.
        manager->setMeetingWindowController(nullptr);
        // Widgets released with deleteLater() are normally destroyed when the event loop gets to
        // them. Sending these events now destroys them while the audio client still exists.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Null if SetUp() gave up before making the client.
        if (audio) {
            audio->stopSession();
            audio.reset();
        }
        // After the client has been let go, and before the scripted server stops underneath it.
        AudioClient::uninstallSoundServer();
        sound->stop_paced();
        for (const char* key : {kAudioClientSavedInputDeviceId, kAudioClientSavedOutputDeviceId})
            UserDefaults::standardUserDefaults().removeObjectForKey(QString::fromLatin1(key));
        UserDefaults::standardUserDefaults().registerDefaults(
            {{QString::fromLatin1(kAudioClientCertificateAuthorityFile), QString()}});
        server.stop();
        // The base comes last: the steps above still use the manager it set up.
        MeetingMenusTest::TearDown();
    }
    static snd_node node(snd_direction direction, const std::string& name)
    {
        snd_node made;
        made.direction = direction;
        made.name = name;
        // The same text as the name, so whichever of the two the client shows, a test can look the
        // device up by one string.
        made.description = name;
        made.rate = 48000;
        // Speakers are stereo and microphones mono.
        made.channels = direction == SND_DIRECTION_OUTPUT ? 2 : 1;
        // In microseconds: 20 ms.
        made.latency_usec = 20000;
        made.volume = 1.0;
        return made;
    }
    // The items of one list ("Microphone:" or "Speakers:") up to the separator, "[x]" before the checked.
    static QStringList list(QMenu* menu, QAction* header)
    {
        QStringList titles;
        const QList<QAction*> items = menu->actions();
        // Starts after the header and ends at a separator or at the end of the menu, so the two
        // lists don't run into each other. The header must be in the menu: indexOf() gives -1
        // otherwise and the walk would start at the first item.
        for (qsizetype i = items.indexOf(header) + 1; i < items.size() && !items[i]->isSeparator(); ++i)
            titles << (items[i]->isChecked() ? "[x] " : "") + items[i]->text();
        return titles;
    }
    // Gives "none" for a missing device, so comparisons and failure messages need no check of
    // their own.
    QString name(const std::optional<AudioDevice>& device) const { return device ? device->name() : "none"; }
    // Looks the device up in the client's present list. An empty result also serves as the sign
    // that a device has gone; callers that dereference it must know the device is there.
    std::optional<AudioDevice> device(const QString& title) const
    {
        for (const AudioDevice& found : audio->devices())
            if (found.name() == title)
                return found;
        return std::nullopt;
    }

    fakes::FakeAudioServer server;
    // Shared because AudioClient::installSoundServer() takes it too; TearDown() uninstalls it
    // before stopping it.
    std::shared_ptr<snd_fake_backend> sound = std::make_shared<snd_fake_backend>();
    std::shared_ptr<AudioClient> audio;
};

// A device is checked when it is both saved and in use. The test goes through nothing saved, both
// saved, and saved but not in use, and ends with a device that disappears.
TEST_F(MeetingDeviceMenuTest, ListsCheckTheSavedCurrentDeviceAndAMicrophoneChoicePassesTheSpeaker)
{
    SharingRecordingWindow* window = open(meetingNumber(1, kUserId));
    // The window's own bar hears the device events too.
    if (MeetingControlsViewController* own = window->meetingControlsViewController())
        own->setAudioClient(audio);
    const auto controls = bar();
    // The test's bar gets the client by hand, as the window's own bar did above; the device lists
    // are read from it.
    controls->setAudioClient(audio);
    QMenu* menu = controls->audioDevicesMenu();

    // Nothing saved: the system's setting is checked, no device is.
    controls->updateDeviceMenuItems();
    EXPECT_EQ(list(menu, controls->audioDevicesMenuInputItem()),
              (QStringList{"[x] Use System Settings", "mic", "headset"}));
    EXPECT_EQ(list(menu, controls->audioDevicesMenuOutputItem()),
              (QStringList{"[x] Use System Settings", "spk", "phones"}));

    // A speaker chosen: saved and current, checked; the microphone stays the system's.
    const auto pick = [&](QAction* header, const QString& title) {
        const QList<QAction*> items = menu->actions();
        for (qsizetype i = items.indexOf(header) + 1; i < items.size() && !items[i]->isSeparator(); ++i)
            if (items[i]->text() == title) {
                // Leaves at once, since the choice may rebuild the menu and make the remaining
                // actions in `items` invalid.
                items[i]->trigger();
                return true;
            }
        return false;
    };
    ASSERT_TRUE(pick(controls->audioDevicesMenuOutputItem(), "phones"));
    // The switch takes place in the running session and not within the trigger, so the client's
    // current device is waited for.
    ASSERT_TRUE(waitUntil([&] { return name(audio->outputDevice()) == "phones"; }))
        << name(audio->outputDevice()).toStdString();
    // The microphone passes the current speaker along: both are saved.
    controls->updateDeviceMenuItems();
    ASSERT_TRUE(pick(controls->audioDevicesMenuInputItem(), "headset"));
    ASSERT_TRUE(waitUntil([&] { return name(audio->inputDevice()) == "headset"; }))
        << name(audio->inputDevice()).toStdString();
    EXPECT_EQ(name(audio->savedInputDevice()), "headset");
    // The speaker saved earlier must survive the microphone's choice. If the choice passed no
    // speaker along, this is where it would be lost.
    EXPECT_EQ(name(audio->savedOutputDevice()), "phones");
    controls->updateDeviceMenuItems();
    EXPECT_EQ(list(menu, controls->audioDevicesMenuInputItem()),
              (QStringList{"Use System Settings", "mic", "[x] headset"}));
    EXPECT_EQ(list(menu, controls->audioDevicesMenuOutputItem()),
              (QStringList{"Use System Settings", "spk", "[x] phones"}));

    // Saved but not the one in use: nothing is checked in that list.
    audio->setSavedInputDeviceId(device("mic")->identifier());
    // The headset is still in use while "mic" is saved. The two disagree, so neither gets the
    // mark, and the system's setting doesn't either, because something is saved.
    controls->updateDeviceMenuItems();
    EXPECT_EQ(list(menu, controls->audioDevicesMenuInputItem()),
              (QStringList{"Use System Settings", "mic", "headset"}));

    // A device event rebuilds the lists.
    sound->remove_node(SND_DIRECTION_OUTPUT, "phones");
    // The client has to have dropped the device before the event is posted, or the rebuild would
    // list it once more.
    ASSERT_TRUE(waitUntil([&] { return !device("phones"); }));
    // Posted by the test, so the bar's own handling of the event is what rebuilds the lists;
    // updateDeviceMenuItems() is not called this time.
    NotificationCenter::defaultCenter().postNotificationName(QLatin1String(kAudioClientDeviceEvent));
    ASSERT_TRUE(
        waitUntil([&] { return !list(menu, controls->audioDevicesMenuOutputItem()).join(',').contains("phones"); }));
    // "Use System Settings" and "spk" are left.
    EXPECT_EQ(list(menu, controls->audioDevicesMenuOutputItem()).size(), 2);
}

} // namespace kivo::test::meeting_controls_menus_test
