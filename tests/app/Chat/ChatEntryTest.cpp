// The chat entry in a chat room and a meeting chat: what opens the member list and what is put in
// as a mention, an edited mention going whole, the mentions sent, the keys, the @ button, the
// typing indicator and the entry's height in the split view.

#include "app/Chat/ChatContactsPopover.h"
#include "app/Chat/ChatEntryController.h"
#include "app/Chat/KivoMessageEntryTextView.h"
#include "app/Contacts/ContactListModel.h"
#include "app/Contacts/ContactsViewController.h"
#include "app/UIKit/ContactsTableView.h"
#include "app/UIKit/KivoFonts.h"
#include "common/Models/ChatRooms/ChatRoom.h"
#include "platform/NotificationCenter.h"
#include "tests/app/Chat/ChatTestSupport.h"
#include "tests/app/Contacts/ContactsTestSupport.h"

#include <QSplitter>
#include <QTest>
#include <QVBoxLayout>

namespace kivo::test {
namespace chat_entry_test {

// Types real key events into a message entry and reads back its text, its mentions, the member
// list and the calls to the host. The controller stands between the entry, the popover and this
// host double, which supplies the conversation, says whether the meeting window is active and
// counts sends. The fixture fills the room and hands it to the host before it builds the
// controller. Tests then go through retype() for a clean start and compare offered() and
// mentions(), which turn the list and the attributed text into plain strings.
struct HostDouble : ChatEntryController::Host {
    std::shared_ptr<AbstractTextConversation> shown;
    bool meetingWindowKey = false;
    int sends = 0;

    std::shared_ptr<AbstractTextConversation> conversation() const override { return shown; }
    bool isMeetingWindowKey() const override { return meetingWindowKey; }
    void send() override { ++sends; }
};

class ChatEntryTest : public ChatTest {
protected:
    void SetUp() override
    {
        ChatTest::SetUp();
        room->setModelId(40);
        room->setName(QStringLiteral("Design"));
        room->setSubscribers({me, ada, bo});
        host.shown = room;
        auto* layout = new QVBoxLayout(&window);
        layout->addStretch();
        entry = new KivoMessageEntryTextView;
        layout->addWidget(entry);
        window.resize(420, 420);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        // Comes last in the setup: the conversation is in the host and the entry is on screen by
        // the time the controller is built on them.
        controller = std::make_unique<ChatEntryController>(entry, &popover, &host);
        entry->setFocus();
    }
    void TearDown() override
    {
        // The controller works on the entry, the popover and the host, so it goes before the base
        // fixture is taken down and while all three still exist.
        controller.reset();
        ChatTest::TearDown();
    }

    QStringList offered() const
    {
        // A closed popover and one without a list both read as an empty list, so an empty result
        // alone does not show which it was.
        return popover.isShown() && popover.currentList() ? rowTitles(*popover.currentList()->listTable())
                                                          : QStringList();
    }
    // The mentions in the entry as "text=id".
    QStringList mentions() const
    {
        QStringList found;
        const AttributedString text = controller->currentAttributedText();
        // Runs are not filtered: one without a profile ID would appear as "text=" and fail the
        // comparison, so stray attributes show up as well.
        for (const auto& run : text.runs())
            found << QStringLiteral("%1=%2").arg(text.string().mid(run.location, run.length),
                                                 run.attributes.value(kKivoTextAttributeProfileId).toString());
        return found;
    }
    void retype(const QString& text)
    {
        // The entry is emptied and the list closed before typing, so that whether the list opens
        // depends on the new keys alone.
        controller->clear();
        popover.close();
        QTest::keyClicks(entry, text);
    }

    std::shared_ptr<Profile> bo = chatProfile(2, QStringLiteral("Bo Renn"));
    std::shared_ptr<ChatRoom> room = std::make_shared<ChatRoom>();
    HostDouble host;
    QWidget window;
    KivoMessageEntryTextView* entry = nullptr;
    ChatContactsPopover popover;
    std::unique_ptr<ChatEntryController> controller;
};

TEST_F(ChatEntryTest, AnAtSignOpensTheMemberListAndMentionsGoInAsBoldNames)
{
    struct Case {
        const char* typed;
        bool opens;
        QString text; // the entry afterwards
        QStringList mentioned;
    };
    // An "@" right after a letter opens nothing, and "@zz" closes the list again because no name
    // matches. A trailing space completes a group name, whatever its case: "ping @PRESENT "
    // becomes "ping Present Members", with the "@" and the space both gone.
    const QList<Case> cases = {
        {"@", true, "@", {}},
        {"hi @", true, "hi @", {}},
        {"x@", false, "x@", {}},
        {"@zz", false, "@zz", {}},
        {"@all ", false, "All Members", {"All Members=-1"}},
        {"ping @PRESENT ", false, "ping Present Members", {"Present Members=-2"}},
    };
    for (const Case& c : cases) {
        retype(QString::fromLatin1(c.typed));
        EXPECT_EQ(popover.isShown(), c.opens) << c.typed;
        EXPECT_EQ(entry->toPlainText(), c.text) << c.typed;
        EXPECT_EQ(mentions(), c.mentioned) << c.typed;
        if (!c.mentioned.isEmpty()) {
            EXPECT_EQ(entry->textCursor().position(), entry->toPlainText().size()) << "the caret at the end";
        }
    }
    retype(QStringLiteral("@"));
    // The two groups and at least two members; it also guards the look at the first two rows.
    ASSERT_GE(offered().size(), 4);
    EXPECT_EQ(offered().mid(0, 2), QStringList({"All Members", "Present Members"}));

    // Choosing a member puts the name in, bold, without "@"; text typed after it is plain.
    QTest::keyClicks(entry, QStringLiteral("bo"));
    // The entry now holds "@bo", which narrows the list to one name and drops the groups.
    EXPECT_EQ(offered(), QStringList({"Bo Renn"}));
    ContactsTableView* shown = popover.currentList()->tableView();
    // The list is resized after the filter, so its height is waited for. Less than one row would
    // cut off the only name.
    EXPECT_TRUE(waitUntil([&] { return shown->viewport()->height() >= ContactListModel::kRowHeight; }))
        << "the one member shows whole: " << shown->viewport()->height();
    QTest::keyClick(entry, Qt::Key_Return);
    EXPECT_FALSE(popover.isShown());
    EXPECT_EQ(host.sends, 0) << "Return chose; it did not send";
    EXPECT_EQ(entry->toPlainText(), "Bo Renn");
    EXPECT_EQ(mentions(), QStringList({"Bo Renn=2"}));
    QTextCursor cursor(entry->document());
    // Selects the second letter of the name, well inside the mention, so that the format read is
    // the mention's and not that of its edge.
    cursor.setPosition(1, QTextCursor::MoveAnchor);
    cursor.setPosition(2, QTextCursor::KeepAnchor);
    const QFont bold = KivoFonts::boldSystemFont(13);
    EXPECT_TRUE(cursor.charFormat().font().bold());
    // A QFont is sized in points or in pixels and reports -1 for the other, so both are compared.
    EXPECT_EQ(cursor.charFormat().font().pointSizeF(), bold.pointSizeF());
    EXPECT_EQ(cursor.charFormat().font().pixelSize(), bold.pixelSize());
    QTest::keyClicks(entry, QStringLiteral(" ok"));
    EXPECT_EQ(mentions(), QStringList({"Bo Renn=2"})) << "typed text is plain";

    // Deleting one character of the name removes the rest of it at once.
    entry->moveCursor(QTextCursor::End);
    // Three presses remove " ok" and leave the caret right behind the name. The next press deletes
    // the final "n", and the rest of the mention goes with it.
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(entry, Qt::Key_Backspace);
    QTest::keyClick(entry, Qt::Key_Backspace);
    EXPECT_EQ(entry->toPlainText(), "");
    EXPECT_TRUE(mentions().isEmpty());
}

TEST_F(ChatEntryTest, TheMentionsSentAreTheIntactOnesLastFirst)
{
    auto gone = chatProfile(9, QStringLiteral("Gone Away"));
    // Each run is start, length and profile ID: "Bo Renn" is 3 to 9, "All Members" 15 to 25 and
    // "Gone Away" 28 to 36. Profile 9 is not among the room's subscribers.
    controller->setCurrentAttributedText(AttributedString(QStringLiteral("Hi Bo Renn and All Members, Gone Away"),
                                                          {{3, 7, {{kKivoTextAttributeProfileId, 2}}},
                                                           {15, 11, {{kKivoTextAttributeProfileId, -1}}},
                                                           {28, 9, {{kKivoTextAttributeProfileId, 9}}}}));
    const QString text = entry->toPlainText();
    const auto sent = controller->mentionsForSending(text);
    ASSERT_EQ(sent.size(), 2) << "a member who left the room gives no mention";
    // The later mention comes first, so the group at 15 precedes the member at 3. A group is told
    // by its negative ID.
    EXPECT_EQ(sent[0]->profileId(), -1);
    EXPECT_EQ(sent[0]->range(), (MentionRange{15, 11}));
    EXPECT_EQ(sent[1]->profileId(), 2);
    EXPECT_EQ(sent[1]->range(), (MentionRange{3, 7}));
    EXPECT_EQ(sent[1]->profile(), bo);
    // The entry still holds its mentions here; it is the text passed in that rules them out.
    EXPECT_TRUE(controller->mentionsForSending(QStringLiteral("/code Bo Renn")).isEmpty())
        << "a text with a code snippet is sent without mentions";
}

TEST_F(ChatEntryTest, ReturnSendsShiftReturnBreaksTheLineAndEscapeFollowsTheList)
{
    struct Case {
        Qt::KeyboardModifiers modifiers;
        int sends;
        QString text;
    };
    // Only Shift by itself breaks the line. With Control added, Return sends again, so testing for
    // Shift alone among the modifiers would be wrong.
    for (const Case& c : {Case{Qt::NoModifier, 1, "a"}, Case{Qt::AltModifier, 1, "a"},
                          Case{Qt::ShiftModifier, 0, "a\n"}, Case{Qt::ShiftModifier | Qt::ControlModifier, 1, "a"}}) {
        retype(QStringLiteral("a"));
        host.sends = 0;
        QTest::keyClick(entry, Qt::Key_Return, c.modifiers);
        EXPECT_EQ(host.sends, c.sends) << c.modifiers;
        EXPECT_EQ(entry->toPlainText(), c.text) << c.modifiers;
    }

    int escPosts = 0;
    // The block captures a local counter by reference, so the observer is removed before the test
    // returns.
    const ObserverToken token = NotificationCenter::defaultCenter().addObserverForName(
        QString::fromLatin1(kEscKeyPressedNotification), nullptr, nullptr, [&](const Notification&) { ++escPosts; });
    // With the list showing, Esc only closes it.
    host.meetingWindowKey = true;
    retype(QStringLiteral("@"));
    ASSERT_TRUE(popover.isShown());
    QTest::keyClick(entry, Qt::Key_Escape);
    EXPECT_FALSE(popover.isShown());
    EXPECT_EQ(escPosts, 0);
    // Esc closes the list without touching what was typed.
    EXPECT_EQ(entry->toPlainText(), "@");
    // Esc in the entry while the meeting window is the active one tells the meeting window.
    QTest::keyClick(entry, Qt::Key_Escape);
    EXPECT_EQ(escPosts, 1);
    host.meetingWindowKey = false;
    // The same key with the meeting window inactive posts nothing, so the count stays at 1.
    QTest::keyClick(entry, Qt::Key_Escape);
    EXPECT_EQ(escPosts, 1);
    NotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(ChatEntryTest, TheAtButtonTypesAnAtSignThatOpensTheList)
{
    controller->userClickedMentionsButton();
    EXPECT_EQ(entry->toPlainText(), "@");
    EXPECT_TRUE(popover.isShown());
    controller->userClickedMentionsButton();
    EXPECT_EQ(entry->toPlainText(), "@") << "nothing while the list shows";
    retype(QStringLiteral("word"));
    controller->userClickedMentionsButton();
    // A space is put in before the "@" because one directly after a letter would not open the
    // list, as "x@" shows above. An empty entry gets no space.
    EXPECT_EQ(entry->toPlainText(), "word @");
    EXPECT_TRUE(popover.isShown());
}

TEST_F(ChatEntryTest, AMeetingChatStoresTheTypingIndicatorAndOpensNoList)
{
    auto meetingChat = std::make_shared<ChatRoom>();
    meetingChat->setModelId(41);
    // The meeting ID is what makes this room a meeting chat; the room in the fixture has none.
    meetingChat->setMeetingId(77);
    meetingChat->setSubscribers({me, ada});
    HostDouble meetingHost;
    meetingHost.shown = meetingChat;
    KivoMessageEntryTextView meetingEntry(&window);
    meetingEntry.show();
    ChatContactsPopover meetingPopover;
    ChatEntryController meeting(&meetingEntry, &meetingPopover, &meetingHost);
    QTest::keyClicks(&meetingEntry, QStringLiteral("@"));
    EXPECT_TRUE(meetingChat->typingIndicator());
    EXPECT_FALSE(meetingPopover.isShown()) << "no member list in a meeting chat";
    QTest::keyClick(&meetingEntry, Qt::Key_Backspace);
    // Emptying the entry takes the indicator back, so it follows whether there is text rather than
    // the last key press.
    EXPECT_FALSE(meetingChat->typingIndicator());
}

TEST_F(ChatEntryTest, TheSplitViewGivesTheEntryAreaItsHeightAnd26Points)
{
    // The upper pane gets what is left: 300 - 40 for the entry - 26 around it - 1 for the handle =
    // 233.
    EXPECT_EQ(ChatEntryController::desiredDividerPosition(300, 40, 1), 233);

    QSplitter splitter(Qt::Vertical);
    // Must equal the 1 passed as the handle width in the expected values.
    splitter.setHandleWidth(1);
    splitter.addWidget(new QWidget);
    splitter.addWidget(new QWidget);
    splitter.resize(320, 300);
    splitter.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&splitter));
    // Places the divider at once; the sizes are read right after with no event in between.
    controller->setSplitter(&splitter);
    // A lambda, so that the entry's desired height is read afresh after the text grows.
    const auto expected = [&] {
        return qRound(ChatEntryController::desiredDividerPosition(300, entry->desiredSize().height(), 1));
    };
    EXPECT_EQ(splitter.sizes().value(0), expected());
    entry->insertPlainText(QStringLiteral("one line\nand another\nand a third"));
    EXPECT_EQ(splitter.sizes().value(0), expected()) << "follows the entry's height";
    // An entry 20 high would put the divider at 300 - 20 - 26 - 1 = 253. Three lines must push it
    // above that, which shows that the entry really grew.
    EXPECT_LT(splitter.sizes().value(0), qRound(ChatEntryController::desiredDividerPosition(300, 20, 1)));
}

} // namespace chat_entry_test
} // namespace kivo::test
