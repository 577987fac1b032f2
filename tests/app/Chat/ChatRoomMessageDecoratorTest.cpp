// The chat-room message measurer: mentions inside the content measured bold, one width's height
// kept and answered again for that width.

#include "app/Chat/ChatRoomMessageDecorator.h"
#include "app/UIKit/KivoFonts.h"
#include "tests/app/Chat/ChatTestSupport.h"

#include <QFontMetricsF>

namespace kivo::test {
namespace chat_room_message_decorator_test {

// Compares measured heights of chat-room messages with each other instead of with fixed pixel
// numbers, so the checks do not depend on the exact size of a line. The fixture builds a message
// with one mention of the profile ada; a test hands it to a decorator and asks for the height at a
// width. A second decorator, or a second call to the same one, gives the height to compare with.
class ChatRoomMessageDecoratorTest : public ChatTest {
protected:
    std::shared_ptr<ChatRoomMessage> roomMessage(const QString& content, MentionRange range)
    {
        auto message = std::make_shared<ChatRoomMessage>();
        message->setContent(content);
        auto mention = std::make_shared<ChatRoomMention>();
        mention->setProfile(ada);
        mention->setRange(range);
        message->setIndividualChatRoomMentions({mention});
        return message;
    }
    const QString content = QStringLiteral("@Ada Quill Wellington-Smythe please read it");
};

TEST_F(ChatRoomMessageDecoratorTest, MentionsInsideTheContentAreMeasuredBold)
{
    // Just wide enough for the whole content on one line in the plain face.
    const double width = std::ceil(QFontMetricsF(KivoFonts::systemFont(12)).horizontalAdvance(content)) + 2;
    // The range starts inside the 43 characters and ends beyond them. It must be ignored whole,
    // not cut to fit: a bold tail could use up the 2 spare pixels and wrap.
    ChatRoomMessageDecorator outside(roomMessage(content, {30, 100}));
    const double oneLine = outside.contentHeightForWidth(width);
    ASSERT_GT(oneLine, 0);
    ChatRoomMessageDecorator plain(roomMessage(content, {0, 0}));
    EXPECT_EQ(plain.contentHeightForWidth(width), oneLine) << "a mention past the end is left out";
    ChatRoomMessageDecorator bold(roomMessage(content, {0, 27}));
    EXPECT_GT(bold.contentHeightForWidth(width), oneLine) << "the bold mention wraps the line";
}

TEST_F(ChatRoomMessageDecoratorTest, TheLastWidthsHeightIsKeptUntilAnotherWidthIsAsked)
{
    ChatRoomMessageDecorator decorator(roomMessage(QStringLiteral("short"), {0, 0}));
    const double shortHeight = decorator.contentHeightForWidth(300);
    EXPECT_EQ(decorator.contentWidth(), 300);
    EXPECT_EQ(decorator.contentHeight(), shortHeight);
    decorator.message()->setContent(
        QStringLiteral("a much longer text that needs several lines at this width ").repeated(4));
    // The content has grown from 5 to 232 characters, yet the width alone decides whether to
    // measure again. After a change of text a caller gets the old height until it asks for another
    // width.
    EXPECT_EQ(decorator.contentHeightForWidth(300), shortHeight) << "the same width is not measured again";
    const double longHeight = decorator.contentHeightForWidth(301);
    EXPECT_GT(longHeight, 2 * shortHeight) << "another width measures the new content";
    EXPECT_EQ(decorator.contentWidth(), 301);
}

} // namespace chat_room_message_decorator_test
} // namespace kivo::test
