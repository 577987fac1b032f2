// The room sheets through the main window's sheet factory: the settings sheet (trimmed name and
// the open choice saved, a pushed rename keeping what the user typed, pushes that end it, a 404
// with one alert whose OK closes the tab), the create sheet (trimmed validity, the name sent as
// typed, no request without the messaging permission, empty again when reopened) and the room
// list (sorted, row 0 selected, the empty room's count, Return with and without a selection).

#include "app/Navigator/RoomSheets.h"
#include "app/Navigator/CreateRoomWindowController.h"
#include "app/Navigator/EditRoomSettingsWindowController.h"
#include "app/Navigator/RoomsViewController.h"
#include "app/UIKit/KivoColors.h"
#include "app/UIKit/KivoLaunchpadWindow.h"
#include "tests/app/Navigator/RoomTestSupport.h"

#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>

namespace kivo::test {
namespace room_sheets_test {

using Kind = MainWindowController::SheetKind;

// Drives the room sheets the way a user would: a test prepares the fake service, asks the main
// window for a sheet, works its fields and buttons, then checks the requests sent, the navigator's
// log and which sheet is still attached. The sheet factories are static state of
// MainWindowController, so the fixture registers them for each test and empties them afterwards.
// Answers and the closing of sheets come through the event loop, so checks that depend on them
// wait with waitUntil, often with settle() behind it.
class RoomSheetsTest : public RoomWindowsTest {
protected:
    void SetUp() override
    {
        // Registered before the base set-up creates the main window, so the window has its
        // factories from the start.
        registerRoomSheets();
        RoomWindowsTest::SetUp();
    }
    void TearDown() override
    {
        // The base goes first: it ends the sheets still attached and destroys the window while the
        // factories are still in place.
        RoomWindowsTest::TearDown();
        // An empty factory takes a kind out of use again; without this the registrations would
        // carry over into later tests of the same process.
        for (Kind kind : {Kind::RoomsList, Kind::CreateRoom, Kind::RoomSettings})
            MainWindowController::registerSheetFactory(kind, {});
    }

    // Null both when no sheet is attached and when the attached one is of another type, so a wait
    // on !attached<T>() also ends if a different sheet has taken its place.
    template <class T>
    T* attached() const
    {
        return qobject_cast<T*>(WindowSheets::attachedSheet(main->window()));
    }
    // The room's pushed record: its name and whether the user is still an administrator.
    static std::shared_ptr<ChatRoom> pushedRoom(const QString& name, bool userIsAdmin)
    {
        // Bob is an administrator in either case, so userIsAdmin changes only the user's own role.
        // The id 7 matches the room the tests load.
        return std::static_pointer_cast<ChatRoom>(ChatRoom::modelWithDictionary(QJsonObject{
            {"id", 7},
            {"name", name},
            {"chat_room_memberships",
             QJsonArray{
                 QJsonObject{{"id", 7001},
                             {"role", userIsAdmin ? "admin" : "participant"},
                             {"member_type", "Profile"},
                             {"member_id", kMe}},
                 QJsonObject{{"id", 7003}, {"role", "admin"}, {"member_type", "Profile"}, {"member_id", kBob}}}}}));
    }
    // The settings sheet of room 7, filled from the service's answer.
    EditRoomSettingsWindowController* openSettings(const std::shared_ptr<ChatRoom>& room)
    {
        main->showEditRoomSettingsSheetWithRoom(room);
        auto* sheet = attached<EditRoomSettingsWindowController>();
        // EXPECT rather than ASSERT, because ASSERT can't be used in a function that returns a
        // value. Callers therefore check the pointer themselves before using it.
        EXPECT_NE(sheet, nullptr);
        return sheet;
    }
};

TEST_F(RoomSheetsTest, TheRoomActionsTurnOnOnceTheSheetsAreRegistered)
{
    EXPECT_TRUE(main->isActionAvailable(MainWindowController::Action::Rooms));
    EXPECT_TRUE(main->isActionAvailable(MainWindowController::Action::NewRoom));
    EXPECT_TRUE(main->validateMenuItem(QStringLiteral("openChatRoom"), 0));
    // The same window answers differently after this call, so availability follows the registry at
    // the time of asking and is not remembered from the window's creation.
    MainWindowController::registerSheetFactory(Kind::RoomsList, {});
    EXPECT_FALSE(main->isActionAvailable(MainWindowController::Action::Rooms));
}

TEST_F(RoomSheetsTest, SettingsSaveTheTrimmedNameAndTheChoiceAfterAPushedRenameKeptWhatWasTyped)
{
    ASSERT_TRUE(service().seedConversations(seed({designRoom()})));
    const std::shared_ptr<ChatRoom> room = loadRoom(7);
    EditRoomSettingsWindowController* sheet = openSettings(room);
    ASSERT_NE(sheet, nullptr);
    // The first GET is loadRoom's, the second comes from opening the sheet. settle() runs only
    // once the count is reached, so the fields are read after the second answer has been handled.
    ASSERT_TRUE(waitUntil([&] { return requestsOf("GET", "/chat_rooms/7").size() == 2 && settle(); }))
        << "the room is loaded again";
    EXPECT_EQ(sheet->roomNameTextField()->text(), "Design");
    EXPECT_TRUE(sheet->administratorOnly()->isChecked());
    EXPECT_TRUE(sheet->saveButton()->isEnabled());

    // The tab matters here: a check for spaces alone would let this name through.
    sheet->roomNameTextField()->setText(QStringLiteral(" \t "));
    EXPECT_FALSE(sheet->saveButton()->isEnabled()) << "only white space";
    sheet->roomNameTextField()->setText(QStringLiteral("  Roadmap  "));
    EXPECT_TRUE(sheet->saveButton()->isEnabled());
    // Moves the choice away from administrators only, which was checked on opening; the open value
    // in the saved body comes from this click.
    sheet->allMembers()->click();

    // Another administrator renames the room meanwhile.
    log.clear();
    // The user is still an administrator in this push, so the sheet has to stay. Only the model's
    // name may change, not the text in the field.
    room->handlePushObject(pushedRoom(QStringLiteral("Renamed"), true), QJsonObject(), QStringLiteral("update"));
    EXPECT_TRUE(waitUntil([&] { return log.contains("reloadTable"); })) << "the navigator shows the new name";
    EXPECT_EQ(room->name(), "Renamed");
    // The typed text stays exactly as it was, with its outer spaces; trimming happens only when
    // saving.
    EXPECT_EQ(sheet->roomNameTextField()->text(), "  Roadmap  ");
    EXPECT_EQ(attached<EditRoomSettingsWindowController>(), sheet);

    sheet->saveButton()->click();
    // The sheet ends after the save is answered, so once it is gone the request can be read
    // without a further wait.
    ASSERT_TRUE(waitUntil([&] { return !attached<EditRoomSettingsWindowController>() && settle(); }));
    const auto saved = requestsOf("PUT", "/chat_rooms/7/settings");
    ASSERT_EQ(saved.size(), 1);
    const QJsonObject body = saved.first().json.toObject().value("chat_room").toObject();
    // The field holds "  Roadmap  " and the body carries "Roadmap". The pushed name "Renamed" must
    // not reach the request.
    EXPECT_EQ(body.value("name").toString(), "Roadmap");
    EXPECT_TRUE(body.value("open").toBool());
    // The room object the test holds takes over the saved name as well, replacing the pushed
    // "Renamed".
    EXPECT_EQ(room->name(), "Roadmap");
    EXPECT_EQ(room->delegate(), nullptr) << "the sheet is no longer the room's delegate";
}

TEST_F(RoomSheetsTest, PushesThatEndTheSheetAndAnEmptyNameThatSendsNothing)
{
    ASSERT_TRUE(service().seedConversations(seed({designRoom()})));
    // One way for the sheet to end without saving: act receives the loaded room and its open
    // sheet, and name labels a failure in the trace.
    struct Case {
        const char* name;
        std::function<void(const std::shared_ptr<ChatRoom>&, EditRoomSettingsWindowController&)> act;
    };
    const Case cases[] = {
        {"the user is made a participant",
         [](const auto& room, auto&) {
             // Same name and event as a harmless update; only the user's role differs, so the lost
             // administrator role is what ends the sheet.
             room->handlePushObject(pushedRoom(QStringLiteral("Design"), false), QJsonObject(),
                                    QStringLiteral("update"));
         }},
        {"the room is destroyed",
         [](const auto& room, auto&) {
             // The user is still an administrator in this record, so it is the "destroy" event
             // that ends the sheet.
             room->handlePushObject(pushedRoom(QStringLiteral("Design"), true), QJsonObject(),
                                    QStringLiteral("destroy"));
         }},
        {"Save with an empty name",
         [](const auto&, auto& sheet) {
             sheet.roomNameTextField()->setText(QStringLiteral("   "));
             // Called directly because the Save button is disabled for a blank name and a click on
             // it would do nothing.
             sheet.saveRoomSettings();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own room object and sheet, as the one before has ended its sheet and
        // given up its delegate.
        const std::shared_ptr<ChatRoom> room = loadRoom(7);
        EditRoomSettingsWindowController* sheet = openSettings(room);
        ASSERT_NE(sheet, nullptr);
        // Lets the load started by opening the sheet finish first, so its answer can't arrive in
        // the middle of the case.
        ASSERT_TRUE(settle());
        c.act(room, *sheet);
        EXPECT_TRUE(waitUntil([&] { return !attached<EditRoomSettingsWindowController>(); }));
        // The service's record of requests is not cleared between the cases, so this also covers
        // the cases that ran before.
        EXPECT_TRUE(requestsOf("PUT", "/chat_rooms/7/settings").isEmpty());
        EXPECT_EQ(room->delegate(), nullptr);
    }
}

TEST_F(RoomSheetsTest, ANotFoundAnswerShowsOneAlertWhoseOKClosesTheTabAndTheSheet)
{
    ASSERT_TRUE(service().seedConversations(seed({designRoom()})));
    const std::shared_ptr<ChatRoom> room = loadRoom(7);
    // Makes the room the navigator's active conversation, so that there is a tab to close when the
    // alert is answered.
    navigator->active = room;
    const auto gone = FakeRestService::Response::json(QJsonObject{{"error", "no such room"}}, 404);
    // The 404 routes come after loadRoom, which needs the real answer, and before the sheet opens,
    // so that its own load is the first to fail.
    ASSERT_TRUE(service().addRoute("GET", "/chat_rooms/7", gone));
    ASSERT_TRUE(service().addRoute("PUT", "/chat_rooms/7/settings", gone));
    EditRoomSettingsWindowController* sheet = openSettings(room);
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(waitUntil([&] { return sheet->roomDeletedAlert() != nullptr && settle(); }));
    // A second 404 while the alert is up shows nothing more.
    sheet->roomNameTextField()->setText(QStringLiteral("Still here"));
    // The name must not be blank here: a blank one would end the sheet without a PUT, and no
    // second 404 would come.
    sheet->saveRoomSettings();
    ASSERT_TRUE(waitUntil([&] { return requestsOf("PUT", "/chat_rooms/7/settings").size() == 1 && settle(); }));
    // freeAlerts() counts visible alerts without a parent window, so a second alert for the failed
    // PUT would make this 2.
    ASSERT_EQ(freeAlerts().size(), 1);
    KivoAlert* alert = freeAlerts().first();
    // The informative text is empty, which leaves the separator at the end.
    EXPECT_EQ(texts(alert), "This room has been deleted. | ");
    EXPECT_EQ(alert->windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(attached<EditRoomSettingsWindowController>(), sheet) << "open until the alert's OK";

    // Cleared so that the log holds only what pressing OK causes.
    log.clear();
    press(alert, QStringLiteral("OK"));
    EXPECT_TRUE(waitUntil([&] { return !attached<EditRoomSettingsWindowController>(); }));
    // Exactly one entry: two failed requests still close the tab once.
    EXPECT_EQ(log, QStringList{"closeActiveConversation 7"});
}

TEST_F(RoomSheetsTest, CreateSendsTheNameAsTypedAndTheSheetStartsEmptyAgain)
{
    ASSERT_TRUE(service().seedConversations(seed({})));
    main->showNewRoomWindow();
    auto* sheet = qobject_cast<CreateRoomWindowController*>(main->createRoomSheet());
    ASSERT_NE(sheet, nullptr);
    EXPECT_FALSE(sheet->createButton()->isEnabled());
    sheet->roomNameTextField()->setText(QStringLiteral("    "));
    EXPECT_FALSE(sheet->createButton()->isEnabled()) << "only spaces";
    sheet->roomNameTextField()->setText(QStringLiteral("  Launch  "));
    // An ASSERT, because clicking a disabled button does nothing and the wait below would run
    // until it gives up.
    ASSERT_TRUE(sheet->createButton()->isEnabled());

    log.clear();
    sheet->createButton()->click();
    // Checked straight after the click, before the test waits for the answer, so the button must
    // be disabled by the click itself.
    EXPECT_FALSE(sheet->createButton()->isEnabled()) << "while the request is out";
    // The log fills when the navigator is told to show the new room, which marks the end of a
    // successful creation.
    ASSERT_TRUE(waitUntil([&] { return !log.isEmpty() && settle(); }));
    const auto created = requestsOf("POST", "/chat_rooms");
    ASSERT_EQ(created.size(), 1);
    // Unlike the settings sheet, this one trims only to decide whether the name is valid; the
    // outer spaces are sent.
    EXPECT_EQ(created.first().json.toObject().value("chat_room").toObject().value("name").toString(), "  Launch  ");
    ASSERT_NE(main->createdNewRoom(), nullptr);
    // The id is taken from the created room; if it had none, the comparison would be made with -1.
    EXPECT_EQ(log, QStringList{"showConversation " + QString::number(main->createdNewRoom()->modelId().value_or(-1))});
    EXPECT_EQ(attached<CreateRoomWindowController>(), nullptr);

    main->showNewRoomWindow();
    // The same object is shown again, so the old text and the enabled button would still be there
    // if the sheet did not reset them.
    EXPECT_EQ(main->createRoomSheet(), sheet) << "kept for later use";
    EXPECT_TRUE(sheet->roomNameTextField()->text().isEmpty());
    EXPECT_FALSE(sheet->createButton()->isEnabled());

    // Without the messaging permission nothing is sent.
    me->setPermissions(QVariantMap{{"messaging", false}});
    sheet->roomNameTextField()->setText(QStringLiteral("Launch 2"));
    // The name is valid, so it is the missing permission that stops the request. The sheet still
    // ends, and the reason goes to the alert queue.
    sheet->createButton()->click();
    EXPECT_TRUE(waitUntil([&] { return !attached<CreateRoomWindowController>(); }));
    ASSERT_TRUE(settle());
    // The one request is the creation from the first half of the test.
    EXPECT_EQ(requestsOf("POST", "/chat_rooms").size(), 1);
    EXPECT_EQ(queuedAlerts(), QStringList{"Feature Disabled | Your administrator has disabled use of chat rooms. | "});
}

TEST_F(RoomSheetsTest, RoomListSortedWithRowZeroSelectedAndReturnOpensTheSelection)
{
    // Builds a room as the list route answers it; the length of present becomes the subscriber
    // count shown in the table.
    const auto room = [](qint64 id, const char* name, std::initializer_list<qint64> present) {
        QJsonArray people;
        for (qint64 person : present)
            people.append(QJsonObject{{"id", person}, {"full_name", QStringLiteral("Person %1").arg(person)}});
        return QJsonObject{{"id", id}, {"name", name}, {"subscribers", people}};
    };
    // The service gives "beta" before "Alpha", so the order expected below can't simply be the
    // order of the answer.
    ASSERT_TRUE(
        service().addRoute("GET", "/chat_rooms",
                           FakeRestService::Response::json(QJsonArray{
                               room(11, "beta", {kMe}), room(12, "Alpha", {kMe, kBob}), room(13, "gamma", {})})));
    main->showRoomsWindow();
    KivoLaunchpadWindow* sheet = main->roomsSheet();
    ASSERT_NE(sheet, nullptr);
    auto* list = qobject_cast<RoomsViewController*>(sheet->contentController());
    ASSERT_NE(list, nullptr);
    // isVisibleTo asks whether the table would show if the list did, so the result doesn't depend
    // on the state of the windows around it.
    EXPECT_FALSE(list->tableView()->isVisibleTo(list)) << "only the loading bar until the rooms come";
    ASSERT_TRUE(waitUntil([&] { return list->rooms().size() == 3; }));
    QStringList names;
    for (const auto& listed : list->rooms())
        names << listed->name();
    EXPECT_EQ(names, (QStringList{"Alpha", "beta", "gamma"}));
    QTableWidget* table = list->tableView();
    EXPECT_TRUE(table->isVisibleTo(list));
    EXPECT_FALSE(list->loadingRoomProgressIndicator()->isVisibleTo(list));
    EXPECT_EQ(table->selectionModel()->selectedRows().size(), 1);
    // Current row and selection are separate in Qt, so both are checked.
    EXPECT_EQ(table->currentRow(), 0);
    // Row 2 is "gamma", the room without subscribers: its count is "0", greyed and with the
    // disabled icon. Row 0, "Alpha", has two and the normal icon.
    QTableWidgetItem* empty = table->item(2, RoomsViewController::RoomSubscribersColumn);
    EXPECT_EQ(empty->text(), "0");
    EXPECT_EQ(empty->data(RoomsViewController::kImageNameRole).toString(), "icon-user-disabled");
    EXPECT_EQ(empty->foreground().color(), KivoColors::roomsViewGrayDisabledTextColor());
    EXPECT_EQ(table->item(0, RoomsViewController::RoomSubscribersColumn)
                  ->data(RoomsViewController::kImageNameRole)
                  .toString(),
              "icon-user");

    // Several rooms selected: each reported, first row first; nothing selected: Return does nothing.
    QStringList opened;
    // The handler refers to the local list opened, so it must not be called after the test
    // returns; it is replaced further down.
    list->setSelectionHandler(
        [&opened](RoomsViewController&, const std::shared_ptr<ChatRoom>& chosen) { opened << chosen->name(); });
    table->clearSelection();
    // Row 2 is selected before row 0, so the result "Alpha", "gamma" shows that the order follows
    // the rows and not the order of selecting.
    table->selectionModel()->select(table->model()->index(2, 0),
                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
    table->selectionModel()->select(table->model()->index(0, 0),
                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QTest::keyClick(table, Qt::Key_Return);
    EXPECT_EQ(opened, (QStringList{"Alpha", "gamma"}));
    // clearSelection leaves the current row as it is, so this also shows that Return goes by the
    // selection.
    table->clearSelection();
    QTest::keyClick(table, Qt::Key_Return);
    EXPECT_EQ(opened.size(), 2);

    // Through the main window: the chosen room opens in the navigator and the sheet ends.
    list->setSelectionHandler([this](RoomsViewController& source, const std::shared_ptr<ChatRoom>& chosen) {
        // The recorder above took the handler's place, so the choice is passed on to the main
        // window explicitly.
        main->roomsViewControllerDidSelectRoom(&source, chosen);
    });
    // Row 1 after sorting is "beta", whose id 11 appears in the log.
    table->selectRow(1);
    log.clear();
    QTest::keyClick(table, Qt::Key_Return);
    EXPECT_EQ(log, QStringList{"showConversation 11"});
    EXPECT_TRUE(waitUntil([&] { return main->roomsSheet() == nullptr; }));
}

} // namespace room_sheets_test
} // namespace kivo::test
