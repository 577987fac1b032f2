// The contact picker against the fake service: the heading list, typing that waits for the
// service's completion and shows its answer, tokens made with Return and Tab and removed whole,
// Escape, the action button and answers that come too late.

#include "app/Contacts/ContactsPickerViewController.h"
#include "app/UIKit/ContactsTableView.h"
#include "app/UIKit/TokenTextField.h"
#include "tests/app/Contacts/ContactsTestSupport.h"

#include <QProgressBar>
#include <QPushButton>
#include <QTest>

namespace kivo::test {
namespace contacts_picker_test {

const QJsonArray kContacts{personJson(3, "Cy Moor", "cy@kivo.example"), personJson(1, "Ada Quill", "ada@kivo.example"),
                           personJson(2, "Bo Renn", "bo@kivo.example"), personJson(4, "Dee Vance", "dee@kivo.example")};

class ContactsPickerTest : public ContactsListTest {
protected:
    void SetUp() override
    {
        ContactsListTest::SetUp();
        if (HasFatalFailure())
            return;
        serveContacts(kContacts, kContacts);
        if (HasFatalFailure())
            return;
        picker = std::make_unique<ContactsPickerViewController>(QStringLiteral("Call"));
        picker->setProfilesToExclude({person(4, "Dee Vance", "dee@kivo.example")});
        picker->setSelectionHandler(
            [this](ContactsPickerViewController& sender, const QList<std::shared_ptr<Profile>>& p) {
                EXPECT_EQ(&sender, picker.get());
                EXPECT_TRUE(sender.searchField()->tokenText().isEmpty()) << "the field is emptied first";
                for (const auto& profile : p)
                    picked << profile->fullName();
            });
        picker->resize(360, 420);
        picker->show();
        picker->loadContactsFromServer();
        picker->load();
        // The contacts refresh that loading started has come.
        ASSERT_TRUE(settle());
    }
    void TearDown() override
    {
        picker.reset();
        ContactsListTest::TearDown();
    }

    QStringList rows() const { return rowTitles(*picker->listTable()); }
    int selected() const { return picker->listTable()->selectedRow(); }
    void key(Qt::Key k) { QTest::keyClick(picker->searchField(), k); }
    bool spinning() const { return picker->loadingContactsProgressIndicator()->isVisibleTo(picker.get()); }

    std::unique_ptr<ContactsPickerViewController> picker;
    QStringList picked;
};

TEST_F(ContactsPickerTest, TypingAsksTheServiceAndReturnTabAndClicksMakeTokens)
{
    // The heading list: sorted, the excluded person absent, a 24-point heading, row 1 selected.
    EXPECT_EQ(rows(), QStringList({"My Contacts", "Ada Quill", "Bo Renn", "Cy Moor"}));
    EXPECT_EQ(picker->inviteeTable()->rowHeight(0), 24);
    EXPECT_EQ(picker->inviteeTable()->rowHeight(1), 45);
    EXPECT_EQ(selected(), 1);
    EXPECT_FALSE(picker->callButton()->isEnabled());

    // Down stops at the last row, Up at the first under the heading.
    for (int i = 0; i < 4; ++i)
        key(Qt::Key_Down);
    EXPECT_EQ(selected(), 3);
    for (int i = 0; i < 4; ++i)
        key(Qt::Key_Up);
    EXPECT_EQ(selected(), 1);

    // Two spaces and a letter search for the letter: the list empties and waits for the answer.
    ASSERT_TRUE(service().addRoute(
        "POST", "/contact_auto_completes",
        Response::json(QJsonArray{personJson(5, "Ed Bowe", "ed@kivo.example"), kContacts[2], kContacts[3]})));
    QTest::keyClicks(picker->searchField(), QStringLiteral("  b"));
    EXPECT_EQ(picker->searchString(), "b");
    EXPECT_TRUE(rows().isEmpty());
    EXPECT_TRUE(spinning());
    ASSERT_TRUE(waitUntil([&] { return !rows().isEmpty(); }));
    ASSERT_TRUE(settle()) << "and the contacts refresh the first space started";
    EXPECT_EQ(rows(), QStringList({"Ed Bowe", "Bo Renn"})) << "no heading; the excluded person is dropped";
    EXPECT_EQ(selected(), 0);
    EXPECT_FALSE(spinning());
    EXPECT_EQ(service().requests().last().json.toObject().value("q"), "b");

    // Return on Bo: the typed letter becomes Bo's token and a space; the heading list is back.
    key(Qt::Key_Down);
    key(Qt::Key_Return);
    EXPECT_EQ(picker->searchField()->toPlainText(), "  Bo Renn ");
    EXPECT_EQ(picker->searchField()->caret(), 10);
    EXPECT_EQ(rows(), QStringList({"My Contacts", "Ada Quill", "Cy Moor"}));
    EXPECT_EQ(selected(), 1);
    EXPECT_TRUE(picker->callButton()->isEnabled());

    // Escape with a token does nothing; Tab picks Ada.
    key(Qt::Key_Escape);
    EXPECT_TRUE(picker->isVisible());
    key(Qt::Key_Tab);
    EXPECT_EQ(rows(), QStringList({"My Contacts", "Cy Moor"}));

    // A click on a row picks that person; a click on the heading picks nobody.
    const QRect heading = picker->inviteeTable()->visualRect(picker->listTable()->model()->index(0));
    QTest::mouseClick(picker->inviteeTable()->viewport(), Qt::LeftButton, {}, heading.center());
    EXPECT_EQ(rows(), QStringList({"My Contacts", "Cy Moor"}));

    // Deleting the space and one letter of Ada's token removes the whole token; Ada is back.
    key(Qt::Key_Backspace);
    key(Qt::Key_Backspace);
    EXPECT_EQ(picker->searchField()->toPlainText(), "  Bo Renn ");
    EXPECT_EQ(picker->profilesFromTokens().size(), 1);
    EXPECT_EQ(rows(), QStringList({"My Contacts", "Ada Quill", "Cy Moor"}));
    ASSERT_TRUE(settle());

    const QRect cy = picker->inviteeTable()->visualRect(picker->listTable()->model()->index(2));
    QTest::mouseClick(picker->inviteeTable()->viewport(), Qt::LeftButton, {}, cy.center());
    EXPECT_EQ(picker->profilesFromTokens().size(), 2);

    // The action button hands the tokens' people in field order, after emptying the field.
    QTest::mouseClick(picker->callButton(), Qt::LeftButton);
    EXPECT_EQ(picked, QStringList({"Bo Renn", "Cy Moor"}));
    EXPECT_TRUE(picker->searchField()->tokenText().isEmpty());
    EXPECT_FALSE(picker->callButton()->isEnabled());

    // Escape in the empty field closes the picker.
    key(Qt::Key_Escape);
    EXPECT_FALSE(picker->isVisible());
}

TEST_F(ContactsPickerTest, AnAnswerArrivingAfterTheTextWasClearedIsDropped)
{
    ASSERT_TRUE(service().addRoute("POST", "/contact_auto_completes", [] {
        Response late = Response::json(QJsonArray{personJson(5, "Ed Bowe", "ed@kivo.example")});
        late.delayMs = 300;
        return late;
    }()));
    QTest::keyClicks(picker->searchField(), QStringLiteral("e"));
    EXPECT_TRUE(spinning());
    key(Qt::Key_Backspace);
    EXPECT_FALSE(spinning());
    ASSERT_TRUE(waitForRequests(1));
    ASSERT_TRUE(settle());
    EXPECT_EQ(rows(), QStringList({"My Contacts", "Ada Quill", "Bo Renn", "Cy Moor"}));

    // A failed completion stops the spinner and leaves the list empty.
    ASSERT_TRUE(service().addRoute("POST", "/contact_auto_completes", Response::json(QJsonObject{}, 500)));
    QTest::keyClicks(picker->searchField(), QStringLiteral("x"));
    ASSERT_TRUE(waitUntil([&] { return !spinning(); }));
    EXPECT_TRUE(rows().isEmpty());

    // The action with no token closes the picker as Cancel does; the handler hears nothing.
    EXPECT_FALSE(picker->callButton()->isEnabled());
    picker->callButtonTouched();
    EXPECT_TRUE(picked.isEmpty());
    EXPECT_FALSE(picker->isVisible());
}

} // namespace contacts_picker_test
} // namespace kivo::test
