// The meeting menus' content: the rows of each style (the meeting-ID menu signed in and for a
// guest, the mute menu in a group meeting and a one-to-one call and after the mute notification,
// an attendee's menu by volume, profile and the presenter rule), and the pointer: the row under it
// selected, a click told to the delegate then deselected, the exit told.

#include "app/Meeting/Panes/MeetingPopoverContentViewController.h"
#include "app/Calls/ConferenceCallManager.h"
#include "common/Models/Account/Session.h"
#include "common/Models/Calls/Call.h"
#include "common/Models/Calls/CallParticipation.h"
#include "common/Models/Calls/SynthesizedRosterParticipation.h"
#include "common/Models/Meetings/AdHocMeeting.h"
#include "common/Models/Meetings/Meeting.h"
#include "common/Models/People/AnonymousProfile.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "tests/app/Calls/CallsTestSupport.h"
#include "tests/common/Models/CallTestSupport.h"
#include "tests/support/CallMediaDoubles.h"

#include <QListWidget>
#include <QTest>

#include <gtest/gtest.h>

namespace kivo::test::meeting_popover_content_view_controller_test {

using Style = MeetingPopoverContentViewController::Style;

// The profile is marked registered and its email is left empty unless the caller gives one.
std::shared_ptr<Profile> personWith(qint64 id, const QString& name, const QString& email = QString())
{
    auto profile = std::make_shared<Profile>();
    profile->setModelId(id);
    profile->setFullName(name);
    profile->setEmail(email);
    profile->setRegistered(true);
    return profile;
}

// The participation starts as "present", neither speaker nor call administrator, and a test
// changes just what its case needs. A null profile is accepted, which the "no profile" row uses.
std::shared_ptr<CallParticipation> participationOf(const std::shared_ptr<Profile>& profile, bool speaker = false,
                                                   bool admin = false)
{
    auto participation = std::make_shared<CallParticipation>();
    participation->setProfile(profile);
    participation->setStatus(QStringLiteral("present"));
    participation->setSpeaker(speaker);
    participation->setCallAdmin(admin);
    return participation;
}

// The identifiers are read from each item's user role, apart from the visible titles, so a test
// can check both the text of a row and what the row stands for.
QStringList cellIdentifiers(const MeetingPopoverContentViewController& content)
{
    QStringList ids;
    for (int row = 0; row < content.displayTableView()->count(); ++row)
        ids << content.displayTableView()->item(row)->data(Qt::UserRole).toString();
    return ids;
}

// Item names and the exit go into one list, so a test can check their order as well as their
// number.
struct RecordingDelegate : MeetinPopoverContentViewControllerDelegate {
    QStringList told;
    void selectedItemName(MeetingPopoverContentViewController*, const QString& itemName) override { told << itemName; }
    void mouseExitMeetingPopoverContentViewcontroller(MeetingPopoverContentViewController*) override
    {
        told << QStringLiteral("exit");
    }
};

class MeetingPopoverContentTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The settings file lives in this temporary folder, so the test stops here if the folder
        // could not be made.
        ASSERT_TRUE(folder.isValid());
        defaults = std::make_unique<UserDefaults>(folder.filePath(QStringLiteral("kivo.conf")));
        // Both callbacks do nothing, which lets the manager report a meeting without any view
        // being opened.
        ConferenceCallManager::Environment environment;
        environment.showMeetingOngoingView = [](const std::shared_ptr<Meeting>&) {};
        environment.didAnswerCallWithMeeting = [](const std::shared_ptr<Meeting>&) {};
        manager = std::make_unique<ConferenceCallManager>(*defaults, environment);
        // The members are created separately and joined here: the meeting gets the call, and the
        // call lists the signed-in user as its one participant.
        meeting->setCall(call);
        call->setParticipations({participationOf(user)});
    }
    // Members are destroyed in reverse order, so the log and the meeting go before the manager.
    // Releasing the window here keeps the manager from holding it beyond them.
    void TearDown() override { manager->setMeetingWindowController(nullptr); }

    // The manager's meeting window shows `shown`.
    void showWindowOf(const std::shared_ptr<Meeting>& shown)
    {
        // A menu is given the manager and not a meeting, so this window is how a test chooses the
        // meeting that the menu works on.
        manager->setMeetingWindowController(
            std::make_shared<calls_test_support::RecordingMeetingWindow>(log, shown, true, MeetingWindow::Callbacks{}));
    }

    // The call's microphone is the scripted audio client's.
    ScopedCallMedia media;
    QTemporaryDir folder;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<ConferenceCallManager> manager;
    QStringList log;
    // The id 101 is shared with the signed-in profile below, which is what makes a participation
    // of this person the user's own.
    std::shared_ptr<Profile> user = personWith(101, "Mira Tessel", "mira@kivo.example");
    ScopedCurrentProfile signedIn{signedInProfile(101, "Mira Tessel", {})};
    std::shared_ptr<Meeting> meeting = std::make_shared<Meeting>();
    std::shared_ptr<Call> call = std::make_shared<Call>();
    // It is built from the call, so it must be declared after it. The mute menu falls back on the
    // active call when a notice brings no state.
    ScopedActiveCall active{call};
};

TEST_F(MeetingPopoverContentTest, TheMeetingIdMenuHasFourRowsSignedInAndThreeRowsThirtyLowerForAGuest)
{
    MeetingPopoverContentViewController signedInMenu(Style::MeetingPinOptions, nullptr, manager.get());
    EXPECT_EQ(signedInMenu.itemNames(),
              QStringList({"Meeting Info", "Copy Meeting Info", "Copy Meeting Link", "Invite Others..."}));
    EXPECT_EQ(cellIdentifiers(signedInMenu),
              QStringList({"MeetingInfo", "CopyMeetingInfo", "CopyMeetingURL", "InviteOthers"}));
    // Four rows of 30 and 6 more give 126.
    EXPECT_EQ(signedInMenu.preferredHeight(), 4 * 30 + 6);
    EXPECT_EQ(signedInMenu.displayTableView(), signedInMenu.meetingPinOptionTableView());
    EXPECT_FALSE(signedInMenu.muteCallOptionTableView()->isVisibleTo(&signedInMenu));
    // The height is kept so that the guest's menu can be compared with it. One row fewer must make
    // it exactly 30 lower.
    const int fullHeight = signedInMenu.height();
    EXPECT_EQ(fullHeight, signedInMenu.meetingPinOptionTableView()->height());

    // The guest has the same id as the signed-in user, so the missing invite row comes from the
    // kind of profile and not from a different person.
    auto guest = std::make_shared<AnonymousProfile>();
    guest->setModelId(101);
    // The current profile is replaced before the guest's menu is built and stays replaced until
    // the end of the test.
    ScopedCurrentProfile asGuest(guest);
    MeetingPopoverContentViewController guestMenu(Style::MeetingPinOptions, nullptr, manager.get());
    EXPECT_EQ(guestMenu.itemNames(), QStringList({"Meeting Info", "Copy Meeting Info", "Copy Meeting Link"}));
    EXPECT_EQ(guestMenu.preferredHeight(), 3 * 30 + 6);
    EXPECT_EQ(guestMenu.height(), fullHeight - 30);
    EXPECT_EQ(guestMenu.displayTableView()->geometry(), guestMenu.rect()) << "the menu's top stays";
}

TEST_F(MeetingPopoverContentTest, TheMuteMenuFollowsTheMeetingAndTheUsersMuteState)
{
    // The window must be in place before the menu is created, since the menu reaches its meeting
    // through the manager.
    showWindowOf(meeting);
    call->setAudioEnabled(true);
    call->setMuted(false);
    MeetingPopoverContentViewController menu(Style::MuteOptions, nullptr, manager.get());
    EXPECT_EQ(menu.itemNames(), QStringList({"Mute My Microphone", "Mute All Others", "Disable Attendee Unmute"}));
    // Three rows of 30 and 6 more give 96.
    EXPECT_EQ(menu.preferredHeight(), 96);

    // Someone muted the user: the notice says so.
    NotificationCenter::defaultCenter().postNotificationName(QStringLiteral("kMuteButtonStateUpdated"), nullptr,
                                                             {{QStringLiteral("mutedState"), true}});
    // The menu hears it on the main queue.
    ASSERT_TRUE(waitUntil([&] { return menu.isCurrentUserMuted(); }));
    // The call itself is still unmuted at this point, so the new title can only come from the
    // notice's mutedState.
    EXPECT_EQ(menu.itemNames().value(0), "Unmute My Microphone");
    // Without a state the active call tells; a muted call without computer audio is not the user muted.
    call->setMuted(true);
    // The call is now muted but has no computer audio, and both are needed for the user to count
    // as muted. The menu was muted by the last notice, so its change back shows that this one was
    // handled.
    call->setAudioEnabled(false);
    NotificationCenter::defaultCenter().postNotificationName(QStringLiteral("kMuteButtonStateUpdated"));
    ASSERT_TRUE(waitUntil([&] { return !menu.isCurrentUserMuted(); }));
    EXPECT_EQ(menu.itemNames().value(0), "Mute My Microphone");

    meeting->setDisableAttendeeUnmute(true);
    // The titles are worked out again from the meeting's present state, which turns "Disable" into
    // "Enable" in the third row.
    menu.updateUI();
    EXPECT_EQ(menu.itemNames().value(2), "Enable Attendee Unmute");

    // A one-to-one call has no attendee-unmute row.
    auto other = personWith(102, "Ada Park");
    auto single = std::make_shared<AdHocMeeting>();
    // Two attendees, the user and one other, make the call one-to-one. The next line checks this
    // first, since the missing row below would otherwise prove nothing.
    single->setAttendees({Session::currentProfile(), other});
    ASSERT_TRUE(single->isOneToOneCall());
    showWindowOf(single);
    // The call was left muted above, so giving it computer audio again meets both conditions, and
    // the menu built next starts out muted.
    call->setAudioEnabled(true);
    MeetingPopoverContentViewController oneToOne(Style::MuteOptions, nullptr, manager.get());
    EXPECT_TRUE(oneToOne.isCurrentUserMuted()) << "muted with computer audio at creation";
    EXPECT_EQ(oneToOne.itemNames(), QStringList({"Unmute My Microphone", "Mute All Others"}));
    // Two rows of 30 and 6 more give 66.
    EXPECT_EQ(oneToOne.preferredHeight(), 66);
}

TEST_F(MeetingPopoverContentTest, AnAttendeesMenuOffersWhatTheAttendeeAndTheMeetingAllow)
{
    showWindowOf(meeting);
    call->setAudioEnabled(true);
    auto ada = personWith(102, "Ada Park", "ada@kivo.example");
    // This participant is described by its own id, name and email flag, with no profile set. Its
    // row expects neither a mute nor a message item, although it is present.
    auto synthesized = std::make_shared<SynthesizedRosterParticipation>();
    synthesized->setParticipantId(103);
    synthesized->setFullName(QStringLiteral("Bo Lind"));
    synthesized->setHasEmail(true);
    synthesized->setStatus(QStringLiteral("present"));
    // The person is the same as in the first rows, and just the status differs, so the lost "Mute"
    // is due to "invited".
    auto away = participationOf(ada);
    away->setStatus(QStringLiteral("invited"));
    // An aggregate gets no mute item even though its row gives the profile a level of 1.
    auto aggregate = participationOf(ada);
    aggregate->setAggregate(true);

    // The volumes pair a profile id with a level. In these rows -1 stands for muted, and a person
    // with no level at all is treated like one who is not muted.
    struct Row {
        const char* what;
        std::shared_ptr<CallParticipation> participation;
        AudioLevels volumes;
        QStringList items;
    };
    const Row rows[] = {
        {"another person speaking", participationOf(ada), {{102, 2}}, {"Mute", "Message", "Email Meeting Info"}},
        {"another person without a volume", participationOf(ada), {}, {"Mute", "Message", "Email Meeting Info"}},
        {"another person muted", participationOf(ada), {{102, -1}}, {"Message", "Email Meeting Info"}},
        {"the user muted, with computer audio", participationOf(user), {{101, -1}}, {"Unmute", "Email Meeting Info"}},
        {"made up before the roster lists it", synthesized, {}, {"Email Meeting Info"}},
        {"not present", away, {}, {"Message", "Email Meeting Info"}},
        {"standing for several", aggregate, {{102, 1}}, {"Message", "Email Meeting Info"}},
        {"no profile", participationOf(nullptr), {{102, 1}}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The levels reach the call before the menu is built, because the items are checked
        // straight after construction with no wait in between.
        call->volumeStateChanged(row.volumes);
        MeetingPopoverContentViewController menu(row.participation, nullptr, manager.get());
        EXPECT_EQ(menu.itemNames(), row.items);
        EXPECT_EQ(menu.numberOfRows(), row.items.size());
    }

    // The user muted without computer audio gets no mute item at all.
    call->setAudioEnabled(false);
    // The same level gave "Unmute" in the table while computer audio was on. With it off the item
    // disappears and is not replaced by "Mute".
    call->volumeStateChanged({{101, -1}});
    MeetingPopoverContentViewController own(participationOf(user), nullptr, manager.get());
    EXPECT_EQ(own.itemNames(), QStringList{"Email Meeting Info"});
    // The row follows a new participation.
    own.updateCallParticipation(participationOf(ada));
    // The last levels name 101 alone, so Ada is offered "Mute", as in the row without a volume.
    EXPECT_EQ(own.itemNames(), QStringList({"Mute", "Message", "Email Meeting Info"}));
}

TEST_F(MeetingPopoverContentTest, RemovingAPresenterIsOfferedToAHostForAnotherPresenterInEventModeOnly)
{
    showWindowOf(meeting);
    auto ada = personWith(102, "Ada Park");
    struct Row {
        const char* what;
        bool speaker;
        bool userHosts;
        bool targetHosts;
        bool eventMode;
        bool offered;
    };
    // The first row meets every condition. The next four each change one of them, so each shows
    // that its condition alone withdraws the offer, and the last changes them all.
    const Row rows[] = {
        {"a presenter, the user hosting, in event mode", true, true, false, true, true},
        {"not a presenter", false, true, false, true, false},
        {"the user does not host", true, false, false, true, false},
        {"the presenter hosts too", true, true, true, true, false},
        {"outside event mode", true, true, false, false, false},
        {"nothing holds", false, false, true, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        auto target = participationOf(ada, row.speaker, row.targetHosts);
        // The menu is handed just the target, so whether the user hosts has to be found among the
        // call's participations, and the user is listed there anew for each row.
        call->setParticipations({participationOf(user, false, row.userHosts), target});
        meeting->setIsEventMode(row.eventMode);
        MeetingPopoverContentViewController menu(target, nullptr, manager.get());
        EXPECT_EQ(menu.itemNames().contains("Remove from Presenters"), row.offered);
        EXPECT_EQ(cellIdentifiers(menu).contains("RemoveFromPresenters"), row.offered);
    }
    // The organizer counts as a host without being a call administrator.
    meeting->setOrganizer(ada);
    // The last row of the table switched event mode off. Without this line the item would be
    // missing for that reason, and the organizer would not be tested at all.
    meeting->setIsEventMode(true);
    // This is a speaker who is not an administrator, which with a hosting user in event mode was
    // offered in the first row. Being the organizer is the one difference.
    auto organizer = participationOf(ada, true);
    call->setParticipations({participationOf(user, false, true), organizer});
    EXPECT_FALSE(MeetingPopoverContentViewController(organizer, nullptr, manager.get())
                     .itemNames()
                     .contains("Remove from Presenters"));
}

TEST_F(MeetingPopoverContentTest, ThePointerSelectsTheRowUnderItAndAClickIsToldThenDeselected)
{
    // The menu keeps a pointer to the delegate, so the delegate is declared first and is destroyed
    // last.
    RecordingDelegate delegate;
    MeetingPopoverContentViewController menu(Style::MeetingPinOptions, &delegate, manager.get());
    menu.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
    // An item view takes its mouse events on the viewport, and visualItemRect answers in the
    // viewport's coordinates, so the events below are sent there.
    QWidget* rows = menu.displayTableView()->viewport();
    const auto rowCentre = [&](int row) {
        return menu.displayTableView()->visualItemRect(menu.displayTableView()->item(row)).center();
    };

    // No button is pressed, so the selection follows from the movement alone.
    QTest::mouseMove(rows, rowCentre(2));
    ASSERT_TRUE(waitUntil([&] { return menu.displayTableView()->currentRow() == 2; }));
    EXPECT_TRUE(menu.displayTableView()->item(2)->isSelected());
    QTest::mouseMove(rows, rowCentre(0));
    ASSERT_TRUE(waitUntil([&] { return menu.displayTableView()->item(0)->isSelected(); }));
    // The row selected before must be given up when the pointer moves on, leaving just one.
    EXPECT_EQ(menu.displayTableView()->selectedItems().size(), 1);

    // Row 1 is "Copy Meeting Info", while the pointer last rested on row 0, so the delegate is
    // told the row clicked and not the one selected earlier.
    QTest::mouseClick(rows, Qt::LeftButton, {}, rowCentre(1));
    EXPECT_EQ(delegate.told, QStringList{"Copy Meeting Info"});
    EXPECT_TRUE(menu.displayTableView()->selectedItems().isEmpty());

    // The event is delivered directly and handled before sendEvent returns, so the exit can be
    // checked without waiting or moving the real pointer.
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(rows, &leave);
    EXPECT_EQ(delegate.told, QStringList({"Copy Meeting Info", "exit"}));
    // Without a delegate a click only deselects.
    menu.setDelegate(nullptr);
    // The row is selected first, so that the empty selection afterwards shows the click handler
    // cleared it.
    menu.displayTableView()->setCurrentRow(3);
    menu.userClickedMeetingPinOptionTableView(3);
    EXPECT_TRUE(menu.displayTableView()->selectedItems().isEmpty());
    EXPECT_EQ(delegate.told.size(), 2);
}

} // namespace kivo::test::meeting_popover_content_view_controller_test
