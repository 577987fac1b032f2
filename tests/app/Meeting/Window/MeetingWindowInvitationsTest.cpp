// The meeting window bringing people in, against the fake REST service: the invite sheet (whom it
// offers, one attendance request per chosen person, a failure's alert and log while the others
// join), one sheet at a time with the floating controls hidden first, the add-presenters sheet's
// request, remote mute as the host's setting allows, and the meeting-ID menu with each choice.

#include "app/Contacts/ContactListModel.h"
#include "app/Contacts/ContactListTable.h"
#include "app/Contacts/ContactsPickerViewController.h"
#include "app/Meeting/Controls/MeetingControlsWindowController.h"
#include "app/Meeting/Panes/MeetingPopoverContentViewController.h"
#include "app/Meeting/Panes/ParticipationsPickerViewController.h"
#include "app/Meeting/Window/CallDecorator.h"
#include "app/Meeting/Window/MeetingInfoWindowController.h"
#include "app/UIKit/KivoLaunchpadWindow.h"
#include "app/UIKit/KivoPopover.h"
#include "app/UIKit/TokenTextField.h"
#include "app/UIKit/WindowSheets.h"
#include "common/Models/People/ProfileManager.h"
#include "platform/ManualClock.h"
#include "tests/app/Meeting/Window/MeetingWindowTestSupport.h"
#include "tests/support/LogCapture.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QJsonArray>
#include <QListWidget>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QSet>
#include <QTest>

namespace kivo::test::meeting_window_invitations_test {

using namespace meeting_window_test_support;
using namespace std::chrono_literals;
using Response = FakeRestService::Response;

// The mail name is the first word of the full name in lower case, so "Ada Park" gives "ada" before
// the at sign. Two people sharing a first name would therefore share an address.
QJsonObject personJson(qint64 id, const QString& name, bool registered = true)
{
    return {{"id", id},
            {"full_name", name},
            {"email", name.section(' ', 0, 0).toLower() + "@kivo.example"},
            {"registered?", registered}};
}

// The cast is not checked at run time, so the JSON must describe a profile; personJson() gives a
// dictionary that fits.
std::shared_ptr<Profile> personFrom(const QJsonObject& json)
{
    return std::static_pointer_cast<Profile>(Profile::modelWithDictionary(json));
}

// Keeps the order of the list, so a comparison with a QStringList checks who comes first as well
// as who is there.
QStringList namesOf(const QList<std::shared_ptr<Profile>>& profiles)
{
    QStringList names;
    for (const auto& profile : profiles)
        names << profile->fullName();
    return names;
}

// The first value named `key` in a JSON value, depth first.
QJsonValue findKey(const QJsonValue& value, const QString& key)
{
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        // An object's own key wins before any child is searched, so a match near the top hides one
        // nested deeper. With {"a": {"id": 1}, "id": 2} the answer for "id" is 2.
        if (object.contains(key))
            return object.value(key);
        // Undefined is the sign for "not found" at each level of the recursion. A key that is
        // present with a JSON null still counts as found and ends the search.
        for (const QJsonValue& child : object)
            if (const QJsonValue found = findKey(child, key); !found.isUndefined())
                return found;
    } else if (value.isArray()) {
        for (const QJsonValue& child : value.toArray())
            if (const QJsonValue found = findKey(child, key); !found.isUndefined())
                return found;
    }
    return QJsonValue::Undefined;
}

// Builds a new list from what the service has recorded so far, in the recorded order. The tests
// call it again inside waitUntil() to see requests arrive, and they rely on the order when they
// pair posted[0] with the first queued response.
QList<FakeRestService::Request> requestsTo(FakeRestService& service, const QString& method, const QString& path)
{
    QList<FakeRestService::Request> found;
    for (const FakeRestService::Request& request : service.requests())
        if (request.method == method && request.path == path)
            found << request;
    return found;
}

class MeetingWindowInvitationsTest : public MeetingWindowTest {
protected:
    // The coordinator is a shared instance that outlives a single test. The alert raised by the
    // refused invitation is not closed in the test's own body, so it is closed here, before the
    // base class takes its part down.
    void TearDown() override
    {
        for (const auto& item : ErrorMessageCoodinator::sharedInstance().alertViews())
            ErrorMessageCoodinator::closeAlert(item.alertView);
        MeetingWindowTest::TearDown();
    }

    // Joins a meeting, shows its window and waits until it is exposed. The checks are EXPECT
    // because ASSERT cannot be used in a function that returns a value; that is why callers test
    // the result for null themselves before using it.
    MeetingWindowController* open()
    {
        MeetingWindowController* window = join(meeting());
        EXPECT_NE(window, nullptr);
        if (window) {
            window->showWindow();
            EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
        }
        return window;
    }

    // The ids are what the tests recognise people by in posted JSON. Dee is the only one without
    // an account, so she can appear among the contacts but not among the registered ones.
    const QJsonObject ada = personJson(102, "Ada Park");
    const QJsonObject bo = personJson(103, "Bo Lind");
    const QJsonObject cy = personJson(104, "Cy Moss");
    const QJsonObject dee = personJson(105, "Dee Vance", false);
};

TEST_F(MeetingWindowInvitationsTest, TheInviteSheetOffersRegisteredNonAttendeesAndAsksForEachChosenPerson)
{
    ASSERT_TRUE(service().addRoute("GET", "/v3/contacts", Response::json(QJsonArray{ada, bo, cy, dee})));
    ASSERT_TRUE(service().addRoute("GET", "/v3/registered_contacts", Response::json(QJsonArray{ada, bo, cy})));
    // The two responses are used in turn: the first request gets 422 and the second 201. Which
    // person's request comes first is not fixed, so the test reads it back from the recorded
    // requests later.
    ASSERT_TRUE(service().addRoute("POST", "/meetings/700/attendances",
                                   QList<Response>{Response::json(QJsonObject{{"errors", "refused"}}, 422),
                                                   Response::json(QJsonObject{{"id", 1}}, 201)}));
    MeetingWindowController* window = open();
    ASSERT_NE(window, nullptr);
    const std::shared_ptr<Meeting> held = window->meeting();
    // Ada is made the only attendee, which both keeps her off the sheet and sets the base for the
    // later count: Ada plus one accepted person makes 2.
    held->setAttendees({personFrom(ada)});

    // The floating controls, shown, hide before the sheet comes.
    auto clock = std::make_shared<ManualClock>();
    // The manual clock is kept so that the test decides when time passes for these controls.
    // Setting the window as parent hands it their ownership, so nothing here deletes them.
    auto* floating = new MeetingControlsWindowController(window, clock, manager.get());
    floating->setParent(window);
    floating->showMeetingControls();
    ASSERT_NE(floating->slideAnimation(), nullptr);
    // Jumping to the end of the animation completes the slide at once instead of waiting for it in
    // real time. State 2 has to be reached first, or the change to 3 below would prove nothing.
    floating->slideAnimation()->setCurrentTime(floating->slideAnimation()->duration());
    ASSERT_EQ(floating->meetingControlsAnimationState(), 2);

    window->showAddCallersWindow(nullptr);
    // Time on the manual clock moves only here. The picker and the sheet are looked up after this
    // step, once the controls have gone into state 3.
    clock->advance(110ms);
    EXPECT_EQ(floating->meetingControlsAnimationState(), 3);
    ContactsPickerViewController* picker = window->contactsViewController();
    KivoLaunchpadWindow* sheet = window->addCallersWindow();
    ASSERT_NE(picker, nullptr);
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(WindowSheets::attachedSheet(window), sheet);
    EXPECT_EQ(sheet->titleView()->text(), "Invite Others");
    EXPECT_EQ(picker->callButton()->text(), "Invite");
    EXPECT_EQ(picker->searchField()->placeholderText(), "Search All Contacts");
    // The height is measured against a picker built on the spot, so the check holds the difference
    // of 108 and not an absolute height that a change of layout would upset.
    EXPECT_EQ(picker->height(), ContactsPickerViewController(QStringLiteral("x")).height() - 108);
    // Neither Ada (an attendee), Dee (no account) nor the user.
    ASSERT_TRUE(waitUntil([&] { return picker->listTable()->model()->rowCount() == 3; }));
    QStringList offered;
    for (const ContactRow& row : picker->listTable()->model()->rows())
        offered << row.title;
    EXPECT_EQ(offered, QStringList({"My Contacts", "Bo Lind", "Cy Moss"}));

    // No second sheet while one is up.
    window->showAddCallersWindow(nullptr);
    // The presenters' sheet obeys the same limit as a second invite sheet. Comparing pointers
    // shows that the first picker and sheet were kept, not replaced by equal ones.
    window->showAddPresentersWindow(nullptr);
    EXPECT_EQ(window->contactsViewController(), picker);
    EXPECT_EQ(window->addCallersWindow(), sheet);
    EXPECT_EQ(window->participationsViewController(), nullptr);

    // Capture starts here and the alert count is taken here, so that only what the invitations
    // cause is counted: one more error line and one more alert.
    LogCapture logs;
    const qsizetype alertsBefore = ErrorMessageCoodinator::sharedInstance().alertViews().size();
    picker->addTokenWithProfile(personFrom(bo));
    picker->addTokenWithProfile(personFrom(cy));
    picker->callButtonTouched();
    // The sheet is gone as soon as the button's handler returns. These checks do not wait, so
    // closing it must not depend on the answers to the requests.
    EXPECT_EQ(window->contactsViewController(), nullptr);
    EXPECT_EQ(window->addCallersWindow(), nullptr);
    EXPECT_EQ(WindowSheets::attachedSheet(window), nullptr);
    // Both people are recorded as added by the user before any answer is in, so the one who is
    // refused stays on this list too. The panel cases at the end of the test rely on that when
    // they treat both Bo and Cy as invited.
    EXPECT_EQ(namesOf(window->attendeesAddedByCurrentUser()), QStringList({"Bo Lind", "Cy Moss"}));

    // One request per person; the first to arrive is refused, the other person joins the attendees.
    ASSERT_TRUE(waitUntil([&] { return requestsTo(service(), "POST", "/meetings/700/attendances").size() == 2; }));
    ASSERT_TRUE(settle());
    const auto posted = requestsTo(service(), "POST", "/meetings/700/attendances");
    // The 422 was first in the queue, so the person in the first recorded request is the refused
    // one. The set comparison below accepts either order, as long as 103 and 104 were each asked
    // for once.
    const qint64 refused = findKey(posted[0].json, "profile_id").toInteger();
    const qint64 accepted = findKey(posted[1].json, "profile_id").toInteger();
    EXPECT_EQ(QSet<qint64>({refused, accepted}), QSet<qint64>({103, 104}));
    ASSERT_TRUE(waitUntil([&] { return held->attendees().size() == 2; }));
    // The person who joins is added at the end, behind Ada, so the last attendee is the accepted
    // one.
    EXPECT_EQ(held->attendees().last()->modelId(), accepted);
    EXPECT_EQ(logs.count(log::Level::Error, "error adding attendee: "), 1);
    EXPECT_EQ(ErrorMessageCoodinator::sharedInstance().alertViews().size(), alertsBefore + 1);

    // The next sheet leaves out whoever joined.
    window->showAddCallersWindow(nullptr);
    ASSERT_NE(window->contactsViewController(), nullptr);
    // Two rows now: the heading and the refused person, who is not an attendee and so may be
    // invited again.
    ASSERT_TRUE(waitUntil([&] { return window->contactsViewController()->listTable()->model()->rowCount() == 2; }));
    EXPECT_EQ(window->contactsViewController()->listTable()->model()->rows().last().profile->modelId(), refused);
    window->cancelAddCallers();
    EXPECT_EQ(WindowSheets::attachedSheet(window), nullptr);

    // Someone the user invited joining opens the right panel, unless the window is in full screen;
    // anyone else joining leaves it as it is.
    const auto joining = [&](const QJsonObject& person) {
        // The participation's id is the person's id plus 1000, so Bo with 103 gets 1103. This
        // keeps it apart from the profile ids used in the same test.
        const QJsonObject json{
            {"id", person.value("id").toInteger() + 1000}, {"status", "present"}, {"profile", person}};
        window->didAddParticipation(
            window->call(), std::static_pointer_cast<CallParticipation>(CallParticipation::modelWithDictionary(json)));
    };
    const struct {
        const char* name;
        QJsonObject person;
        bool fullScreen;
        bool opens;
    } cases[] = {
        {"invited", bo, false, true}, {"not invited", dee, false, false}, {"invited, full screen", cy, true, false}};
    // The full-screen case stands last because nothing in the loop leaves full screen again; a
    // case after it would no longer test an ordinary window.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The call toggles the panel, so it is made only when the panel is open. Each case must
        // start collapsed, otherwise "opens" could not be told from "was open already".
        if (!window->isRightPanelCollapsed())
            window->expandOrCollapseRightPanel();
        ASSERT_TRUE(window->isRightPanelCollapsed());
        if (c.fullScreen) {
            window->setFullScreen(true);
            ASSERT_TRUE(window->isWindowInFullScreenMode());
        }
        joining(c.person);
        EXPECT_EQ(window->isRightPanelCollapsed(), !c.opens);
    }
}

TEST_F(MeetingWindowInvitationsTest, TheAddPresentersSheetPostsTheChosenParticipationsIds)
{
    // The participations' ids 2 and 5 differ from the profile ids 102 and 105 on purpose of the
    // final check: [2, 5] can only come from the participations. Dee has no account and is still
    // offered here, unlike on the invite sheet.
    ASSERT_TRUE(service().addRoute(
        "GET", "/calls/4711/non_speakers",
        Response::json(QJsonArray{QJsonObject{{"id", 2}, {"status", "present"}, {"profile", ada}},
                                  QJsonObject{{"id", 5}, {"status", "present"}, {"profile", dee}}})));
    ASSERT_TRUE(service().addRoute("POST", "/calls/4711/add_speakers", Response::json(QJsonObject{})));
    MeetingWindowController* window = open();
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(Call::activeCall(), window->call());

    window->showAddPresentersWindow(nullptr);
    ParticipationsPickerViewController* picker = window->participationsViewController();
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(window->addCallersWindow()->titleView()->text(), "Add Presenters");
    EXPECT_EQ(picker->callButton()->text(), "Add");
    window->showAddCallersWindow(nullptr);
    EXPECT_EQ(window->contactsViewController(), nullptr) << "no invite sheet over it";

    // The list is filled by the answer to the GET. Selecting everything before both entries are in
    // would post too few ids.
    ASSERT_TRUE(waitUntil([&] { return picker->potentialInviteeArray().size() == 2; }));
    picker->selectAllButtonClicked();
    // Goes through the real button, so its connection to the handler is covered as well as the
    // handler itself.
    picker->callButton()->click();
    EXPECT_EQ(window->participationsViewController(), nullptr);
    EXPECT_EQ(WindowSheets::attachedSheet(window), nullptr);
    ASSERT_TRUE(waitUntil([&] { return !requestsTo(service(), "POST", "/calls/4711/add_speakers").isEmpty(); }));
    const auto posted = requestsTo(service(), "POST", "/calls/4711/add_speakers");
    EXPECT_EQ(findKey(posted[0].json, "participation_ids").toArray(), QJsonArray({2, 5}));
}

TEST_F(MeetingWindowInvitationsTest, RemoteMuteGoesOutOnlyWhenTheUserMayMuteOthersOrMutesThemselves)
{
    MeetingWindowController* window = open();
    ASSERT_NE(window, nullptr);
    const std::shared_ptr<Call> call = window->call();
    // Profile 102 takes part under participation id 2, which is the id in the mute route below.
    const std::shared_ptr<Profile> other = call->participationWithProfileId(102)->profile();
    const std::shared_ptr<Profile> self = call->participationWithProfileId(kUserId)->profile();
    const QString refusal = "Muting Disabled | Muting others has been disabled by the host. | OK";
    struct Row {
        const char* what;
        bool self;
        bool disabledByHost;
        bool userPresents;
        bool requestSent;
        bool alert;
    };
    // The host's setting blocks muting others unless the user presents: row two gets the refusal
    // and no request, row three has the same setting and gets through. Muting oneself ignores the
    // setting and sends nothing; it only changes the call's own muted state.
    const Row rows[] = {
        {"another person, muting allowed", false, false, false, true, false},
        {"another person, refused by the host", false, true, false, false, true},
        {"another person, the user presents", false, true, true, true, false},
        {"the user", true, true, false, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ErrorMessageCoodinator::clearAttachedAlertViewsForWindow(window);
        window->meeting()->setDisableRemoteMute(row.disabledByHost);
        call->participationWithProfileId(kUserId)->setSpeaker(row.userPresents);
        call->setMuted(false);
        // Resetting the service between rows keeps an earlier row's request out of the count, so
        // the route has to be added again. The alerts are cleared above for the same reason.
        ASSERT_TRUE(service().reset());
        ASSERT_TRUE(service().addRoute("POST", "/call_participations/2/mute", Response::json(QJsonObject{})));
        window->userTouchedRemoteMuteProfile(row.self ? self : other);
        // Two of the rows expect no request. Without letting pending work finish first, that check
        // would pass even if a request were still on its way.
        ASSERT_TRUE(settle());
        EXPECT_EQ(requestsTo(service(), "POST", "/call_participations/2/mute").size(), row.requestSent ? 1 : 0);
        EXPECT_EQ(alertsFor(window), row.alert ? QStringList{refusal} : QStringList{});
        EXPECT_EQ(call->muted(), row.self);
    }
    call->setMuted(false);
}

TEST_F(MeetingWindowInvitationsTest, TheMeetingIdMenuOpensOnlyWhenUnlockedAndClosesAfterEachChoice)
{
    MeetingWindowController* window = open();
    ASSERT_NE(window, nullptr);
    // A child of the window that lives on the stack. It is destroyed when the test returns and
    // takes itself out of its parent then, so the window must still exist at that point.
    QPushButton anchor(window);
    anchor.setGeometry(300, 200, 120, 24);
    anchor.show();
    const std::shared_ptr<Meeting> held = window->meeting();

    held->setBridgeLocked(true);
    window->showMeetingPinMenu(&anchor);
    EXPECT_EQ(window->meetingPinPopoverContentViewController(), nullptr) << "no menu for a locked meeting";
    held->setBridgeLocked(false);

    QClipboard* clipboard = QGuiApplication::clipboard();
    struct Row {
        const char* item;
        QString clipboard; // what the clipboard holds after it ("before" when untouched)
    };
    // The link row expects an empty clipboard, not "before", because the meeting has no join URL
    // yet: the choice does write, but writes nothing readable. The last part of the test sets a
    // URL and repeats it.
    const Row rows[] = {
        {"Copy Meeting Info", CallDecorator::meetingInfoStringForCall(window->call())},
        {"Copy Meeting Link", ""},
        {"Meeting Info", "before"},
        {"Invite Others...", "before"},
    };
    // Becomes null by itself when the window is deleted, which is how the test later sees that the
    // replaced window is gone.
    QPointer<MeetingInfoWindowController> firstInfo;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.item);
        clipboard->setText(QStringLiteral("before"));
        window->showMeetingPinMenu(&anchor);
        KivoPopover* popover = window->meetingPinPopover();
        ASSERT_TRUE(popover->isShown());
        EXPECT_EQ(popover->behavior(), KivoPopover::Behavior::Transient);
        MeetingPopoverContentViewController* content = window->meetingPinPopoverContentViewController();
        ASSERT_NE(content, nullptr);
        // Four items of 30 each plus 6 make a height of 126, so adding or removing an item changes
        // this check.
        EXPECT_EQ(popover->contentSize(), QSize(content->width(), 4 * 30 + 6));
        // Asked again while shown, it stays where it is.
        const QRect shownAt = popover->geometry();
        // The anchor is moved by 40 so that placing the popover anew would show as a different
        // geometry. It is moved back afterwards, so each row starts from the same place.
        anchor.move(anchor.x() + 40, anchor.y());
        window->showMeetingPinMenu(&anchor);
        EXPECT_EQ(popover->geometry(), shownAt);
        anchor.move(anchor.x() - 40, anchor.y());

        // The index is looked up by the item's text, so the rows above need not follow the menu's
        // order.
        content->userClickedMeetingPinOptionTableView(int(content->itemNames().indexOf(row.item)));
        EXPECT_FALSE(popover->isShown());
        EXPECT_EQ(clipboard->text(), row.clipboard);
        if (QString(row.item) == "Meeting Info") {
            firstInfo = window->meetingInfoWindowController();
            ASSERT_NE(firstInfo, nullptr);
            EXPECT_TRUE(firstInfo->isVisible());
            EXPECT_EQ(firstInfo->idTextField()->text(), "1234 56 7890");
        }
    }
    EXPECT_NE(window->contactsViewController(), nullptr) << "the invite sheet came";
    window->cancelAddCallers();

    // A second Meeting Info replaces the first.
    window->showMeetingPinMenu(&anchor);
    // Index 0 has to be Meeting Info and index 2 further down Copy Meeting Link; unlike in the
    // loop, the positions are fixed here and must follow a change in the menu.
    window->meetingPinPopoverContentViewController()->userClickedMeetingPinOptionTableView(0);
    EXPECT_NE(window->meetingInfoWindowController(), firstInfo.data());
    EXPECT_TRUE(firstInfo.isNull() || !firstInfo->isVisible());
    // A deferred delete is not carried out by ordinary event processing outside the loop it was
    // posted in, so it is delivered by hand. Until then the old window may exist but must be
    // hidden, which the check above allows for.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(firstInfo.isNull()) << "the window that was replaced is gone";

    // A meeting with a link copies it.
    held->setMeetingJoinUrl(QStringLiteral("https://kivo.test/j/700"));
    window->showMeetingPinMenu(&anchor);
    window->meetingPinPopoverContentViewController()->userClickedMeetingPinOptionTableView(2);
    EXPECT_EQ(clipboard->text(), "https://kivo.test/j/700");
}

} // namespace kivo::test::meeting_window_invitations_test
