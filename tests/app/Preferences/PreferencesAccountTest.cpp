// The Account pane and its status cell against the fake service: the rows and their statuses, the
// buttons per row, adding in place (one new row, duplicates and empty text dropped, "Saving"), each
// answer of a save, removing once, making primary with its undo, and the resend link's area.

#include "app/Preferences/EmailStatusCell.h"
#include "app/Preferences/EmailTableModel.h"
#include "common/Models/Account/Email.h"
#include "tests/app/Preferences/PreferencesTestSupport.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QLineEdit>
#include <QPointer>
#include <QTableView>
#include <QToolButton>

namespace kivo::test {
namespace preferences_account_test {

using EmailAnswer = FakeAccount::EmailAnswer;

// Works the Account pane through its real table and buttons while the fake service supplies the
// answers. openAccount() must run first in each test, and again after the window is reset, because
// it builds the window and sets the table pointer the other helpers use. Results are read as
// "address:status" strings, where 1 is primary, 2 pending, 3 being saved and 0 none of these,
// together with the requests sent and the alerts shown. A separate test checks the status cell's
// texts and rectangles without a window.
class AccountPaneTest : public PreferencesTest {
protected:
    // A failed ASSERT leaves only the function it stands in, so callers test HasFatalFailure()
    // after this one, just as it does after open().
    void openAccount()
    {
        open();
        ASSERT_FALSE(HasFatalFailure());
        window->toolbarItem("AccountPreferencesIdentifier")->trigger();
        // The table belongs to the window, so this pointer is no longer valid once the window is
        // reset, until the next openAccount().
        table = control<QTableView>("emailsTableView");
        ASSERT_NE(table, nullptr);
    }
    // "address:status" of every row.
    QStringList rows() const
    {
        // Read from the model, not the view: column 0 gives the address and column 1 the status
        // number. A fresh row without text reads ":0".
        QStringList texts;
        const EmailTableModel* model = window->emailTableModel();
        for (int row = 0; row < model->rowCount(); ++row)
            texts << QStringLiteral("%1:%2")
                         .arg(model->index(row, 0).data().toString())
                         .arg(model->index(row, 1).data(EmailStatusCell::EmailStatusRole).toInt());
        return texts;
    }
    void select(int row) { table->selectRow(row); }
    // Types `text` into the new row and ends the editing (the table closes the editor a moment later).
    void type(const QString& text)
    {
        // A QPointer, because the table deletes its editor after editing; it then turns null
        // instead of dangling, and the last wait accepts either null or hidden.
        QPointer<QLineEdit> editor;
        // The assignment inside the condition is intended: each poll looks for the editor again
        // until the table has opened one.
        ASSERT_TRUE(waitUntil([&] { return (editor = table->findChild<QLineEdit*>()) && editor->isVisible(); }));
        editor->setText(text);
        QTest::keyClick(editor, Qt::Key_Return);
        ASSERT_TRUE(waitUntil([&] { return !editor || !editor->isVisible(); }));
    }
    void add(const QString& text)
    {
        control<QToolButton>("addEmailSegment")->click();
        type(text);
    }
    // fromRight counts leftwards from the cell's right edge. visualRect gives viewport
    // coordinates, so clicks with this point must go to table->viewport(), not to the table.
    QPoint pointInStatus(int row, int fromRight) const
    {
        const QRect cell = table->visualRect(window->emailTableModel()->index(row, EmailTableModel::EmailStatus));
        return QPoint(cell.right() - fromRight, cell.center().y());
    }

    // Set from account, a member of the base class, which is already constructed when these
    // initialisers run.
    const QString primary = account.email + ":1";
    const QString pending = account.pendingEmail + ":2";
    QTableView* table = nullptr;
};

TEST_F(AccountPaneTest, RowsAndTheirButtons)
{
    openAccount();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(rows(), (QStringList{primary, pending}));
    auto* remove = control<QToolButton>("removeEmailSegment");
    auto* makePrimary = control<QPushButton>("makePrimaryEmailButton");
    EXPECT_FALSE(remove->isEnabled()) << "nothing selected";
    EXPECT_FALSE(makePrimary->isEnabled()) << "nothing selected";
    select(0);
    // The primary address can be neither removed nor made primary again.
    EXPECT_FALSE(remove->isEnabled());
    EXPECT_FALSE(makePrimary->isEnabled());
    select(1);
    EXPECT_TRUE(remove->isEnabled());
    EXPECT_FALSE(makePrimary->isEnabled()) << "a pending address cannot become primary";
    table->clearSelection();
    EXPECT_FALSE(remove->isEnabled());
}

TEST_F(AccountPaneTest, AddingInPlaceKeepsOneNewRowAndDropsDuplicatesAndEmptyText)
{
    openAccount();
    ASSERT_FALSE(HasFatalFailure());
    // Held: the new address stays "Saving" until the answer.
    FakeRestService::Response held = account.emailAnswer(EmailAnswer::Pending, "new@example.org");
    // The service keeps the rest of this answer back until release() below, so the saving state
    // can be checked without racing it.
    held.holdAfterBytes = 1;
    ASSERT_TRUE(service().addRoute("POST", "/emails", held));
    auto* addButton = control<QToolButton>("addEmailSegment");
    addButton->click();
    // The first click's row is still empty, so the second click adds nothing.
    addButton->click();
    EXPECT_EQ(rows(), (QStringList{primary, pending, ":0"})) << "one new row for two clicks";
    // Goes into the row opened by the clicks above. The address is already listed, so the row
    // disappears when editing ends.
    type(account.email);
    EXPECT_EQ(rows(), (QStringList{primary, pending})) << "a listed address is dropped";
    add(QString());
    EXPECT_EQ(rows(), (QStringList{primary, pending})) << "no text is dropped";
    // Covers both attempts so far: the duplicate and the empty text are dropped before a request
    // is made.
    EXPECT_TRUE(requests("POST", "/emails").isEmpty());

    add(QStringLiteral("new@example.org"));
    ASSERT_TRUE(waitUntil([this] { return requests("POST", "/emails").size() == 1; }));
    EXPECT_EQ(requests("POST", "/emails").first().json["email"]["address"], "new@example.org");
    EXPECT_EQ(rows(), (QStringList{primary, pending, "new@example.org:3"}));
    const QModelIndex saving = window->emailTableModel()->index(2, 0);
    // Not selectable while saving, so the remove and primary buttons can't act on an address the
    // service has not accepted yet.
    EXPECT_FALSE(saving.flags().testFlag(Qt::ItemIsSelectable));
    EXPECT_EQ(saving.data(Qt::ForegroundRole).value<QBrush>().color(), QColor(170, 170, 170));
    // selectRow on a row that can't be selected has no effect, which the empty selection confirms.
    select(2);
    EXPECT_FALSE(table->selectionModel()->hasSelection());
    // The result is the number of answers let go: the single POST held above.
    EXPECT_EQ(service().release("POST", "/emails"), 1);
    // Waiting for the alert makes sure the released answer has been handled before the test ends.
    ASSERT_TRUE(waitUntil([] { return !shownAlerts().isEmpty(); })) << "Verify Your Email Address";
}

TEST_F(AccountPaneTest, EachAnswerOfASave)
{
    const QString address = QStringLiteral("new@example.org");
    // sheet is the expected alert as "message / informative", empty where no alert may appear;
    // kept tells whether the address stays in the table.
    const struct {
        EmailAnswer answer;
        QString sheet;
        bool kept;
    } answers[] = {
        {EmailAnswer::Taken,
         "Email Already Registered / An account with new@example.org already exists.\nAn email has been sent to "
         "new@example.org with account merging instructions.",
         false},
        {EmailAnswer::Verified, {}, true},
        {EmailAnswer::Pending,
         "Verify Your Email Address / An email has been sent to new@example.org to verify you own the email address.",
         true},
        {EmailAnswer::Invalid, "Please enter a valid email address. / ", false},
    };
    for (const auto& answer : answers) {
        SCOPED_TRACE(int(answer.answer));
        ASSERT_TRUE(service().addRoute("POST", "/emails", account.emailAnswer(answer.answer, address)));
        // Puts the two-address list back, since a round that kept the address has left a longer
        // one on this route.
        ASSERT_TRUE(service().addRoute("GET", "/emails", FakeRestService::Response::json(account.accountEmailsJson())));
        openAccount();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(waitUntil([this] { return rows().size() == 2; })) << rows().join(' ').toStdString();
        // A kept address is on the service's list from then on: the list asked for again after the
        // answer may come before or after the checks below, and holds it either way.
        if (answer.kept) {
            QJsonArray listed = account.accountEmailsJson();
            listed.append(QJsonObject{
                {"id", 40},
                {"address", address},
                {"primary?", false},
                {"pending?", answer.answer == EmailAnswer::Pending},
                {"verification_status", answer.answer == EmailAnswer::Pending ? "unverified" : "verified"}});
            // Replaced before the address is added, so a reload right after the answer already
            // finds the longer list.
            ASSERT_TRUE(service().addRoute("GET", "/emails", FakeRestService::Response::json(listed)));
        }
        // Counted first because opening the pane asks for the list too; only requests beyond this
        // number belong to the save.
        const qsizetype listsBefore = requests("GET", "/emails").size();
        add(address);
        if (answer.sheet.isEmpty()) {
            // With no alert to wait for, the change of the row's status from 3 to 0 shows that the
            // answer has arrived.
            ASSERT_TRUE(waitUntil([&] { return rows().contains(address + ":0"); }));
            EXPECT_TRUE(shownAlerts().isEmpty());
        } else {
            ASSERT_TRUE(waitUntil([] { return !shownAlerts().isEmpty(); }));
            EXPECT_EQ(shownAlertTexts(), QStringList{answer.sheet});
        }
        // filter() matches part of the string, so the row is found whatever its status. Exactly 1
        // also means that the reloaded list did not add the address twice.
        EXPECT_EQ(rows().filter(address).size(), answer.kept ? 1 : 0) << rows().join(' ').toStdString();
        if (answer.answer != EmailAnswer::Invalid) { // the list is asked for again after an answer
            EXPECT_TRUE(waitUntil([&] { return requests("GET", "/emails").size() > listsBefore; }));
        }
        dismissAlerts();
        // The next round opens a new window; table must not be used between here and that
        // openAccount().
        window.reset();
    }
}

TEST_F(AccountPaneTest, RemovingOnceAndMakingPrimaryWithItsUndo)
{
    ASSERT_TRUE(account.addPreferencesEmailRoutes(service(), EmailAnswer::Pending, true));
    // The pending address is verified now: it may become primary.
    QJsonArray listed = account.accountEmailsJson();
    // toObject() returns a copy, so the changed record has to be put back with replace() below.
    QJsonObject verified = listed.at(1).toObject();
    verified.insert("pending?", false);
    verified.insert("verification_status", "verified");
    listed.replace(1, verified);
    // Set before the pane opens, because the pane reads its rows from this route.
    ASSERT_TRUE(service().addRoute("GET", "/emails", FakeRestService::Response::json(listed)));
    openAccount();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(rows(), (QStringList{primary, account.pendingEmail + ":0"}));

    select(1);
    ASSERT_TRUE(control<QPushButton>("makePrimaryEmailButton")->isEnabled());
    control<QPushButton>("makePrimaryEmailButton")->click();
    // The two statuses swap right after the click, with no wait: the old primary goes from 1 to 0
    // and the other from 0 to 1.
    EXPECT_EQ(rows(), (QStringList{account.email + ":0", account.pendingEmail + ":1"})) << "shown at once";
    // The failure is reported through the alert queue, so a queued alert means that the answer has
    // been handled and the undo can be checked.
    ASSERT_TRUE(waitUntil([] { return !queuedAlerts().isEmpty(); }));
    EXPECT_EQ(rows(), (QStringList{primary, account.pendingEmail + ":0"})) << "undone on failure";

    // Removing: "-" again before the answer sends nothing more.
    FakeRestService::Response held = FakeRestService::Response::text("", 204);
    // The delay keeps the first DELETE unanswered while the second click is made.
    held.delayMs = 300;
    // The listed second address has the id after the primary one's.
    const QString path = QStringLiteral("/emails/%1").arg(account.emailId + 1);
    ASSERT_TRUE(service().addRoute("DELETE", path, held));
    // Once removed, the address is off the service's list, which the pane asks for again.
    ASSERT_TRUE(service().addRoute("GET", "/emails", FakeRestService::Response::json(QJsonArray{listed.at(0)})));
    // Selects the second row again before the remove button is used, which needs a selected row.
    select(1);
    control<QToolButton>("removeEmailSegment")->click();
    control<QToolButton>("removeEmailSegment")->click();
    ASSERT_TRUE(waitUntil([this] { return rows() == QStringList{primary}; }));
    // Counted once the row is gone: the second click came while the first request was out and must
    // not have sent another.
    EXPECT_EQ(requests("DELETE", path).size(), 1);
}

TEST_F(AccountPaneTest, TheResendLinkIsTheRightmostNinetyPixelsOfAPendingRow)
{
    openAccount();
    ASSERT_FALSE(HasFatalFailure());
    const QString resendPath = QStringLiteral("/emails/%1/verification_messages").arg(account.emailId + 1);
    // Outside the link, and on the primary row: nothing is sent.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, pointInStatus(1, 95));
    // Ten pixels from the edge would be inside the link, but row 0 is primary and has none.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, pointInStatus(0, 10));
    // The link is 90 pixels wide, so 80 from the right edge hits it while the 95 used above falls
    // just to its left.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, pointInStatus(1, 80));
    ASSERT_TRUE(waitUntil([] { return !shownAlerts().isEmpty(); }));
    EXPECT_EQ(shownAlertTexts(),
              QStringList{"Success! / We have resent your verification email to " + account.pendingEmail});
    // Exactly one request, checked after the success alert: the two earlier clicks would have
    // raised the count.
    EXPECT_EQ(requests("POST", resendPath).size(), 1);
}

TEST(EmailStatusCellTest, TextsAndAreas)
{
    // Writes each run as "text|colour|underline", with 1 for underlined, so that a whole status
    // compares as a list of strings.
    const auto texts = [](int status, bool highlighted) {
        QStringList runs;
        for (const EmailStatusCell::Run& run : EmailStatusCell::attributedStatusValue(status, highlighted))
            runs << QStringLiteral("%1|%2|%3").arg(run.text, run.color.name()).arg(run.underline);
        return runs;
    };
    EXPECT_EQ(texts(EmailStatusCell::Primary, false), QStringList{"Primary|#000000|0"});
    EXPECT_EQ(texts(EmailStatusCell::Primary, true), QStringList{"Primary|#ffffff|0"});
    EXPECT_EQ(texts(EmailStatusCell::Pending, false), (QStringList{"Pending - |#000000|0", "Resend Email|#007aff|1"}));
    // Saving stays grey even when highlighted, whereas Primary turns white.
    EXPECT_EQ(texts(EmailStatusCell::Saving, true), QStringList{"Saving|#aaaaaa|0"});
    EXPECT_TRUE(texts(EmailStatusCell::None, false).isEmpty());
    // A number outside the known statuses gives no text at all, like None.
    EXPECT_TRUE(texts(7, false).isEmpty());
    // The link is as high as the cell and ends at its right edge: 10 + 200 - 90 = 120.
    EXPECT_EQ(EmailStatusCell::linkButtonRectForBounds(QRect(10, 20, 200, 24)), QRect(120, 20, 90, 24));
    // The label keeps its own size, stays at the cell's top and ends 2 pixels before the right
    // edge: 10 + 200 - 50 - 2 = 158.
    EXPECT_EQ(EmailStatusCell::statusLabelRectForBounds(QRect(10, 20, 200, 24), QSize(50, 16)), QRect(158, 20, 50, 16));
}

} // namespace preferences_account_test
} // namespace kivo::test
