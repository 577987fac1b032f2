// The people picker: marks live in the list's entries, so filters never unmark; people without an
// account cannot be marked unless a subclass allows it; Select None unmarks only the rows shown;
// Return flips a mark, space only marks; a refresh replaces only a list that came from the server,
// keeping its marks.

#include "app/Contacts/ProfilesPickerViewController.h"
#include "tests/app/Contacts/ContactsTestSupport.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace kivo::test {
namespace profiles_picker_test {

// Drives the people picker by keys, clicks and direct calls, then reads the marks back from its
// entries. Both tests draw on these four people, and row numbers follow their order here: 0 is
// Ada, 1 is Bo, 2 is Cy, who has no account, and 3 is Dee. The first test fills the picker by hand
// and follows marks through filters to the action; the second fills one picker from the fake
// service and checks what a later answer changes.
const QJsonArray kPeople{personJson(1, "Ada Quill", "ada@kivo.example"), personJson(2, "Bo Renn", "bo@kivo.example"),
                         personJson(3, "Cy Moor", "cy@kivo.example", false),
                         personJson(4, "Dee Vance", "dee@kivo.example")};

// Keeps the order of the JSON. The cast is unchecked, so it relies on Profile::modelWithDictionary
// building a Profile.
QList<std::shared_ptr<Profile>> people(const QJsonArray& json)
{
    QList<std::shared_ptr<Profile>> list;
    for (const QJsonValue& value : json)
        list << std::static_pointer_cast<Profile>(Profile::modelWithDictionary(value.toObject()));
    return list;
}

QStringList names(const QList<ProfilesPickerViewController::Entry>& entries)
{
    QStringList result;
    for (const auto& entry : entries)
        result << entry->profile->fullName();
    return result;
}

// Walks the whole list and not the filtered one, so a mark on a hidden row is reported too. Names
// come in list order, whatever order they were marked in.
QStringList marked(const ProfilesPickerViewController& picker)
{
    QStringList result;
    for (const auto& entry : picker.potentialInviteeArray()) {
        if (entry->invited)
            result << entry->profile->fullName();
    }
    return result;
}

struct AnyonePicker : ProfilesPickerViewController {
    using ProfilesPickerViewController::ProfilesPickerViewController;
    bool canSelectUnregisteredProfiles() const override { return true; }
};

using ProfilesPickerTest = ContactsListTest;

TEST_F(ProfilesPickerTest, MarksSurviveFiltersAndTheActionHandsEveryMarkInLoadOrder)
{
    ProfilesPickerViewController picker(QStringLiteral("Call"));
    QStringList handed;
    picker.setSelectionHandler(
        [&](ProfilesPickerViewController&, const QList<ProfilesPickerViewController::Entry>& m) { handed = names(m); });
    picker.loadProfiles(people(kPeople));
    picker.show();
    EXPECT_FALSE(picker.callButton()->isEnabled());

    // Return flips, space only marks; the person without an account stays unmarked whatever is
    // pressed, and Select All leaves him out.
    QLineEdit* field = picker.searchField();
    picker.listTable()->selectRow(1);
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(marked(picker), QStringList{"Bo Renn"});
    EXPECT_TRUE(picker.callButton()->isEnabled());
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_TRUE(marked(picker).isEmpty());
    EXPECT_FALSE(picker.callButton()->isEnabled());
    // Two presses tell space from Return: a key that flips would leave Bo unmarked after the
    // second.
    QTest::keyClick(&picker, Qt::Key_Space);
    QTest::keyClick(&picker, Qt::Key_Space);
    EXPECT_EQ(marked(picker), QStringList{"Bo Renn"});
    // Down moves from Bo to Cy in row 2. Return, space and the direct call with index 2 are then
    // three separate ways to mark him, and each must be refused.
    QTest::keyClick(field, Qt::Key_Down);
    QTest::keyClick(field, Qt::Key_Return);
    QTest::keyClick(&picker, Qt::Key_Space);
    picker.setSelectionForRowAtIndex(2);
    EXPECT_EQ(marked(picker), QStringList{"Bo Renn"});
    picker.selectAllButtonClicked();
    EXPECT_EQ(marked(picker), QStringList({"Ada Quill", "Bo Renn", "Dee Vance"}));
    const QModelIndex cy = picker.listTable()->model()->index(2);
    EXPECT_EQ(cy.data(Qt::CheckStateRole).toInt(), Qt::Unchecked);
    EXPECT_FALSE(cy.data(ContactListModel::MarkableRole).toBool());

    // Filtering hides rows without unmarking them; Select None unmarks only the rows shown.
    QTest::keyClicks(field, QStringLiteral("bo"));
    EXPECT_EQ(names(picker.searchArray()), QStringList{"Bo Renn"});
    // Bo is the one row shown, so three marks become two.
    picker.selectNoneButtonClicked();
    EXPECT_EQ(marked(picker), QStringList({"Ada Quill", "Dee Vance"}));
    EXPECT_TRUE(picker.callButton()->isEnabled()) << "hidden marks count";
    field->clear();
    EXPECT_EQ(picker.listTable()->model()->index(0).data(Qt::CheckStateRole).toInt(), Qt::Checked);

    QTest::keyClicks(field, QStringLiteral("d"));
    // Clicked with a filter still typed: the handler gets the marks from the whole list, and the
    // click also empties the field.
    QTest::mouseClick(picker.callButton(), Qt::LeftButton);
    EXPECT_EQ(handed, QStringList({"Ada Quill", "Dee Vance"}));
    EXPECT_TRUE(field->text().isEmpty());

    // A subclass may let people without an account be marked.
    AnyonePicker anyone(QStringLiteral("Call"));
    anyone.loadProfiles(people(kPeople));
    anyone.selectAllButtonClicked();
    EXPECT_EQ(marked(anyone), QStringList({"Ada Quill", "Bo Renn", "Cy Moor", "Dee Vance"}));
}

TEST_F(ProfilesPickerTest, OnlyAListFromTheServerTakesARefreshAndKeepsItsMarks)
{
    serveContacts(kPeople, QJsonArray{});
    ProfilesPickerViewController members(QStringLiteral("Call"));
    members.loadProfiles(people(QJsonArray{kPeople[0], kPeople[1]}));
    ProfilesPickerViewController contacts(QStringLiteral("Invite"));
    contacts.loadContactsFromServer();
    ASSERT_TRUE(settle());
    ASSERT_EQ(names(contacts.potentialInviteeArray()), QStringList({"Ada Quill", "Bo Renn", "Cy Moor", "Dee Vance"}));
    contacts.setSelectionForRowAtIndex(0);
    QTest::keyClicks(contacts.searchField(), QStringLiteral("dee"));
    // The index counts the rows shown: with "dee" typed, 0 is Dee, while the same 0 meant Ada
    // before the filter.
    contacts.setSelectionForRowAtIndex(0);

    // The new answer drops Bo and Cy, adds Al and puts Dee before Ada, so lost, new and moved
    // people are all covered by one refresh.
    ASSERT_TRUE(service().addRoute(
        "GET", "/v3/contacts",
        Response::json(QJsonArray{kPeople[3], kPeople[0], personJson(6, "Al Bee", "al@kivo.example")})));
    ProfileManager::sharedInstance()->contacts();
    ASSERT_TRUE(settle());

    EXPECT_EQ(names(members.potentialInviteeArray()), QStringList({"Ada Quill", "Bo Renn"}));
    // Sorted by name and not in the order of the answer, where Dee came first.
    EXPECT_EQ(names(contacts.potentialInviteeArray()), QStringList({"Ada Quill", "Al Bee", "Dee Vance"}));
    EXPECT_EQ(marked(contacts), QStringList({"Ada Quill", "Dee Vance"})) << "hidden marks stay too";
}

} // namespace profiles_picker_test
} // namespace kivo::test
