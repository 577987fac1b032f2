// The recipients of a new conversation on the "To:" line: the edit and selection rules as tables,
// then the line against the fake service (completion, choosing, undo and redo, the lookup of the
// conversation of the tokens, an outdated lookup, committing when the entry gets the focus).

#include "app/Chat/ChatContactsPopover.h"
#include "app/Chat/ChatRecipientsController.h"
#include "app/Chat/KivoMessageEntryTextView.h"
#include "app/Contacts/ContactsViewController.h"
#include "app/Contacts/TextConversationToView.h"
#include "app/UIKit/KivoPopover.h"
#include "common/Models/Account/Session.h"
#include "common/Models/Conversations/TextConversation.h"
#include "tests/app/Contacts/ContactsTestSupport.h"

#include <QTest>
#include <QVBoxLayout>

namespace kivo::test {
namespace chat_recipients_test {

// Checks the "To:" line at two levels. The rule tests call the controller's static functions with
// a text and a range and need no widget, service or session. The tests built on ChatRecipientsTest
// type into a real line in a shown window: keys lead to requests to the fake service, its answers
// fill the popover, Return turns the first row into a token, and the controller reports lookups
// and commits to HostDouble. Answers come asynchronously, so those tests wait with waitUntil or
// settle before they compare. The text below serves both rule tables.
const TokenText kTwoTokensAndName({TokenText::token(1, "Ada Quill"), TokenText::plain(" "),
                                   TokenText::token(2, "Bo Renn"), TokenText::plain(" cy")});

// In kTwoTokensAndName Ada's token covers 0 to 9, a space stands at 9, Bo's token covers 10 to 17,
// and " cy" ends the text at 20. A range is a start and a length, so {12, 2} lies inside Bo's
// token: the cut widens to 10 to 17, "z" goes in at 10 and the caret lands at 11. {5, 10} reaches
// from 5 to 15 and takes 0 to 17, both tokens.
TEST(ChatRecipientsRulesTest, AnEditTouchingATokenRemovesTheWholeToken)
{
    using Edit = ChatRecipientsController::TokenEdit;
    struct Case {
        const char* what;
        TokenText text;
        TextRange range;
        QString replacement;
        // No value means the rule leaves the edit as typed. A value holds the whole resulting
        // text, not a difference, with the caret and the ids of the removed tokens, the later
        // token first: {2, 1} for a selection over both.
        std::optional<Edit> edit;
    };
    const TokenText adaAndSpace({TokenText::token(1, "Ada Quill"), TokenText::plain(" ")});
    const TokenText adaAlone({TokenText::token(1, "Ada Quill")});
    const QList<Case> cases = {
        {"typing after the tokens stands", kTwoTokensAndName, {20, 0}, "x", std::nullopt},
        {"Backspace after a token's space removes the space", adaAndSpace, {9, 1}, "", Edit{adaAlone, 9, {}}},
        {"the next Backspace removes the token and its recipient", adaAlone, {8, 1}, "", Edit{TokenText(), 0, {1}}},
        {"typing over part of a token replaces all of it",
         kTwoTokensAndName,
         {12, 2},
         "z",
         Edit{TokenText({TokenText::token(1, "Ada Quill"), TokenText::plain(" z cy")}), 11, {2}}},
        {"a selection over parts of two tokens removes both",
         kTwoTokensAndName,
         {5, 10},
         "",
         Edit{TokenText({TokenText::plain(" cy")}), 0, {2, 1}}},
    };
    for (const Case& c : cases) {
        const auto edit = ChatRecipientsController::tokenAwareEdit(c.text, c.range, c.replacement);
        ASSERT_EQ(edit.has_value(), c.edit.has_value()) << c.what;
        if (!edit)
            continue;
        EXPECT_EQ(edit->text.text(), c.edit->text.text()) << c.what;
        EXPECT_EQ(edit->text.profileIds(), c.edit->text.profileIds()) << c.what;
        EXPECT_EQ(edit->caret, c.edit->caret) << c.what;
        EXPECT_EQ(edit->removedTokens, c.edit->removedTokens) << c.what;
    }
}

// A selection grows outward to the edges of the tokens it cuts into: {15, 4} runs from 15 to 19,
// starts inside Bo's token and so becomes 10 to 19, which is {10, 9}. An end in plain text stays
// where it is. An empty range is left alone even inside a token.
TEST(ChatRecipientsRulesTest, ASelectionReachingIntoATokenCoversAllOfIt)
{
    struct Case {
        const char* what;
        TextRange proposed;
        TextRange answered;
    };
    for (const Case& c :
         {Case{"a caret moves freely", {12, 0}, {12, 0}}, Case{"dragged inside one token", {5, 2}, {0, 9}},
          Case{"from inside a token into the typed name", {15, 4}, {10, 9}},
          Case{"from one token into the next", {3, 10}, {0, 17}}, Case{"plain text only", {18, 2}, {18, 2}}}) {
        EXPECT_EQ(ChatRecipientsController::wholeTokenSelection(kTwoTokensAndName, c.proposed), c.answered) << c.what;
    }
}

struct HostDouble : ChatRecipientsController::Host {
    bool canEdit = true;
    int resets = 0;
    int rowRefreshes = 0;
    int heightUpdates = 0;
    QList<std::shared_ptr<TextConversation>> found;
    QList<std::shared_ptr<TextConversation>> committed;

    bool canEditProfiles() const override { return canEdit; }
    void previewConversationDidReset() override { ++resets; }
    void previewConversationFound(const std::shared_ptr<TextConversation>& c) override { found.append(c); }
    void configureActiveContactCellView() override { ++rowRefreshes; }
    void recipientsDidCommit(const std::shared_ptr<TextConversation>& preview) override
    {
        committed.append(preview);
        canEdit = false;
    }
    void updateToTextViewHeight() override { ++heightUpdates; }
};

const QJsonObject kMe = personJson(7, "Demo User", "demo@kivo.example");
const QJsonObject kAda = personJson(1, "Ada Quill", "ada@kivo.example");
const QJsonObject kBo = personJson(2, "Bo Renn", "bo@kivo.example");
const QJsonObject kCy = personJson(3, "Cy Moor", "cy@kivo.example");

class ChatRecipientsTest : public FakeServiceTest {
protected:
    void SetUp() override
    {
        FakeServiceTest::SetUp();
        // The session comes before the controller, since completion leaves out the signed-in user
        // and the preview counts that user as a member.
        Session::setCurrentSession(std::static_pointer_cast<Profile>(Profile::modelWithDictionary(kMe)));
        auto* layout = new QVBoxLayout(&window);
        toView = new TextConversationToView;
        entry = new KivoMessageEntryTextView;
        layout->addWidget(toView);
        layout->addWidget(entry);
        window.resize(480, 240);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        // The controller is given pointers to the line, the entry, the popover and the host, so
        // these must outlive it. The layout has made the window the parent of both widgets, and
        // the window deletes them.
        controller = std::make_unique<ChatRecipientsController>(toView, entry, &popover, &host);
        toView->setFocus();
        // By default the conversation lookup finds nothing, so choosing tokens leaves the local
        // preview in place unless a test gives this route another answer.
        ASSERT_TRUE(service().addRoute("GET", "/text_conversations", Response::json(QJsonArray{})));
    }
    void TearDown() override
    {
        // The controller goes first, so answers still on their way arrive without it; settle()
        // lets them finish before the session and the service are taken down.
        controller.reset();
        settle();
        Session::setCurrentSession(nullptr);
        FakeServiceTest::TearDown();
    }

    QStringList offered() const
    {
        // An empty list stands both for a closed popover and for one without rows, so waiting
        // until it is not empty waits for visible rows.
        return popover.isShown() && popover.currentList() ? rowTitles(*popover.currentList()->listTable())
                                                          : QStringList();
    }
    QList<qint64> recipients() const
    {
        QList<qint64> ids;
        for (const auto& profile : toView->tokensArray())
            ids << profile->modelId().value_or(0);
        return ids;
    }
    QStringList completionQueries()
    {
        QStringList queries;
        for (const auto& request : service().requests())
            if (request.path.endsWith("/registered_contact_auto_completes"))
                queries << request.json.toObject().value("q").toString();
        return queries;
    }
    // Types `name`, waits for the list and chooses its first row with Return.
    void choose(const QString& name, const QJsonArray& answer)
    {
        // The route must stand before the first key, because typing sends the question. A failed
        // ASSERT in here ends choose() alone, not the calling test, which goes on to its own
        // checks.
        ASSERT_TRUE(service().addRoute("POST", "/registered_contact_auto_completes", Response::json(answer)));
        QTest::keyClicks(toView, name);
        ASSERT_TRUE(waitUntil([&] { return !offered().isEmpty(); })) << name.toStdString();
        QTest::keyClick(toView, Qt::Key_Return);
        ASSERT_FALSE(popover.isShown());
    }

    QWidget window;
    TextConversationToView* toView = nullptr;
    KivoMessageEntryTextView* entry = nullptr;
    ChatContactsPopover popover;
    HostDouble host;
    std::unique_ptr<ChatRecipientsController> controller;
};

TEST_F(ChatRecipientsTest, CompletesTypedNamesIntoTokensWithUndoAndRedo)
{
    // The answer starts with the signed-in user, who is left out, so the first row that Return
    // takes is Ada.
    choose("a", {kMe, kAda, kBo});
    EXPECT_EQ(toView->toPlainText(), "Ada Quill ");
    EXPECT_EQ(toView->caret(), 10) << "the caret after the token's space";
    EXPECT_EQ(recipients(), QList<qint64>({1}));
    choose("b", {kBo});
    EXPECT_EQ(toView->toPlainText(), "Ada Quill Bo Renn ");
    EXPECT_EQ(recipients(), QList<qint64>({1, 2}));

    // Two letters after two tokens ask for those two letters; the people of the tokens and the
    // signed-in user are not offered.
    ASSERT_TRUE(service().addRoute("POST", "/registered_contact_auto_completes",
                                   Response::json(QJsonArray{kMe, kAda, kBo, kCy})));
    QTest::keyClicks(toView, "cy");
    ASSERT_TRUE(waitUntil([&] { return !offered().isEmpty(); }));
    EXPECT_EQ(completionQueries().last(), "cy");
    EXPECT_EQ(offered(), QStringList({"Cy Moor"}));
    // The list opens while the user is typing, so its window must not take the focus; otherwise
    // the next key would miss the line.
    EXPECT_TRUE(popover.popover()->windowFlags() & Qt::WindowDoesNotAcceptFocus);
    QTest::keyClick(toView, Qt::Key_Escape);
    EXPECT_FALSE(popover.isShown());
    EXPECT_EQ(toView->toPlainText(), "Ada Quill Bo Renn cy");

    // Backspace over the typed name, then over the space, then into the token.
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(toView, Qt::Key_Backspace);
    EXPECT_EQ(toView->toPlainText(), "Ada Quill Bo Renn");
    EXPECT_EQ(recipients(), QList<qint64>({1, 2}));
    QTest::keyClick(toView, Qt::Key_Backspace);
    EXPECT_EQ(toView->toPlainText(), "Ada Quill ");
    EXPECT_EQ(recipients(), QList<qint64>({1}));

    // Undo brings the token and its recipient back, redo takes them away again.
    QTest::keyClick(toView, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(toView->toPlainText(), "Ada Quill Bo Renn");
    EXPECT_EQ(recipients(), QList<qint64>({1, 2}));
    QTest::keyClick(toView, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(toView->toPlainText(), "Ada Quill ");
    EXPECT_EQ(recipients(), QList<qint64>({1}));
    // Four Backspaces removed "y", "c", the space and Bo's token, and four undos take them back in
    // reverse order. This holds because each press is an undo step of its own: if presses were
    // merged, four undos would go back further than the typed name.
    for (int i = 0; i < 4; ++i)
        controller->undoStack()->undo();
    EXPECT_EQ(toView->toPlainText(), "Ada Quill Bo Renn cy") << "undo reaches back before the deletions";

    // Selecting into a token's middle takes the whole token.
    QTextCursor cursor = toView->textCursor();
    cursor.setPosition(2);
    cursor.setPosition(5, QTextCursor::KeepAnchor);
    toView->setTextCursor(cursor);
    EXPECT_EQ(toView->textCursor().selectionStart(), 0);
    EXPECT_EQ(toView->textCursor().selectionEnd(), 9);
}

TEST_F(ChatRecipientsTest, AnswersForOutdatedQuestionsAreDropped)
{
    // The conversation of Ada and Bo is found for those two tokens.
    const QJsonObject adaAndBo{{"id", 500}, {"profiles", QJsonArray{kMe, kAda, kBo}}};
    ASSERT_TRUE(service().addRoute("GET", "/text_conversations", Response::json(QJsonArray{adaAndBo})));
    choose("a", {kAda});
    choose("b", {kBo});
    ASSERT_TRUE(waitUntil([&] { return !host.found.isEmpty(); }));
    ASSERT_TRUE(settle());
    // The route gives the lookup for Ada alone the same answer as the lookup for both, yet the
    // host must hear of the conversation once, for the pair it belongs to.
    ASSERT_EQ(host.found.size(), 1);
    EXPECT_EQ(host.found.first()->modelId(), 500);
    EXPECT_EQ(controller->previewConversation(), host.found.first());

    // A slow answer that comes after one of the two tokens was removed is dropped.
    host.found.clear();
    Response slow = Response::json(QJsonArray{adaAndBo});
    // The delay leaves time to change the tokens while the answers are under way. A quick answer
    // could arrive while Bo's token is still there and would then be right to take.
    slow.delayMs = 400;
    ASSERT_TRUE(service().addRoute("GET", "/text_conversations", slow));
    controller->undoStack()->undo(); // Bo's token goes: a lookup for Ada alone
    controller->undoStack()->redo(); // and comes back: a lookup for both
    // The caret goes to the end so that the first Backspace takes the space and the second the
    // whole token, wherever redo left it.
    toView->moveCursor(QTextCursor::End);
    QTest::keyClick(toView, Qt::Key_Backspace);
    QTest::keyClick(toView, Qt::Key_Backspace); // Bo's token goes again
    ASSERT_EQ(recipients(), QList<qint64>({1}));
    ASSERT_TRUE(settle()) << "the slow answers have come";
    EXPECT_TRUE(host.found.isEmpty()) << "no answer was taken for tokens that changed since";
    ASSERT_NE(controller->previewConversation(), nullptr);
    // The controller must also have let go of conversation 500, which it found earlier, since Bo
    // is no longer a recipient.
    EXPECT_TRUE(controller->previewConversation()->isNew()) << "the preview stays the local conversation";

    // A completion answer to an older question is dropped as well: only "cy"'s answer shows.
    Response slowCompletion = Response::json(QJsonArray{kBo});
    slowCompletion.delayMs = 400;
    // The two responses are handed out in order: "c" gets Bo after 400 ms, "cy" gets Cy without a
    // delay. Bo's token was removed above, so Bo would be offered if the late answer were taken.
    ASSERT_TRUE(service().addRoute("POST", "/registered_contact_auto_completes",
                                   QList<Response>{slowCompletion, Response::json(QJsonArray{kCy})}));
    QTest::keyClicks(toView, "c");
    QTest::keyClicks(toView, "y");
    ASSERT_TRUE(waitUntil([&] { return completionQueries().size() >= 2 && !offered().isEmpty(); }));
    // After this the late answer for "c" has come too; a check made earlier would say nothing
    // about it.
    ASSERT_TRUE(settle());
    EXPECT_EQ(offered(), QStringList({"Cy Moor"}));
}

TEST_F(ChatRecipientsTest, TheEntryGettingTheFocusCommitsTheTokens)
{
    choose("a", {kAda});
    choose("b", {kBo});
    // A second token of Ada's typed in by hand, and free text after the tokens.
    controller->addToTokenWithContact(std::static_pointer_cast<Profile>(Profile::modelWithDictionary(kAda)));
    QTest::keyClicks(toView, "zz");
    ASSERT_TRUE(settle());
    window.activateWindow();
    // Qt gives a widget the focus only in an active window. In an inactive one setFocus() would
    // not bring the focus event that starts the commit.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    entry->setFocus();
    ASSERT_TRUE(waitUntil([&] { return !host.committed.isEmpty(); }));
    // Rebuilt from the end: a person's last token keeps its place, earlier ones of them go.
    EXPECT_EQ(toView->toPlainText(), "Bo Renn Ada Quill ") << "the free text dropped, each person once";
    // The tokens were 1, 2, 1. Going from the end, Ada and Bo are taken and the first Ada is
    // skipped as already seen, which leaves 2, 1 in line order.
    EXPECT_EQ(recipients(), QList<qint64>({2, 1}));
    EXPECT_TRUE(toView->isReadOnly());
    // With the history empty, no undo can bring back tokens or free text after the commit.
    EXPECT_EQ(controller->undoStack()->count(), 0);
    ASSERT_NE(host.committed.first(), nullptr);
    EXPECT_EQ(host.committed.first()->profiles().size(), 3) << "the preview: both tokens and the signed-in user";

    // With no token at all, the focus commits nothing.
    HostDouble otherHost;
    TextConversationToView emptyLine(&window);
    KivoMessageEntryTextView otherEntry(&window);
    ChatContactsPopover otherPopover;
    ChatRecipientsController empty(&emptyLine, &otherEntry, &otherPopover, &otherHost);
    empty.entryDidBecomeFirstResponder();
    EXPECT_TRUE(otherHost.committed.isEmpty());
    EXPECT_FALSE(emptyLine.isReadOnly());
}

} // namespace chat_recipients_test
} // namespace kivo::test
