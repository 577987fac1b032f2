// The cell text of a message: code snippets, search-hit marks, attachment lines, links, mentions,
// emoji, and the document made from it without reading any markup.

#include "app/Chat/ChatTableContent.h"
#include "common/Categories/Emojize.h"
#include "tests/app/Chat/ChatTestSupport.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace kivo::test {
namespace chat_table_content_test {

using ChatTableContentTest = ChatTest;

// Without the attribute this returns an invalid QColor, which differs from yellow. Characters that
// must have no highlight are therefore checked with contains() instead.
QColor backgroundAt(const AttributedString& text, qsizetype index)
{
    return text.attributesAt(index).value(kChatBackgroundAttribute).value<QColor>();
}

TEST_F(ChatTableContentTest, CodeSnippetsAndSearchMarks)
{
    struct Case {
        QString content;
        QString shown;
        QList<qsizetype> highlighted; // indexes on yellow
        QList<qsizetype> plain;       // indexes not highlighted
        QString face;
    };
    // The command is found after leading spaces and in either case, and takes one following space
    // with it, so the second space of the first case stays. Search marks work inside code too. A
    // complete pair of marks disappears and colours what it encloses, a lone opening mark
    // disappears without colouring anything, and a lone closing mark stays as text. All indexes
    // count in the shown string, after the marks are gone.
    const QList<Case> cases{
        {"  /CODE  print(1) http://a.example", " print(1) http://a.example", {}, {0, 12}, "code"},
        {"/code <em>x</em>y", "xy", {0}, {1}, "code"},
        {"<em>one</em> and <em>two</em>", "one and two", {0, 2, 8, 10}, {3, 4, 6, 7}, "system"},
        {"lone <em>open", "lone open", {}, {5, 6}, "system"},
        {"lone close</em>", "lone close</em>", {}, {0, 11}, "system"},
        {"<em></em>empty pair", "empty pair", {}, {0}, "system"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content.toStdString());
        auto message = chatMessage(1, ada, c.content);
        const AttributedString text = ChatTableContent::attributedTextFromMessage(*message, false, 12);
        EXPECT_EQ(text.string(), c.shown);
        for (qsizetype i : c.highlighted)
            EXPECT_EQ(backgroundAt(text, i), QColor(Qt::yellow)) << i;
        for (qsizetype i : c.plain)
            EXPECT_FALSE(text.attributesAt(i).contains(kChatBackgroundAttribute)) << i;
        // Going through every character catches a run boundary that drops the font face, for
        // example where a highlight starts or ends.
        for (qsizetype i = 0; i < text.string().size(); ++i) {
            EXPECT_EQ(text.attributesAt(i).value(kChatFontFaceAttribute).toString(), c.face) << i;
            if (c.face == "code") {
                EXPECT_FALSE(text.attributesAt(i).contains(kChatLinkAttribute)) << "no links in code " << i;
            }
        }
    }
}

TEST_F(ChatTableContentTest, AttachmentLineIsALinkOnlyWithAnAddressAndThePermission)
{
    struct Case {
        bool hasUrl;
        bool permitted;
        bool onlyAttachment;
        QString shown;
        bool link;
    };
    // The file's name is shown in every case; the address and the permission decide only whether
    // it is a link. The message's own words follow on a new line unless the message is marked as
    // attachment only.
    const QList<Case> cases{
        {true, true, true, "report.pdf", true},
        {true, true, false, "report.pdf\nsee this", true},
        {false, true, true, "report.pdf", false},
        {true, false, true, "report.pdf", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown.toStdString() + (c.hasUrl ? " url" : "") + (c.permitted ? " permitted" : ""));
        // Web links stay permitted throughout, so a missing link can come only from the attachment
        // permission or the address.
        Session::setCurrentSession(chatProfile(7, "Demo User", {{"attachments", c.permitted}, {"hyperlinks", true}}));
        auto message = chatMessage(1, ada, "see this");
        message->setAttachment(chatAttachment("report.pdf", "application/pdf", c.hasUrl ? "/files/report.pdf" : ""));
        message->setIsAttachmentOnly(c.onlyAttachment);
        const AttributedString text = ChatTableContent::attributedTextFromMessage(*message, false, 12);
        EXPECT_EQ(text.string(), c.shown);
        // Character 0 belongs to the file's name, which comes before any text of the message.
        const QVariant link = text.attributesAt(0).value(kChatLinkAttribute);
        EXPECT_EQ(link.isValid(), c.link);
        if (c.link) {
            // A web address is stored as a QUrl, so the value's type is what tells the two sorts
            // of link apart.
            EXPECT_EQ(link.typeId(), QMetaType::QString) << "the attachment line's link is a plain string";
            EXPECT_EQ(link.toString(), "/files/report.pdf");
        }
    }
}

TEST_F(ChatTableContentTest, WebLinksNeedThePermission)
{
    struct Case {
        QString text;
        QList<DetectedLink> links;
    };
    const QList<Case> cases{
        {"see https://kivo.example/a?b=1.", {{4, 26, QUrl("https://kivo.example/a?b=1")}}},
        {"(www.kivo.example) and http://x.example/p_(1)",
         {{1, 16, QUrl("http://www.kivo.example")}, {23, 22, QUrl("http://x.example/p_(1)")}}},
        {"mail me@www.kivo.example or http:// alone", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(ChatTableContent::detectLinks(c.text), c.links);
    }

    auto message = chatMessage(1, ada, "go to https://kivo.example now");
    // The address starts at character 6, so character 8 lies inside it.
    EXPECT_EQ(
        ChatTableContent::attributedTextFromMessage(*message, false, 12).attributesAt(8).value(kChatLinkAttribute),
        QVariant(QUrl("https://kivo.example")));
    Session::setCurrentSession(chatProfile(7, "Demo User", {{"hyperlinks", false}}));
    // The built text stays on the message. Without this flush the next call would return the text
    // that was made while links were still allowed.
    message->flushAllCachedData();
    EXPECT_FALSE(
        ChatTableContent::attributedTextFromMessage(*message, false, 12).attributesAt(8).contains(kChatLinkAttribute));
}

TEST_F(ChatTableContentTest, MentionsInRoomsOnlyAndTheSignedInUsersStandOut)
{
    auto message = std::make_shared<ChatRoomMessage>();
    message->setModelId(5);
    message->setProfile(ada);
    message->setContent("hi @Demo User and @Bo and @All");
    // A range is a start and a length in the message's raw content, with the "@" included: "@Demo
    // User" is 3 and 10.
    const auto mention = [](const std::shared_ptr<Profile>& who, qsizetype at, qsizetype length) {
        auto m = std::make_shared<ChatRoomMention>();
        m->setProfile(who);
        m->setRange({at, length});
        return m;
    };
    auto all = std::make_shared<AllChatRoomMention>();
    all->setRange({26, 4});
    // The last range would end at 28 + 40 = 68 in a content of 30 characters. It must neither
    // break the build nor change the string.
    message->setIndividualChatRoomMentions(
        {mention(me, 3, 10), mention(chatProfile(2, "Bo"), 18, 3), mention(me, 28, 40) /* past the end */});
    message->setAllChatRoomMentions({all});

    // The second argument says that the message is shown in a room. One space is swapped for one
    // no-break space, so the text keeps its length and the later ranges still fit.
    const AttributedString text = ChatTableContent::attributedTextFromMessage(*message, true, 12);
    EXPECT_EQ(text.string(), QString("hi @Demo\u00A0User and @Bo and @All")) << "spaces inside a mention do not break";
    const QVariantMap mine = text.attributesAt(5);
    EXPECT_TRUE(mine.value(kMentionMeAttribute).toBool());
    EXPECT_EQ(mine.value(kChatForegroundAttribute).value<QColor>(), QColor(Qt::white));
    // Characters of a mention carry its whole range as start and length, so a single position
    // inside it is enough to find both ends.
    EXPECT_EQ(mine.value(kMentionRangeAttribute).toList(), QVariantList({3, 10}));
    EXPECT_EQ(mine.value(kChatFontFaceAttribute).toString(), "medium");
    // Character 19 is in "@Bo". Somebody else's mention gets the medium face but not the mark for
    // the signed-in user.
    const QVariantMap other = text.attributesAt(19);
    EXPECT_EQ(other.value(kChatFontFaceAttribute).toString(), "medium");
    EXPECT_FALSE(other.contains(kMentionMeAttribute));
    EXPECT_TRUE(text.attributesAt(27).value(kMentionMeAttribute).toBool()) << "@All addresses everybody";
    EXPECT_FALSE(text.attributesAt(1).contains(kMentionRangeAttribute));

    // The cached text was built for a room, so it has to go before the same message is built for
    // use outside one. The ordinary space then returns, which shows that the message's content was
    // never altered.
    message->flushAllCachedData();
    const AttributedString outside = ChatTableContent::attributedTextFromMessage(*message, false, 12);
    EXPECT_EQ(outside.string(), "hi @Demo User and @Bo and @All");
    EXPECT_FALSE(outside.attributesAt(5).contains(kMentionRangeAttribute));
}

TEST_F(ChatTableContentTest, TheTextIsCachedUntilFlushedAndItsDocumentReadsNoMarkup)
{
    auto message = chatMessage(1, ada, "<b>bold</b> &amp; <a href='x'>y</a>");
    const AttributedString first = ChatTableContent::attributedTextFromMessage(*message, false, 12);
    // A size of 18 is asked for, yet the text built at 12 comes back. Whoever changes the size
    // must flush the message first, as the next lines do.
    EXPECT_EQ(ChatTableContent::attributedTextFromMessage(*message, false, 18), first) << "the first build stays";
    message->flushAllCachedData();
    const AttributedString rebuilt = ChatTableContent::attributedTextFromMessage(*message, false, 18);
    EXPECT_EQ(rebuilt.attributesAt(0).value(kFontSizeAttribute).toDouble(), 18);

    const auto document = ChatTableContent::documentFromAttributedString(rebuilt);
    // The tags and the entity come out character for character. Read as HTML, they would have
    // vanished from the plain text.
    EXPECT_EQ(document->toPlainText(), message->content());
    QTextCursor cursor(document.get());
    cursor.setPosition(1);
    EXPECT_FALSE(cursor.charFormat().isAnchor());
}

TEST_F(ChatTableContentTest, DocumentsCarryLinksMentionsAndEmojiFaces)
{
    // Each run is a start, a length and its attributes: "link" is 2 to 5, "@Me" is 7 to 9 and "x"
    // is 11.
    AttributedString text("a link @Me x",
                          {{2, 4, {{kChatLinkAttribute, QUrl("https://k.example")}}},
                           {7, 3, {{kMentionRangeAttribute, QVariantList{7, 3}}, {kMentionMeAttribute, true}}},
                           {11, 1, {{kFontFamilyAttribute, QString(kEmojiFontFamily)}, {kFontSizeAttribute, 12.0}}}});
    const auto document = ChatTableContent::documentFromAttributedString(text);
    // QTextCursor::charFormat() describes the character before the cursor, hence the step of one:
    // index 3 is read with the cursor at 4.
    const auto formatAt = [&](int index) {
        QTextCursor cursor(document.get());
        cursor.setPosition(index + 1);
        return cursor.charFormat();
    };
    EXPECT_EQ(formatAt(3).anchorHref(), "https://k.example");
    // The link was given as a QUrl, so it must not be marked as the link of an attachment line.
    EXPECT_FALSE(formatAt(3).boolProperty(kAttachmentLinkProperty));
    EXPECT_TRUE(formatAt(8).boolProperty(kMentionMeProperty));
    // Any position in the mention gives its start and length. Where there is no mention, the start
    // is -1.
    EXPECT_EQ(ChatTableContent::mentionRangeAt(*document, 8), std::make_pair(qsizetype(7), qsizetype(3)));
    EXPECT_EQ(ChatTableContent::mentionRangeAt(*document, 1).first, -1);
    EXPECT_EQ(formatAt(11).font().family(), kEmojiFontFamily);
}

} // namespace chat_table_content_test
} // namespace kivo::test
