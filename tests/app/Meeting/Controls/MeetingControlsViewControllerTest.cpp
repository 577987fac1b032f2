/*
 * Drives the meeting controls bar against a live meeting window and checks what it shows and which
 * actions it passes on. The fixture's open() installs a recording window in the manager and makes
 * its call the active one; bar() then builds a bar that reaches the meeting through that same
 * manager, so open() comes first wherever meeting state matters. Tests change the call or meeting,
 * refresh the bar directly or by notification, and compare titles, tool tips, artwork and
 * geometry. Ending or leaving lands in a string list shared between the fixture and its windows,
 * so no call is really closed.
 */
#include "app/Meeting/Controls/MeetingControlsViewController.h"

#include "app/UIKit/ApplicationImages.h"
#include "app/UIKit/HoverButton.h"
#include "app/UIKit/MeetingPinButton.h"
#include "common/Categories/StringUtilityMethods.h"
#include "common/Models/Meetings/AdHocMeeting.h"
#include "platform/DispatchQueue.h"
#include "tests/app/Meeting/Window/MeetingWindowTestSupport.h"

#include <QLabel>

#include <cmath>
#include <thread>

namespace kivo::test::meeting_controls_view_controller_test {

using namespace meeting_window_test_support;

// A meeting window that writes down how the bar ends the call instead of ending it.
class EndRecordingWindow : public MeetingWindowController {
public:
    using MeetingWindowController::MeetingWindowController;
    // Both overrides dereference this without a check, so it has to be set before a bar can end or
    // leave the meeting; open() does so right after construction.
    QStringList* ends = nullptr;
    void endMeeting() override { *ends << QStringLiteral("end for all"); }
    void leaveMeeting() override { *ends << QStringLiteral("leave"); }
};

// Adds to the window fixture what a controls test needs: a recording window, a bar on the same
// manager, an artwork comparison and JSON with a chosen organizer.
class MeetingControlsTest : public MeetingWindowTest {
protected:
    // Makes the manager's window for `json` (a recording one) and waits for its session start.
    EndRecordingWindow* open(const QJsonObject& json)
    {
        // Counted before the window exists, so the wait below looks for one more start than
        // earlier windows in the same test produced. Waiting for a non-empty list would end at
        // once on the second open().
        const qsizetype before = media.audio->starts.size();
        const auto made = std::make_shared<EndRecordingWindow>(
            *manager, std::static_pointer_cast<Meeting>(Meeting::modelWithDictionary(json)), true,
            MeetingWindow::Callbacks{}, environment());
        made->ends = &ends;
        manager->setMeetingWindowController(made);
        EXPECT_TRUE(waitUntil([&] { return media.audio->starts.size() > before; }));
        Call::setActiveCall(made->call());
        // The local shared pointer ends here, so the raw pointer stays valid through the manager's
        // hold on the window.
        return made.get();
    }
    // The bar is built without a parent, so the returned pointer is its sole owner and resetting
    // it destroys the bar.
    std::unique_ptr<MeetingControlsViewController> bar(
        MeetingControlsViewController::Layout layout = MeetingControlsViewController::Layout::Toolbar)
    {
        return std::make_unique<MeetingControlsViewController>(layout, nullptr, manager.get());
    }
    // Whether `shown` is the drawn artwork `name` (a name without artwork never matches).
    static bool sameImage(const QPixmap& shown, const char* name)
    {
        // Two null pixmaps convert to equal images, so without the null check a misspelled name
        // would match a button that has no image.
        const QPixmap drawn = applicationImage(QLatin1String(name));
        return !drawn.isNull() && shown.toImage() == drawn.toImage();
    }
    static QJsonObject hostedBy(QJsonObject json, qint64 organizer)
    {
        // Replaces an organizer already in the JSON. The id decides the role: kUserId makes the
        // signed-in user the host, 555 makes someone else the host.
        json["organizer"] = QJsonObject{{"id", organizer}, {"full_name", "Someone"}};
        return json;
    }
    QStringList ends;
};

TEST_F(MeetingControlsTest, AudioButtonFollowsComputerAudioAndMuteAndTheNotificationWithoutAState)
{
    EndRecordingWindow* window = open(meetingJson());
    ASSERT_NE(window, nullptr);
    const std::shared_ptr<Call> call = window->call();
    const auto controls = bar();
    struct Row {
        bool audio;
        bool muted;
        QString title;
        QString toolTip;
        const char* image;
        const char* hover;
    };
    // With audio off the button offers to join audio; with audio on it turns into the mute toggle.
    // The muted row expects the same artwork for normal and hover.
    const Row rows[] = {
        {false, false, "Audio", "Enable mic and speakers", "call_control_audio", "call_control_audio_hover"},
        {true, false, "Mute", "Mute my microphone", "call_control_mute", "call_control_mute_hover"},
        {true, true, "Mute", "Unmute my microphone", "call_control_mute_toggle", "call_control_mute_toggle"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.toolTip.toStdString());
        call->setAudioEnabled(row.audio);
        call->setMuted(row.muted);
        // Refreshes the bar directly, so the row can be checked at once without waiting for a
        // notification.
        controls->updateControls();
        HoverButton* button = controls->audioOrMuteButton();
        EXPECT_EQ(button->title(), row.title);
        EXPECT_EQ(button->toolTip(), row.toolTip);
        EXPECT_TRUE(sameImage(button->normalImage(), row.image));
        EXPECT_TRUE(sameImage(button->hoverImage(), row.hover));
    }
    // The camera's two looks.
    for (const bool on : {false, true}) {
        controls->setVideoButtonState(on);
        EXPECT_TRUE(
            sameImage(controls->videoButton()->normalImage(), on ? "call_control_video_toggle" : "call_control_video"));
    }
    // Computer audio off and no "mutedState": unmuted, and the tool tip offers audio.
    call->setAudioEnabled(false);
    // Muted is set on purpose while audio is off: a bar that looked at the mute flag first would
    // show "Unmute my microphone" instead of the audio offer.
    call->setMuted(true);
    // The last table row left a tool tip behind. Emptying it makes the wait below end on the
    // refresh caused by the notification and not on the old text.
    controls->audioOrMuteButton()->setToolTip(QString());
    NotificationCenter::defaultCenter().postNotificationName(QLatin1String(kMuteButtonStateUpdatedNotification));
    ASSERT_TRUE(waitUntil([&] { return !controls->audioOrMuteButton()->toolTip().isEmpty(); }));
    EXPECT_EQ(controls->audioOrMuteButton()->toolTip(), "Enable mic and speakers");
}

TEST_F(MeetingControlsTest, MuteCallIsRefusedWhenTheHostDisabledUnmuteAndOtherwiseTogglesOnce)
{
    EndRecordingWindow* window = open(hostedBy(meetingJson(), 555));
    const std::shared_ptr<Call> call = window->call();
    const auto controls = bar();
    int posted = 0;
    // No queue is given, and the count is compared straight after muteCall() without a wait, so
    // the test depends on the block running while the notification is being posted.
    const ObserverToken counter = NotificationCenter::defaultCenter().addObserverForName(
        QLatin1String(kMuteButtonStateUpdatedNotification), nullptr, nullptr, [&](const Notification&) { ++posted; });

    // The host's setting blocks unmuting, so the call has to start out muted for the refusal to
    // apply.
    call->setMuted(true);
    window->meeting()->setDisableAttendeeUnmute(true);
    EXPECT_FALSE(controls->muteCall(nullptr));
    EXPECT_TRUE(call->muted());
    EXPECT_EQ(posted, 0);
    // An assertion, because first() on the next line needs a non-empty list.
    ASSERT_FALSE(alertsFor(controls->window()).isEmpty());
    EXPECT_TRUE(alertsFor(controls->window()).first().startsWith("Unmute Disabled | The unmute feature"));
    ErrorMessageCoodinator::clearAttachedAlertViewsForWindow(controls->window());

    window->meeting()->setDisableAttendeeUnmute(false);
    // Starting unmuted, one muteCall() must end muted; a double toggle would come back to unmuted
    // and fail the next check.
    call->setMuted(false);
    ASSERT_TRUE(controls->muteCall(nullptr));
    EXPECT_TRUE(call->muted());
    // The window takes the banner flag at the notification: it shows its muted notice once.
    EXPECT_EQ(log.filter("muted notification").size(), 1);
    EXPECT_EQ(posted, 1);
    // The button's look may follow later than the call's state, so it is waited for, whereas the
    // mute flag and the count are checked immediately.
    ASSERT_TRUE(waitUntil([&] { return controls->audioOrMuteButton()->toolTip() == "Unmute my microphone"; }));
    // The block refers to the local counter, so it must not stay registered after the test body
    // ends.
    NotificationCenter::defaultCenter().removeObserver(counter);
}

TEST_F(MeetingControlsTest, EndOrLeaveLeavesAsGuestOfAGroupAndAsksTheHost)
{
    struct Row {
        const char* name;
        qint64 organizer;
        int button; // the alert's button answered, -1 when no alert is expected
        QStringList ends;
        QString title;
    };
    // The button numbers follow the alert's order: 0 ends for all, 1 leaves, 2 cancels. Cancel
    // expects an empty list, so neither override may have run.
    const Row rows[] = {
        {"not the host", 555, -1, {"leave"}, "Leave"},
        {"host ends for all", kUserId, 0, {"end for all"}, "End"},
        {"host leaves", kUserId, 1, {"leave"}, "End"},
        {"host cancels", kUserId, 2, {}, "End"},
    };
    qint64 id = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ends.clear();
        // A meeting and call of its own for each row: the ones before are still joined.
        ++id;
        // The first row opens 701 with 4712, the second 702 with 4713, and so on.
        open(hostedBy(meetingJson(700 + id, 4711 + id), row.organizer));
        const auto controls = bar();
        controls->updateControls();
        EXPECT_EQ(controls->endButton()->title(), row.title);
        controls->endOrLeaveAction(nullptr);
        if (row.button >= 0) {
            const QStringList alerts = alertsFor(controls->window());
            // Exactly one alert, asserted since first() is used on this list and on the alert
            // views below.
            ASSERT_EQ(alerts.size(), 1);
            EXPECT_EQ(alerts.first(),
                      "End Meeting | Are you sure you want to end this meeting for everyone? | End "
                      "Meeting for All, Leave Meeting, Cancel");
            const std::shared_ptr<Alert> asked =
                ErrorMessageCoodinator::sharedInstance().alertViewsForWindow(controls->window()).first().alertView;
            EXPECT_EQ(asked->iconName(), "EndCall_Alert_Icon");
            EXPECT_FALSE(applicationImage(asked->iconName()).isNull());
            const QStringList identifiers{"button_endMeetingForAll_endMeetingSheet",
                                          "button_leaveMeeting_endMeetingSheet", "button_cancel"};
            for (int index = 0; index < 3; ++index) {
                EXPECT_EQ(asked->buttonIdentifier(index), identifiers.at(index));
                // Return ends it for all; Cancel answers no key of its own.
                EXPECT_EQ(asked->keyEquivalent(index), index == 0 ? QStringLiteral("\r") : QString());
            }
            // Asking alone must not end anything; the list may fill only once the alert is
            // answered.
            EXPECT_TRUE(ends.isEmpty());
            ASSERT_TRUE(answer(controls->window(), row.button));
        }
        // Shared by both paths: a guest's "leave" was recorded by the action itself, a host's
        // choice by the answer above.
        EXPECT_EQ(ends, row.ends);
        // Done while the bar still exists, since it is destroyed at the end of this pass and its
        // window is the key for the lookup.
        ErrorMessageCoodinator::clearAttachedAlertViewsForWindow(controls->window());
    }
}

TEST_F(MeetingControlsTest, TheJoinedWindowsBarNamesItsEndButtonAfterTheMeetingItShows)
{
    // The bar of the window the manager makes and shows, with nothing else refreshing it: it reads
    // the meeting through the manager, which holds the window only once it has been made.
    const auto oneToOne = [this](qint64 id) {
        auto other = std::make_shared<Profile>();
        other->setModelId(102);
        other->setRegistered(true);
        auto made = std::make_shared<AdHocMeeting>();
        made->setModelId(id);
        made->setBridgeLocked(true);
        made->setAttendees({Session::currentProfile(), other});
        made->setCall(meeting(id, id + 4000)->call());
        return std::static_pointer_cast<Meeting>(made);
    };
    const auto group = [](qint64 id, qint64 organizer) {
        return std::static_pointer_cast<Meeting>(
            Meeting::modelWithDictionary(hostedBy(meetingJson(id, id + 4000), organizer)));
    };
    const struct {
        const char* name;
        std::shared_ptr<Meeting> joined;
        QString title;
        QString toolTip;
    } rows[] = {
        {"one-to-one", oneToOne(711), "End", "End this call"},
        {"hosted group", group(712, kUserId), "End", "End this meeting"},
        {"someone else's group", group(713, 555), "Leave", "Leave this meeting"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Goes through join() and not open(), so the window and its bar come from the ordinary
        // path. No updateControls() follows; the labels must already be right.
        MeetingWindowController* window = join(row.joined);
        ASSERT_NE(window, nullptr);
        const MeetingControlsViewController* controls = window->meetingControlsViewController();
        ASSERT_NE(controls, nullptr);
        EXPECT_EQ(controls->endButton()->title(), row.title);
        EXPECT_EQ(controls->endButton()->toolTip(), row.toolTip);
    }
}

TEST_F(MeetingControlsTest, MeetingIdButtonAndStateIconsFollowLockRecordingAndWidth)
{
    EndRecordingWindow* window = open(meetingJson());
    const std::shared_ptr<Call> call = window->call();
    using Layout = MeetingControlsViewController::Layout;
    for (const Layout layout : {Layout::Narrow, Layout::Toolbar}) {
        SCOPED_TRACE(layout == Layout::Narrow ? "narrow" : "toolbar");
        // Both layouts share one window and call, and the first pass leaves recording on and the
        // meeting id empty, so the starting state is set again here.
        window->meeting()->setBridgeLocked(false);
        window->meeting()->setMeetingIdForDisplay(QStringLiteral("1234567890"));
        call->setRecording(false);
        const auto controls = bar(layout);
        MeetingPinButton* pin = controls->meetingPinButton();
        const QWidget* firstButton = controls->audioOrMuteButton();
        // The narrow bar centres the button in its own row; the toolbar's stands against the end
        // of its strip, 10 points before the first button.
        const auto placed = [&] {
            if (layout == Layout::Narrow) {
                // Rounds to the nearest whole position, halves upward: a bar 300 wide with a
                // button 121 wide gives 89.5, so x is 90.
                EXPECT_EQ(pin->x(), std::lround((controls->width() - pin->width()) * 0.5));
            } else {
                EXPECT_EQ(pin->x() + pin->width(), firstButton->x() - 10);
            }
        };

        controls->updateMeetingPinButtonAndIcons();
        EXPECT_EQ(pin->title(), QStringLiteral("  Meeting ID: %1 \u2335  ").arg(formatMeetingPinString("1234567890")));
        EXPECT_TRUE(pin->shouldShowBorder());
        EXPECT_EQ(pin->toolTip(), "Meeting Info");
        EXPECT_TRUE(controls->lockMeetingIconImageView()->isHidden());
        placed();

        window->meeting()->setBridgeLocked(true);
        call->setRecording(true);
        controls->updateMeetingPinButtonAndIcons();
        EXPECT_EQ(pin->title(), "Meeting Locked");
        EXPECT_FALSE(pin->shouldShowBorder());
        EXPECT_TRUE(pin->toolTip().isEmpty());
        // Checked again because the new title may change the button's width, and its position
        // depends on that width.
        placed();
        // Centres a 20-point icon on the button and lowers it by 2. For a button 24 high that is 2
        // + 2, so 4 below the button's top.
        const int iconY = pin->y() + (pin->height() - 20) / 2 + 2;
        // Icons are stacked leftward in steps of 25: lock nearest the button, recording next. The
        // hidden event mode icon takes no step.
        EXPECT_EQ(controls->lockMeetingIconImageView()->pos(), QPoint(pin->x() - 25, iconY));
        EXPECT_EQ(controls->recordMeetingIconImageView()->pos(), QPoint(pin->x() - 50, iconY));
        EXPECT_TRUE(controls->eventModeIconImageView()->isHidden());
        // The icons stay inside the bar and the button clear of the buttons (above them in the
        // narrow bar, left of them in the toolbar).
        EXPECT_GE(controls->recordMeetingIconImageView()->x(), 0);
        if (layout == Layout::Narrow) {
            EXPECT_LT(pin->geometry().bottom(), firstButton->y());
        } else {
            EXPECT_LT(pin->geometry().right(), firstButton->x());
        }
        // The widest the button may get is the room of its layout less 50, two icon steps of 25. A
        // narrow bar 300 wide would leave 250.
        const double room = layout == Layout::Narrow ? controls->width() : firstButton->x() - 10;
        EXPECT_DOUBLE_EQ(controls->meetingPinButtonMaximunWidth(), room - 50.0);

        // The lock has to come off first, or "Meeting Locked" would stand in place of the short
        // title expected when both id and passcode are empty.
        window->meeting()->setBridgeLocked(false);
        window->meeting()->setMeetingIdForDisplay(QString());
        window->meeting()->setPasscode(QString());
        controls->configureMeetingPinButton();
        EXPECT_EQ(pin->title(), "Meeting ID \u2335");
        // Gives the meeting a passcode again, so the next layout does not start with the empty
        // one.
        window->meeting()->setPasscode(QStringLiteral("1234567890"));
    }
}

TEST_F(MeetingControlsTest, GuestBarHasNoMoreButtonIsNarrowerAndSpacesItsButtons)
{
    // Measured before the guest signs in, from a temporary toolbar bar, so that the later toolbar
    // width can be compared with it.
    const int wide = bar()->width();
    signInAsGuest();
    open(meetingJson());
    const auto controls = bar(MeetingControlsViewController::Layout::Narrow);
    EXPECT_EQ(controls->moreButton(), nullptr);
    EXPECT_EQ(bar()->width(), wide - 62);
    // Positions are copied before the guest spacing is applied, as the checks below compare shifts
    // and not absolute places.
    const QPoint video = controls->videoButton()->pos();
    const QPoint screen = controls->screenButton()->pos();
    const QPoint settings = controls->settingsButton()->pos();
    controls->updateControlsFrameForAnonymousProfile();
    // The shifts differ on purpose: video moves 13 and screen 27, so the distance between them
    // grows by 14, while settings moves 14 the other way.
    EXPECT_EQ(controls->videoButton()->pos(), video + QPoint(13, 0));
    EXPECT_EQ(controls->screenButton()->pos(), screen + QPoint(27, 0));
    EXPECT_EQ(controls->settingsButton()->pos(), settings + QPoint(-14, 0));
    // The toolbar's row closes up where the more button was: its last button stays whole.
    const auto toolbar = bar();
    // right() is the last column the button covers, so width - 5 leaves 4 free columns at the
    // bar's edge.
    EXPECT_EQ(toolbar->endButton()->geometry().right(), toolbar->width() - 5);
    // One past right() is the first free column, so the end button touches the settings button
    // with no gap.
    EXPECT_EQ(toolbar->endButton()->x(), toolbar->settingsButton()->geometry().right() + 1);
}

TEST_F(MeetingControlsTest, AReleasedBarIgnoresAQueuedNotification)
{
    open(meetingJson());
    auto controls = bar();
    // Becomes null when the button is deleted, which shows below that the button went away
    // together with its bar.
    QPointer<HoverButton> button = controls->audioOrMuteButton();
    // Posted from another thread: queued for the main thread, the bar released before it runs.
    std::thread([] {
        NotificationCenter::defaultCenter().postNotificationName(QLatin1String(kMuteButtonStateUpdatedNotification),
                                                                 nullptr, {{QLatin1String(kMutedStateKey), true}});
    }).join();
    // join() has returned, so the post has been made, and the main thread has not yet gone back to
    // its queue. Releasing the bar here puts its destruction ahead of the delivery.
    controls.reset();
    EXPECT_TRUE(button.isNull());
    // A later notification, queued the same way, shows the first one has been through the queue.
    bool later = false;
    const ObserverToken marker = NotificationCenter::defaultCenter().addObserverForName(
        QStringLiteral("kControlsTestMarker"), nullptr, DispatchQueue::main(),
        [&](const Notification&) { later = true; });
    std::thread([] {
        NotificationCenter::defaultCenter().postNotificationName(QStringLiteral("kControlsTestMarker"));
    }).join();
    // Running the queue up to the marker is the real test: the earlier notification is handled on
    // the way, with the bar already gone.
    EXPECT_TRUE(waitUntil([&] { return later; }));
    NotificationCenter::defaultCenter().removeObserver(marker);
}

} // namespace kivo::test::meeting_controls_view_controller_test
