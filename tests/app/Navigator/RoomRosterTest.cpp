// The chat-room roster and the member editor against the fake service's room store: the rows and
// their geometry as tables; the members sorted with two title rows; a lost push connection; the
// add-members sheet (on the main window, also when asked for before the roster is placed) and
// queue (one request at a time, a messaging-disabled person skipped, 422 stopping);
// leaving and deleting with their confirmations; the removed-member alert (none for a guest); the
// member editor's queues (a member without a membership skipped, a failure stopping the rest) and
// its own protected row.

#include "app/Contacts/ContactsPickerViewController.h"
#include "app/Navigator/EditMemberWindowController.h"
#include "app/Navigator/RoomRosterModel.h"
#include "app/Navigator/RoomRosterViewController.h"
#include "app/Navigator/RosterCellDelegate.h"
#include "app/UIKit/KivoColors.h"
#include "app/UIKit/KivoLaunchpadWindow.h"
#include "common/Models/ChatRooms/ChatRoomMembership.h"
#include "common/Models/People/AnonymousProfile.h"
#include "push/Juggernaut/Juggernaut.h"
#include "tests/app/Navigator/RoomTestSupport.h"

#include <QCheckBox>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QTableWidget>

#include <algorithm>

namespace kivo::test {
namespace room_roster_test {

using Kind = RosterRow::Kind;

TEST(RoomRosterRows, RowTranslationTable)
{
    struct Case {
        int row, present, notPresent;
        RosterRow expected;
    };
    const Case cases[] = {
        {0, 2, 1, {Kind::PresentTitle, -1}},
        {1, 2, 1, {Kind::PresentMember, 0}},
        {2, 2, 1, {Kind::PresentMember, 1}},
        {3, 2, 1, {Kind::NotPresentTitle, -1}},
        {4, 2, 1, {Kind::NotPresentMember, 0}},
        {5, 2, 1, {}},
        {-1, 2, 1, {}},
        // Nobody present: "Present" directly followed by "Not Present".
        {0, 0, 2, {Kind::PresentTitle, -1}},
        {1, 0, 2, {Kind::NotPresentTitle, -1}},
        {3, 0, 2, {Kind::NotPresentMember, 1}},
        {4, 0, 2, {}},
        {1, 0, 0, {Kind::NotPresentTitle, -1}},
        {2, 0, 0, {}},
    };
    for (const Case& c : cases) {
        const RosterRow got = rosterRowAt(c.row, c.present, c.notPresent);
        EXPECT_EQ(got, c.expected) << "row " << c.row << " of " << c.present << "+" << c.notPresent << ": kind "
                                   << int(got.kind) << " index " << got.index;
    }
}

TEST(RoomRosterRows, NameIsCutAt126AndTheStarFollowsIt)
{
    struct Case {
        int measured;
        RosterMemberFrames expected;
    };
    const Case cases[] = {{40, {40, 56}}, {126, {126, 142}}, {127, {126, 138}}, {300, {126, 138}}, {0, {0, 16}}};
    for (const Case& c : cases)
        EXPECT_EQ(rosterMemberFrames(c.measured), c.expected) << "measured " << c.measured;
}

class RoomRosterTest : public RoomWindowsTest {
protected:
    void TearDown() override
    {
        dropRoster();
        RoomWindowsTest::TearDown();
    }
    // The host goes with the sheets left on it ended first.
    void dropRoster()
    {
        if (rosterHost)
            for (QWidget* sheet = WindowSheets::attachedSheet(rosterHost); sheet;
                 sheet = WindowSheets::attachedSheet(rosterHost)) {
                WindowSheets::endSheet(sheet);
                if (WindowSheets::attachedSheet(rosterHost) == sheet)
                    break;
            }
        delete rosterHost.data();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The roster of `room` in a host window of its own, shown.
    RoomRosterViewController* showRoster(const std::shared_ptr<ChatRoom>& room)
    {
        rosterHost = new QWidget;
        rosterHost->resize(400, 500);
        auto* roster = new RoomRosterViewController(room, rosterHost);
        rosterHost->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(rosterHost));
        return roster;
    }
    static QStringList rowTexts(const RoomRosterViewController& roster)
    {
        QStringList rows;
        const RoomRosterModel* model = roster.model();
        for (int row = 0; row < model->rowCount(); ++row) {
            const QModelIndex index = model->index(row);
            QString text = index.data().toString();
            if (index.data(RoomRosterModel::IsAdminRole).toBool())
                text += " *";
            rows << text;
        }
        return rows;
    }
    KivoAlert* sheetOnRosterWindow() const { return qobject_cast<KivoAlert*>(WindowSheets::attachedSheet(rosterHost)); }
    // Waits until `done`, noting the most membership requests ever under way at once.
    bool waitNotingConcurrency(const std::function<bool()>& done, int& most)
    {
        return waitUntil([&] {
            most = std::max(most, int(manager->operationCount()));
            return done();
        });
    }

    QPointer<QWidget> rosterHost;
};

TEST_F(RoomRosterTest, MembersSortedUnderTwoTitlesAndEveryoneNotPresentWhenThePushConnectionGoes)
{
    ASSERT_TRUE(service().seedConversations(seed({designRoom()})));
    const std::shared_ptr<ChatRoom> room = loadRoom(7);
    // A guest listed among the subscribers holds no membership: not listed.
    auto guest = std::make_shared<AnonymousProfile>();
    guest->setFullName(QStringLiteral("Aaron Guest"));
    ChatRoom::ProfileList withGuest = room->subscribers();
    withGuest << guest;
    room->setSubscribers(withGuest);
    RoomRosterViewController* roster = showRoster(room);

    EXPECT_EQ(rowTexts(*roster), (QStringList{"Present", "amy Able", "Bob Brown", "Me *", "Not Present", "Cy Cole"}));
    EXPECT_EQ(roster->model()->rowCount(), room->subscribers().size() + room->nonSubscribers().size() + 2)
        << "the sorted lists are written back into the room";
    EXPECT_EQ(roster->model()->index(1).data(Qt::ForegroundRole).value<QColor>(), KivoColors::rosterGrayTextColor());
    EXPECT_EQ(roster->model()->index(5).data(Qt::ForegroundRole).value<QColor>(),
              KivoColors::rosterGrayDisabledTextColor());
    EXPECT_EQ(roster->tableView()->visualRect(roster->model()->index(0)).height(), kRosterTitleRowHeight);
    EXPECT_EQ(roster->tableView()->visualRect(roster->model()->index(1)).height(), kRosterMemberRowHeight);

    room->didDisconnect(*Juggernaut::sharedInstance(), true);
    ASSERT_TRUE(waitUntil([&] { return roster->model()->present().isEmpty(); }));
    EXPECT_EQ(rowTexts(*roster), (QStringList{"Present", "Not Present", "amy Able", "Bob Brown", "Cy Cole", "Me *"}));

    // Double clicks: a title and an unregistered member open nothing, a registered member her
    // one-to-one conversation.
    log.clear();
    roster->didDoubleClickRow(0);
    roster->didDoubleClickRow(4);
    EXPECT_TRUE(log.isEmpty()) << log.join('\n').toStdString();
    roster->didDoubleClickRow(2);
    EXPECT_EQ(log, QStringList{"showConversationForProfiles 1"});
}

TEST_F(RoomRosterTest, AddMembersOneRequestAtATimeSkippingMessagingDisabledAndStoppingAt422)
{
    // A success answers the room as it then is.
    const auto added = FakeRestService::Response::json(
        QJsonObject{
            {"id", 7},
            {"name", "Design"},
            {"subscribers", QJsonArray{QJsonObject{{"id", kMe}, {"full_name", "Me"}}}},
            {"chat_room_memberships",
             QJsonArray{QJsonObject{{"id", 7001}, {"role", "admin"}, {"member_type", "Profile"}, {"member_id", kMe}}}}},
        201);
    const auto disabled = FakeRestService::Response::json(
        QJsonObject{{"errors", QJsonObject{{"permissions", QJsonArray{QJsonObject{{"code", 8002}}}}}}}, 422);
    const auto invalid = FakeRestService::Response::json(QJsonObject{{"errors", QJsonObject{}}}, 422);
    struct Case {
        const char* name;
        QList<FakeRestService::Response> answers;
        qsizetype requests;
        QStringList queued;
        QString sheet;
    };
    const Case cases[] = {
        {"the second has messaging disabled",
         {added, disabled, added},
         3,
         {"Feature Disabled | Some users could not be added to this room because they have messaging disabled. | "},
         "none"},
        {"the first is refused", {invalid, added}, 1, {}, "The provided parameters were invalid | "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(service().reset());
        ASSERT_TRUE(service().seedConversations(seed({designRoom()})));
        ASSERT_TRUE(service().addRoute("POST", "/chat_rooms/7/memberships", c.answers));
        RoomRosterViewController* roster = showRoster(loadRoom(7));

        roster->contactsPickerDidSelectContacts({personWithId(kAmy), personWithId(kBob), personWithId(kDee)});
        int most = 0;
        ASSERT_TRUE(waitNotingConcurrency(
            [&] {
                return requestsOf("POST", "/chat_rooms/7/memberships").size() == c.requests
                    && manager->operationCount() == 0;
            },
            most));
        ASSERT_TRUE(settle());
        EXPECT_LE(most, 1) << "one membership request at a time";
        EXPECT_TRUE(roster->addContactsArray().isEmpty());
        QList<QJsonObject> members;
        for (const auto& request : requestsOf("POST", "/chat_rooms/7/memberships"))
            members << request.json.toObject().value("member").toObject();
        QList<QJsonObject> picked;
        for (const qint64 id : {kAmy, kBob, kDee})
            picked << QJsonObject{{"profile_id", id}, {"role", "participant"}};
        EXPECT_EQ(members, picked.first(c.requests));
        EXPECT_EQ(queuedAlerts(), c.queued);
        EXPECT_EQ(texts(sheetOnRosterWindow()), c.sheet);
        closeAlerts();
        dropRoster();
    }
}

TEST_F(RoomRosterTest, AddMembersSheetOpensOnTheMainWindowOnceExcludingMembersAndTheChoiceEndsIt)
{
    ASSERT_TRUE(service().seedConversations(seed({designRoom()})));
    // As for a room just created: the chat view asks before its roster is placed in any window.
    auto roster = std::make_unique<RoomRosterViewController>(loadRoom(7));
    roster->inviteToChatRoom();
    QPointer<KivoLaunchpadWindow> sheet = roster->addToChatRoomWindow();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(WindowSheets::sheetParent(sheet), main->window()) << "never a window of the unplaced roster's own";
    ASSERT_TRUE(waitUntil([&] { return WindowSheets::attachedSheet(main->window()) == sheet.data(); }));
    ASSERT_NE(sheet->titleView(), nullptr);
    EXPECT_EQ(sheet->titleView()->text(), "Add Members - Design");
    auto* picker = qobject_cast<ContactsPickerViewController*>(sheet->contentController());
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->callButton()->text(), "Add");
    // A second request while it is open does nothing.
    roster->inviteToChatRoom();
    EXPECT_EQ(roster->addToChatRoomWindow(), sheet.data());

    roster->contactsPickerDidSelectContacts({personWithId(kDee)});
    ASSERT_TRUE(waitUntil([&] { return !roster->addToChatRoomWindow() && settle(); }));
    EXPECT_EQ(requestsOf("POST", "/chat_rooms/7/memberships").size(), 1);
    EXPECT_TRUE(waitUntil([&] { return rowTexts(*roster).contains("Dee Dunn"); })) << "the answered room is shown";
    // Ended: it opens again.
    roster->showContactWindow();
    EXPECT_NE(roster->addToChatRoomWindow(), nullptr);
    roster->endAddMembersSheet();
    EXPECT_EQ(roster->addToChatRoomWindow(), nullptr);
}

TEST_F(RoomRosterTest, LeaveAndDeleteConfirmationsAreApplicationModalWithTheirTexts)
{
    struct Case {
        const char* autoDomain;
        QString expected;
    };
    const Case notLeavable[] = {
        {"kivo.test",
         "Cannot Leave Room | This room includes everyone in the kivo.test domain. You cannot leave the room."},
        {"", "You are not allowed to leave this room. | "},
    };
    for (const Case& c : notLeavable) {
        const auto room = std::static_pointer_cast<ChatRoom>(ChatRoom::modelWithDictionary(
            QJsonObject{{"id", 7}, {"name", "Design"}, {"leavable", false}, {"auto_domain", c.autoDomain}}));
        RoomRosterViewController* roster = showRoster(room);
        roster->leaveRoomItemSelected();
        ASSERT_EQ(freeAlerts().size(), 1);
        EXPECT_EQ(texts(freeAlerts().first()), c.expected);
        closeAlerts();
        dropRoster();
    }

    ASSERT_TRUE(service().seedConversations(seed({designRoom()})));
    RoomRosterViewController* roster = showRoster(loadRoom(7));
    roster->leaveRoomItemSelected();
    roster->leaveRoomItemSelected();
    ASSERT_EQ(freeAlerts().size(), 1) << "a second leave confirmation is dropped";
    KivoAlert* leave = freeAlerts().first();
    EXPECT_EQ(leave->windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(texts(leave),
              "Leave Chat Room - Design | Are you sure you want to permanently leave the chat room "
              "\"Design\"? By leaving this chat room, you will no longer have access to it.");
    ASSERT_EQ(leave->buttons().size(), 2);
    EXPECT_EQ(leave->buttons()[0]->text(), "Cancel");
    EXPECT_EQ(leave->buttons()[1]->text(), "Leave");
    press(leave, "Cancel");
    EXPECT_EQ(roster->leaveRoomAlert(), nullptr);

    roster->deleteRoomItemSelected();
    roster->deleteRoomItemSelected();
    ASSERT_EQ(freeAlerts().size(), 1) << "a new delete confirmation replaces the open one";
    KivoAlert* remove = freeAlerts().first();
    EXPECT_EQ(remove->windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(texts(remove),
              "Delete Chat Room - Design | Are you sure you want to permanently delete the chat room "
              "\"Design\"?");
    EXPECT_TRUE(requestsOf("DELETE", "/chat_rooms/7").isEmpty()) << "nothing sent before the confirmation";
}

TEST_F(RoomRosterTest, DeletingShowsChatRoomDeletedToTheDeleterAndClosesTheTab)
{
    ASSERT_TRUE(service().seedConversations(seed({designRoom()})));
    const std::shared_ptr<ChatRoom> room = loadRoom(7);
    navigator->active = room;
    RoomRosterViewController* roster = showRoster(room);
    roster->deleteRoomItemSelected();
    ASSERT_EQ(freeAlerts().size(), 1);
    press(freeAlerts().first(), "Delete");
    ASSERT_TRUE(waitUntil([&] { return sheetOnRosterWindow() != nullptr; }));
    EXPECT_EQ(requestsOf("DELETE", "/chat_rooms/7").size(), 1);
    EXPECT_EQ(texts(sheetOnRosterWindow()), "Chat Room Deleted | The chat room \"Design\" has been deleted.");
    EXPECT_TRUE(log.contains("closeActiveConversation 7")) << log.join('\n').toStdString();
    EXPECT_FALSE(roster->isDelegateOfRoom());
}

TEST_F(RoomRosterTest, TheLastAdministratorWhoLeavesIsToldAndStaysADelegate)
{
    ASSERT_TRUE(service().seedConversations(seed({designRoom()})));
    RoomRosterViewController* roster = showRoster(loadRoom(7));
    roster->leaveRoomItemSelected();
    ASSERT_EQ(freeAlerts().size(), 1);
    press(freeAlerts().first(), "Leave");
    ASSERT_TRUE(waitUntil([&] { return !queuedAlerts().isEmpty() && settle(); }));
    EXPECT_EQ(requestsOf("DELETE", "/chat_rooms/7/profiles/1").size(), 1);
    EXPECT_EQ(queuedAlerts(), QStringList{" | Error | Room must have at least one administrator."});
    EXPECT_TRUE(roster->isDelegateOfRoom());
}

TEST_F(RoomRosterTest, APushedUpdateWithoutTheUserClosesTheRoomExceptInAGuestSession)
{
    struct Case {
        bool guest;
        QString sheet;
        bool delegate;
    };
    const Case cases[] = {{false, "You have been removed from this room. | ", false}, {true, "none", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.guest ? "guest" : "member");
        ASSERT_TRUE(service().seedConversations(seed({designRoom()})));
        const std::shared_ptr<ChatRoom> room = loadRoom(7);
        RoomRosterViewController* roster = showRoster(room);
        if (c.guest)
            Session::setCurrentSession(std::make_shared<AnonymousProfile>());
        // The service's room after the user was removed.
        const auto pushed = std::static_pointer_cast<ChatRoom>(ChatRoom::modelWithDictionary(
            QJsonObject{{"id", 7},
                        {"name", "Design"},
                        {"subscribers", QJsonArray{QJsonObject{{"id", kBob}, {"full_name", "Bob Brown"}}}},
                        {"non_subscribers", QJsonArray{}},
                        {"chat_room_memberships",
                         QJsonArray{QJsonObject{
                             {"id", 7003}, {"role", "admin"}, {"member_type", "Profile"}, {"member_id", kBob}}}}}));
        room->handlePushObject(pushed, QJsonObject(), QStringLiteral("update"));
        ASSERT_TRUE(waitUntil([&] {
            return rowTexts(*roster) == QStringList{"Present", "Bob Brown *", "Not Present"};
        }));
        EXPECT_EQ(texts(sheetOnRosterWindow()), c.sheet);
        EXPECT_EQ(roster->isDelegateOfRoom(), c.delegate);
        dropRoster();
        Session::setCurrentSession(me);
    }
}

// The member editor

class EditMemberWindowTest : public RoomRosterTest {
protected:
    void TearDown() override
    {
        if (editor)
            editor->close();
        RoomRosterTest::TearDown();
    }
    void openEditor(const QJsonObject& room)
    {
        ASSERT_TRUE(service().seedConversations(seed({room})));
        roster = showRoster(loadRoom(7));
        roster->editMembersItemSelected();
        editor = roster->editMemberWindowController();
        ASSERT_TRUE(editor);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(editor));
    }
    QStringList names() const
    {
        QStringList rows;
        for (const ProfileSelectedState& state : editor->members())
            rows << state.profile->fullName();
        return rows;
    }
    QCheckBox* box(int row) const
    {
        QWidget* cell = editor->tableView()->cellWidget(row, EditMemberWindowController::CheckColumn);
        return cell ? cell->findChild<QCheckBox*>() : nullptr;
    }
    QString role(int row) const
    {
        QWidget* cell = editor->tableView()->cellWidget(row, EditMemberWindowController::RoleColumn);
        QLabel* label = cell ? cell->findChild<QLabel*>() : nullptr;
        return label ? label->text() : QStringLiteral("?");
    }

    RoomRosterViewController* roster = nullptr;
    QPointer<EditMemberWindowController> editor;
};

TEST_F(EditMemberWindowTest, OwnRowIsProtectedAndTheButtonsFollowTheTicks)
{
    openEditor(designRoom());
    EXPECT_EQ(editor->windowTitle(), "Edit Members - Design");
    EXPECT_EQ(names(), (QStringList{"amy Able", "Bob Brown", "Cy Cole", "Me"}));
    EXPECT_EQ(role(3), "Administrator");
    EXPECT_EQ(role(0), "");
    ASSERT_TRUE(box(3));
    EXPECT_FALSE(box(3)->isEnabled());
    EXPECT_FALSE(editor->makeAdminButton()->isEnabled());
    EXPECT_FALSE(editor->removeMemberButton()->isEnabled());

    box(1)->click();
    EXPECT_TRUE(editor->makeAdminButton()->isEnabled());
    EXPECT_TRUE(editor->removeMemberButton()->isEnabled());
    box(1)->click();
    EXPECT_FALSE(editor->makeAdminButton()->isEnabled());

    // The first column's header ticks everyone but the user.
    editor->headerClicked(EditMemberWindowController::CheckColumn);
    QList<bool> ticked;
    for (int row = 0; row < 4; ++row)
        ticked << box(row)->isChecked();
    EXPECT_EQ(ticked, (QList<bool>{true, true, true, false}));
    editor->checkButtonClicked(3);
    EXPECT_FALSE(editor->members()[3].selected) << "the own row never takes a tick";
}

TEST_F(EditMemberWindowTest, MakeAdministratorQueueSkipsAMemberWithoutMembershipAndStopsAtAFailure)
{
    openEditor(designRoom());
    // amy, Bob and Cy ticked; the answer for amy says Bob is no longer a member.
    const QJsonObject withoutBob{
        {"id", 7},
        {"name", "Design"},
        {"subscribers",
         QJsonArray{QJsonObject{{"id", kMe}, {"full_name", "Me"}},
                    QJsonObject{{"id", kBob}, {"full_name", "Bob Brown"}},
                    QJsonObject{{"id", kAmy}, {"full_name", "amy Able"}}}},
        {"non_subscribers", QJsonArray{QJsonObject{{"id", kCy}, {"full_name", "Cy Cole"}}}},
        {"chat_room_memberships",
         QJsonArray{
             QJsonObject{{"id", 7001}, {"role", "admin"}, {"member_type", "Profile"}, {"member_id", kMe}},
             QJsonObject{{"id", 7002}, {"role", "admin"}, {"member_type", "Profile"}, {"member_id", kAmy}},
             QJsonObject{{"id", 7004}, {"role", "participant"}, {"member_type", "Profile"}, {"member_id", kCy}}}}};
    ASSERT_TRUE(service().addRoute("PUT", "/chat_rooms/7/profiles/2", FakeRestService::Response::json(withoutBob)));
    box(0)->click();
    box(1)->click();
    box(2)->click();

    editor->makeAdminButton()->click();
    EXPECT_FALSE(box(0)->isChecked()) << "the ticks are cleared as the queue starts";
    EXPECT_FALSE(editor->makeAdminButton()->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return editor->makeAdminQueue().isEmpty() && settle(); }));
    QStringList sent;
    for (const auto& request : service().requests())
        if (request.method == "PUT")
            sent << request.path;
    EXPECT_EQ(sent, (QStringList{"/chat_rooms/7/profiles/2", "/chat_rooms/7/profiles/4"}));
    EXPECT_EQ(role(2), "Administrator");
    EXPECT_TRUE(rowTexts(*roster).contains("Cy Cole *")) << "the roster shows the editor's room";

    // A refused first request: the second is never sent.
    ASSERT_TRUE(service().addRoute("DELETE", "/chat_rooms/7/profiles/2",
                                   FakeRestService::Response::json(QJsonObject{{"errors", QJsonObject{}}}, 422)));
    const qsizetype before = service().requests().size();
    box(0)->click();
    box(1)->click();
    editor->removeMemberButton()->click();
    ASSERT_TRUE(waitUntil([&] { return sheetOnRosterWindow() != nullptr && settle(); }));
    EXPECT_EQ(texts(sheetOnRosterWindow()), "The provided parameters were invalid | ");
    EXPECT_EQ(service().requests().size(), before + 1);
    EXPECT_TRUE(editor->removeQueue().isEmpty());
    EXPECT_EQ(names(), (QStringList{"amy Able", "Bob Brown", "Cy Cole", "Me"}));
}

TEST_F(EditMemberWindowTest, RemovingMembersTakesThemOutHereAndInTheRoster)
{
    openEditor(designRoom());
    box(1)->click();
    box(2)->click();
    editor->removeMemberButton()->click();
    ASSERT_TRUE(waitUntil([&] { return editor->removeQueue().isEmpty() && settle(); }));
    EXPECT_EQ(requestsOf("DELETE", "/chat_rooms/7/profiles/3").size(), 1);
    EXPECT_EQ(requestsOf("DELETE", "/chat_rooms/7/profiles/4").size(), 1);
    EXPECT_EQ(names(), (QStringList{"amy Able", "Me"}));
    EXPECT_EQ(rowTexts(*roster), (QStringList{"Present", "amy Able", "Me *", "Not Present"}));
}

TEST_F(EditMemberWindowTest, GivingUpTheOwnAdministratorRoleOfAClosedRoomClosesTheEditorAndTheSheet)
{
    openEditor(designRoom({{"admin_ids", QJsonArray{kMe, kBob}}}));
    roster->showContactWindow();
    ASSERT_NE(roster->addToChatRoomWindow(), nullptr);
    editor->removeAdminButtonClicked(3);
    ASSERT_TRUE(waitUntil([&] { return (!editor || !editor->isVisible()) && !roster->addToChatRoomWindow(); }));
    EXPECT_EQ(requestsOf("PUT", "/chat_rooms/7/profiles/1").size(), 1);
    EXPECT_EQ(rowTexts(*roster), (QStringList{"Present", "amy Able", "Bob Brown *", "Me", "Not Present", "Cy Cole"}));
}

TEST_F(EditMemberWindowTest, TheLastAdministratorKeepsTheRole)
{
    openEditor(designRoom());
    editor->removeAdminButtonClicked(3);
    ASSERT_TRUE(waitUntil([&] { return !queuedAlerts().isEmpty() && settle(); }));
    EXPECT_EQ(queuedAlerts(), QStringList{" | Error | Room must have at least one administrator."});
    EXPECT_TRUE(editor);
    EXPECT_EQ(role(3), "Administrator");
}

} // namespace room_roster_test
} // namespace kivo::test
