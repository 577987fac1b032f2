// The contact list: the message sheet against the fake service (heading, Return, typing, the clear
// button, Escape), lists that keep their kind when a refresh of the other kind arrives, the
// mention list's filter and the people left out by the caller.

#include "app/Contacts/ContactsPickerViewController.h"
#include "app/Contacts/ContactsViewController.h"
#include "app/UIKit/ContactsTableView.h"
#include "common/Models/People/ProfilePresenceUpdate.h"
#include "tests/app/Contacts/ContactsTestSupport.h"

#include <QLineEdit>
#include <QMouseEvent>
#include <QProgressBar>
#include <QScopeGuard>
#include <QTest>

namespace kivo::test {
namespace contacts_list_test {

// Drives the contact views through their widgets and the shared profile manager, then compares the
// titles of their rows. Three of the tests start from these two answers of the fake service, while
// the mention test hands its people to the list directly. Refreshes and presence changes arrive
// later through the event loop, so a test has to settle or drain before it checks their effect.
// Views in one test hear of the same changes, which is how the tests show that one view reacts and
// another does not.
const QJsonArray kAll{personJson(3, "cy Moor", "cy@kivo.example", false),
                      personJson(1, "Ada Quill", "ada@kivo.example"), personJson(2, "Bo Renn", "bo@kivo.example")};
// Leaves out cy Moor, whose entry above carries `false`, so his row tells a list of all contacts
// from a registered one.
const QJsonArray kRegistered{personJson(1, "Ada Quill", "ada@kivo.example"),
                             personJson(2, "Bo Renn", "bo@kivo.example")};

using ContactsViewTest = ContactsListTest;

TEST_F(ContactsViewTest, MessageSheetListsContactsAndShowsTheServicesAnswerWhileTyping)
{
    serveContacts(kAll, kRegistered);
    ContactsViewController list;
    list.setShouldIncludeUnregisteredProfiles(true);
    QStringList picked;
    list.setSelectionHandler(
        [&](ContactsViewController&, const std::shared_ptr<Profile>& p) { picked << p->fullName(); });
    list.resize(360, 400);
    list.show();
    list.load();
    // Waiting here keeps that refresh from arriving among the checks below, such as the one on the
    // last request's path.
    ASSERT_TRUE(settle()) << "the refresh that loading started";
    const auto titles = [&] { return rowTitles(*list.listTable()); };
    const auto spinning = [&] { return list.loadingContactsProgressIndicator()->isVisibleTo(&list); };

    // The service names cy Moor first, yet he comes last here. The heading takes row 0, so people
    // start at row 1, where the selection begins and what Return picks.
    EXPECT_EQ(titles(), QStringList({"My Contacts", "Ada Quill", "Bo Renn", "cy Moor"})) << "sorted ignoring case";
    EXPECT_EQ(list.tableView()->rowHeight(0), 24);
    EXPECT_EQ(list.listTable()->selectedRow(), 1);
    QTest::keyClick(list.searchField(), Qt::Key_Return);
    EXPECT_EQ(picked, QStringList{"Ada Quill"});

    // The row under the pointer is selected as it moves; the heading and empty space change nothing.
    const auto hover = [&](int row) {
        const QModelIndex index = list.listTable()->model()->index(row);
        // A negative row means empty space: a point two pixels above the lower edge, well below
        // the four rows.
        const QPoint at = row < 0 ? QPoint(5, list.tableView()->viewport()->height() - 2)
                                  : list.tableView()->visualRect(index).center();
        QMouseEvent move(QEvent::MouseMove, at, list.tableView()->viewport()->mapToGlobal(at), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        // `sendEvent` delivers before it returns, so the selection can be read at once.
        QCoreApplication::sendEvent(list.tableView()->viewport(), &move);
        return list.listTable()->selectedRow();
    };
    EXPECT_EQ(hover(3), 3);
    EXPECT_EQ(hover(0), 3);
    EXPECT_EQ(hover(-1), 3);
    // Moving to a person again shows that the selection stayed at 3 because of the heading and the
    // empty space, not because hovering had stopped working.
    EXPECT_EQ(hover(2), 2);

    // The route has to exist before the first key, since typing is what sends the request.
    ASSERT_TRUE(service().addRoute("POST", "/contact_auto_completes",
                                   Response::json(QJsonArray{personJson(9, "Zed Ash", "zed@kivo.example")})));
    QTest::keyClicks(list.searchField(), QStringLiteral("ze"));
    // These two checks describe the time between typing and the answer, so a wait placed before
    // them could let the answer in and make them fail.
    EXPECT_TRUE(titles().isEmpty());
    EXPECT_TRUE(spinning());
    ASSERT_TRUE(waitUntil([&] { return !titles().isEmpty(); }));
    EXPECT_EQ(titles(), QStringList{"Zed Ash"});
    // Completion results have no heading, so the first person is row 0 and the selection starts
    // there instead of at row 1.
    EXPECT_EQ(list.listTable()->selectedRow(), 0);
    EXPECT_FALSE(list.listTable()->model()->index(0).data(Qt::DecorationRole).isValid())
        << "completion results show no presence";
    EXPECT_EQ(list.listTable()->model()->index(0).data(ContactListModel::EmailRole), "zed@kivo.example");
    EXPECT_EQ(service().requests().last().path, "/contact_auto_completes");

    QTest::keyClick(list.searchField(), Qt::Key_Escape);
    EXPECT_TRUE(list.isVisible()) << "Escape with text does nothing";

    // The field's clear button brings the local list back.
    list.searchField()->clear();
    // Checked without a wait: the contacts come back at once, with no new answer from the service.
    EXPECT_EQ(titles().first(), "My Contacts");
    EXPECT_FALSE(spinning());
    // The field is empty now, so the same key that did nothing before closes the sheet.
    QTest::keyClick(list.searchField(), Qt::Key_Escape);
    EXPECT_FALSE(list.isVisible());
}

TEST_F(ContactsViewTest, ARegisteredListKeepsItsPeopleWhenAllContactsAreRefreshedElsewhere)
{
    serveContacts(kAll, kRegistered);
    ContactsViewController registeredList;
    registeredList.load();
    ContactsViewController allList;
    allList.setShouldIncludeUnregisteredProfiles(true);
    allList.load();
    ContactsPickerViewController registeredPicker(QStringLiteral("Call"), true);
    registeredPicker.loadContactsFromServer();
    const QStringList registeredRows{"My Contacts", "Ada Quill", "Bo Renn"};
    // The starting point must hold first, or unchanged rows at the end would mean nothing.
    ASSERT_EQ(rowTitles(*registeredList.listTable()), registeredRows);
    ASSERT_EQ(rowTitles(*registeredPicker.listTable()), registeredRows);

    // Someone else refreshes all contacts, which now include a fourth person.
    QJsonArray more = kAll;
    // Appending detaches the copy, so `kAll` keeps its three people.
    more.append(personJson(4, "Dee Vance", "dee@kivo.example", false));
    ASSERT_TRUE(service().addRoute("GET", "/v3/contacts", Response::json(more)));
    // The returned value is not needed; the call is made for the refresh it starts, which reaches
    // the lists through the shared manager.
    ProfileManager::sharedInstance()->contacts();
    ASSERT_TRUE(settle());

    EXPECT_EQ(rowTitles(*registeredList.listTable()), registeredRows);
    EXPECT_EQ(rowTitles(*registeredPicker.listTable()), registeredRows);
    // The fourth person showing up here proves that the refresh arrived, which gives the two
    // unchanged lists above their meaning.
    EXPECT_EQ(rowTitles(*allList.listTable()),
              QStringList({"My Contacts", "Ada Quill", "Bo Renn", "cy Moor", "Dee Vance"}));
}

TEST_F(ContactsViewTest, MentionListFiltersByNamesMailAndDomainAndLeavesOutWhomItIsTold)
{
    ContactsViewController list(ContactsViewController::Layout::Basic);
    list.setShouldNotLoadContactsFromServer(true);
    list.setIsMention(true);
    list.load();
    const auto alice = person(11, "Alice Zed", "az@kivo.example");
    // For "al", Alice matches by first name, Bob by last name, Carl by a mail name in other case
    // and Dan by the start of his domain. Eve has no match, and Fay's domain has "al" only in its
    // middle, which does not count.
    list.setContacts({person(15, "Eve Stone", "eve@x.example"), alice, person(12, "Bob Alder", "bob@kivo.example"),
                      person(13, "Carl Moss", "ALbert@kivo.example"), person(14, "Dan Ray", "dan@alpha.example"),
                      person(16, "Fay Dunn", "fay@kival.example")});
    const auto titles = [&] { return rowTitles(*list.listTable()); };

    list.filterContactsWithSearchString(QStringLiteral("al"));
    EXPECT_EQ(titles(), QStringList({"All Members", "Alice Zed", "Bob Alder", "Carl Moss", "Dan Ray"}));
    EXPECT_EQ(list.listTable()->model()->rows()[0].cell, "MentionCell");
    EXPECT_EQ(list.listTable()->model()->rows()[1].cell, "ProposalCell");
    // The group rows are contacts too, told from people by negative ids: -1 for all members and
    // -2, further down, for those present.
    EXPECT_EQ(list.contactForRow(0)->modelId(), -1);
    EXPECT_EQ(list.listTable()->selectedRow(), 0);

    list.filterContactsWithoutContacts({alice});
    EXPECT_FALSE(titles().contains("Alice Zed"));
    list.filterContactsWithSearchString(QStringLiteral("a"));
    EXPECT_FALSE(titles().contains("Alice Zed")) << "a later filter with text keeps her out";
    // An empty filter drops the exclusion as well, so Alice is back, and both group rows stand
    // above the people.
    list.filterContactsWithSearchString(QString());
    EXPECT_EQ(titles().mid(0, 3), QStringList({"All Members", "Present Members", "Alice Zed"}));
    EXPECT_EQ(list.contactForRow(1)->modelId(), -2);
}

TEST_F(ContactsViewTest, APresenceChangeRedrawsTheListButNotThePickersRows)
{
    serveContacts(kAll, kRegistered);
    ContactsViewController list;
    list.setShouldIncludeUnregisteredProfiles(true);
    list.load();
    ContactsPickerViewController picker(QStringLiteral("Call"));
    picker.loadContactsFromServer();
    // The refresh the lists started has come: from here on only the presence changes.
    ASSERT_TRUE(settle());
    // Row 1 is the first below the heading, and the name check guards against comparing someone
    // else's picture. The pixmap becomes a QImage because that can be compared by content.
    const auto adaImage = [](const ContactListTable& table) {
        EXPECT_EQ(table.model()->profileAt(1)->fullName(), "Ada Quill");
        return table.model()->index(1).data(Qt::DecorationRole).value<QPixmap>().toImage();
    };
    const QImage available = adaImage(*list.listTable());
    // Two null images compare equal, so a missing picture has to be ruled out before the
    // comparisons.
    ASSERT_FALSE(available.isNull());
    ASSERT_EQ(adaImage(*picker.listTable()), available);

    auto busy = std::make_shared<ProfilePresenceUpdate>();
    busy->setChannel(QStringLiteral("presence-ada"));
    busy->setProfileId(1);
    busy->setPresenceStatus(kPresenceBusy);
    // The manager outlives the test, so its state is reset on leaving, even when an assertion
    // below returns early.
    const auto forget = qScopeGuard([] { ProfileManager::sharedInstance()->reset(); });
    ProfileManager::sharedInstance()->handleProfilePresenceUpdate(busy);
    // Runs what the update queued; without it the picker could seem unchanged only because nothing
    // had reached it yet.
    ASSERT_TRUE(drainMainQueue());

    EXPECT_NE(adaImage(*list.listTable()), available) << "the list follows presence";
    EXPECT_EQ(adaImage(*picker.listTable()), available) << "a picker's row keeps what it showed";
}

} // namespace contacts_list_test
} // namespace kivo::test
