// The message base: error flag, client UUID, notification text, what a save sends (JSON or a
// multipart file part), image bytes for display, the layout cache, keyed archiving and the list
// filters.

#include "common/Models/Base/ModelClass.h"
#include "common/Models/Conversations/AbstractTextMessageArrayAdditions.h"
#include "platform/KeyedArchiver.h"
#include "tests/common/Models/Conversations/ConversationTestRecords.h"
#include "tests/common/Models/ModelTestSupport.h"

#include <QJsonArray>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace kivo::test {
namespace abstract_text_message_test {

using Response = FakeRestService::Response;

// Exercises the text message base without a window: messages are built in memory through
// TestTextMessage, changed through setters or a JSON dictionary, and read back through the getters
// under test. The save tests go further and send a message to a fake REST service, then inspect
// the request it recorded. Archive tests push a message through KeyedArchiver and KeyedUnarchiver,
// once intact and once with a broken typed text. The two small builders supply attachments and
// profiles, and the list filters at the end run over one shared list of five messages.
std::shared_ptr<Attachment> makeAttachment(const QString& contentType, const QByteArray& bytes,
                                           const QString& preview = {})
{
    auto attachment = std::make_shared<Attachment>();
    attachment->setContentType(contentType);
    attachment->setFileName(QStringLiteral("picture.png"));
    attachment->setFileData(bytes);
    attachment->setPreviewData(preview);
    return attachment;
}

// Each call makes a new object, so two profiles with the same id are equal by id but not by
// pointer. The filter test at the end relies on that difference.
std::shared_ptr<Profile> profileNamed(qint64 id, const QString& name)
{
    auto profile = std::make_shared<Profile>();
    profile->setModelId(id);
    profile->setFullName(name);
    return profile;
}

// The flag alone is not enough: a message that already has an id reports no error even when the
// flag is set. The third case shows this, with id 7 and flag true giving false.
TEST(AbstractTextMessageTest, ErrorIsReportedOnlyWhileTheMessageIsNew)
{
    struct Case {
        std::optional<qint64> modelId;
        bool flag;
        bool expected;
    } cases[] = {{std::nullopt, true, true}, {std::nullopt, false, false}, {7, true, false}};
    for (const Case& each : cases) {
        const auto message = TestTextMessage::make(each.modelId);
        message->setError(each.flag);
        EXPECT_EQ(message->isError(), each.expected) << each.modelId.value_or(-1) << " " << each.flag;
    }
}

TEST(AbstractTextMessageTest, ComposedMessagesGetAFreshUpperCaseClientUuid)
{
    // The pattern is anchored at both ends and lists capital hex digits, so lower-case output or
    // surrounding braces, as QUuid prints by default, would fail it.
    const QRegularExpression form(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    TestTextMessage first, second;
    first.initWithClientUUID();
    second.initWithClientUUID();
    EXPECT_TRUE(form.match(first.clientUUID()).hasMatch()) << first.clientUUID().toStdString();
    EXPECT_NE(first.clientUUID(), second.clientUUID());
    // Construction by itself leaves the client UUID null. It comes from initWithClientUUID, so
    // code that composes a message has to make that call.
    EXPECT_TRUE(TestTextMessage().clientUUID().isNull());
}

TEST(AbstractTextMessageTest, AlertBodyIsTheAuthorAndTheTextOrItsCodeSnippet)
{
    // The second case drops the leading "/code " and shows the snippet. The third has %1 and %2 in
    // the text itself: chained QString::arg calls would take them for places to fill, so the
    // expected body keeps them as typed.
    const struct {
        const char* content;
        const char* expected;
    } cases[] = {{"hello", "Ada Lovelace: hello"},
                 {"/code int x = 1;", "Ada Lovelace: int x = 1;"},
                 {"costs %1 and %2", "Ada Lovelace: costs %1 and %2"}};
    for (const auto& each : cases) {
        const auto message = TestTextMessage::make(1, QString::fromUtf8(each.content));
        message->setProfile(profileNamed(3, QStringLiteral("Ada Lovelace")));
        EXPECT_EQ(message->alertBody(), QString::fromUtf8(each.expected));
    }
}

TEST(AbstractTextMessageTest, ResponseMapsTheClientUuidAndTheNestedAttachment)
{
    // The response's snake_case keys land in differently named properties, such as "filename" in
    // fileName(). The nested object becomes an Attachment with its own id, 9, separate from the
    // message's id 5.
    const auto message = TestTextMessage::modelWithDictionary(QJsonObject{
        {"id", 5},
        {"content", "see file"},
        {"client_uuid", "ABC"},
        {"attachment_only", true},
        {"attachment",
         QJsonObject{{"id", 9},
                     {"content_type", "image/png"},
                     {"filename", "a.png"},
                     {"size", 2048},
                     {"url", "/files/9"},
                     {"preview", "data:image/png;base64,UE5H"}}},
    });
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->clientUUID(), "ABC");
    EXPECT_TRUE(message->isAttachmentOnly());
    const auto attachment = message->attachment();
    ASSERT_NE(attachment, nullptr);
    EXPECT_EQ(attachment->modelId(), 9);
    EXPECT_EQ(attachment->contentType(), "image/png");
    EXPECT_EQ(attachment->fileName(), "a.png");
    EXPECT_EQ(attachment->size(), 2048);
    EXPECT_EQ(attachment->url(), "/files/9");
    // The preview is stored as a data URL, and previewImageData() returns the decoded bytes that
    // follow the base64 marker.
    EXPECT_EQ(attachment->previewImageData(), QByteArray("PNG"));
}

class AbstractTextMessageSaveTest : public FakeServiceTest {
protected:
    void SetUp() override
    {
        FakeServiceTest::SetUp();
        // A fatal failure in the base SetUp returns from that function alone, so it has to be
        // checked here before service() is used.
        if (HasFatalFailure())
            return;
        // The route answers 201 with id 40, which the save is expected to copy into the message.
        ASSERT_TRUE(service().addRoute("POST", "/text_messages", Response::json(QJsonObject{{"id", 40}}, 201)));
    }

    // Saves the message, waits for either callback and returns the last request the service
    // recorded. Success and failure both end the wait, so a test that needs a successful save must
    // check its result itself, as the JSON test does with the new id. With no request recorded, an
    // empty one is returned and the checks on its fields fail.
    FakeRestService::Request saved(const std::shared_ptr<TestTextMessage>& message)
    {
        bool done = false;
        message->saveWithSuccess([&done](const ModelPtr&, const ModelList&) { done = true; },
                                 [&done](const DravoModelError&) { done = true; });
        EXPECT_TRUE(waitUntil([&done] { return done; }));
        const auto requests = service().requests();
        return requests.isEmpty() ? FakeRestService::Request() : requests.last();
    }
};

TEST_F(AbstractTextMessageSaveTest, WithoutAttachmentTheSaveIsJsonWithTheClientUuid)
{
    const auto message = TestTextMessage::make(std::nullopt, QStringLiteral("hi"));
    message->initWithClientUUID();
    // With no attachment there is no file block to append, and this is what keeps the save in JSON
    // form.
    EXPECT_FALSE(message->appendFileDataBlock());

    const auto request = saved(message);
    EXPECT_EQ(request.json["text_message"]["client_uuid"].toString(), message->clientUUID());
    EXPECT_EQ(request.json["text_message"]["content"].toString(), "hi");
    // Parts would exist for a multipart body, so an empty list confirms the other form was sent.
    EXPECT_TRUE(request.parts.isEmpty());
    // The message started without an id. Having 40 now shows the response was read back into the
    // same object.
    EXPECT_EQ(message->modelId(), 40);
}

TEST_F(AbstractTextMessageSaveTest, WithAttachmentTheFileGoesAsAPartNamedAfterTheRootKey)
{
    const auto message = TestTextMessage::make(std::nullopt, QStringLiteral("look"));
    message->setAttachment(makeAttachment(QStringLiteral("image/png"), QByteArray("PNG bytes")));

    const auto request = saved(message);
    // A multipart save can also carry plain fields, so the file is found by its non-empty file
    // name and not by its position. If no part has one, filePart stays empty and the checks below
    // fail.
    QJsonObject filePart;
    for (const QJsonValue& part : request.parts)
        if (!part["filename"].toString().isEmpty())
            filePart = part.toObject();
    EXPECT_EQ(filePart["name"].toString(), "text_message[attachment]");
    EXPECT_EQ(filePart["filename"].toString(), "picture.png");
    EXPECT_EQ(filePart["contentType"].toString(), "image/png");
    EXPECT_EQ(filePart["body"].toString().toLatin1(), QByteArray("PNG bytes"));
}

// The cases follow the order of choice: no attachment or a type that is not an image gives
// nothing, an image with a preview gives the decoded preview, and an image without one gives the
// file's own bytes. The PDF case has a valid preview on purpose, to show that the content type
// decides first.
TEST(AbstractTextMessageTest, AttachmentDataIsTheImageToShowAndIsKept)
{
    const QByteArray file("file bytes");
    const struct {
        const char* name;
        std::shared_ptr<Attachment> attachment;
        QByteArray expected;
    } cases[] = {
        {"none", nullptr, QByteArray()},
        {"not an image", makeAttachment(QStringLiteral("application/pdf"), file, QStringLiteral("base64,UE5H")),
         QByteArray()},
        {"image with preview",
         makeAttachment(QStringLiteral("image/jpeg"), file, QStringLiteral("data:image/jpeg;base64,UE5H")),
         QByteArray("PNG")},
        {"image without preview", makeAttachment(QStringLiteral("image/gif"), file), file},
    };
    for (const auto& each : cases) {
        const auto message = TestTextMessage::make(1);
        message->setAttachment(each.attachment);
        EXPECT_EQ(message->attachmentData(), each.expected) << each.name;
        EXPECT_EQ(message->attachmentData(), each.expected) << each.name << " (second read)";
        // The test still holds the attachment it passed in, so it can change it behind the
        // message's back. The case without an attachment has nothing to change.
        if (each.attachment) {
            // What was derived once stays, whatever the attachment holds later.
            each.attachment->setFileData(QByteArray("changed"));
            each.attachment->setPreviewData({});
            EXPECT_EQ(message->attachmentData(), each.expected) << each.name << " (after a change)";
        }
    }
}

TEST(AbstractTextMessageTest, LayoutCacheKeepsHeightsUntilTheTextChanges)
{
    TestTextMessage message;
    // Zero stands for "not measured yet", so a caller must treat it as a miss and not as a real
    // height.
    EXPECT_EQ(message.cachedHeightForSize(200), 0.0);

    const AttributedString text(QStringLiteral("hello"));
    message.setCachedAttributedString(text);
    message.setCachedHeight(0.1, 200);
    message.setCachedHeight(40, 300);
    // Heights are kept as float. The stored 0.1 comes back as the nearest float widened to double,
    // which differs from the double 0.1, so the expected value takes the same route.
    EXPECT_EQ(message.cachedHeightForSize(200), double(0.1f));
    // Widths match exactly: 250 lies between the stored 200 and 300 but gets neither height.
    EXPECT_EQ(message.cachedHeightForSize(250), 0.0);

    // This is a separate object with the same text and attributes. Comparison is by value, so both
    // heights survive.
    message.setCachedAttributedString(AttributedString(QStringLiteral("hello")));
    EXPECT_EQ(message.cachedAttributedHeightsDict().size(), 2) << "an equal text keeps the heights";

    // The run covers characters 0 to 4, the whole word. The letters are unchanged, but bold text
    // may measure differently, so the old heights must go.
    message.setCachedAttributedString(AttributedString(QStringLiteral("hello"), {{0, 5, {{"bold", true}}}}));
    EXPECT_TRUE(message.cachedAttributedHeightsDict().isEmpty()) << "other attributes are another text";

    message.setCachedHeight(40, 300);
    message.setCachedAttributedString(AttributedString());
    EXPECT_TRUE(message.cachedAttributedHeightsDict().isEmpty());
    message.setCachedHeight(40, 300);
    message.setCachedAttributedString(AttributedString());
    EXPECT_TRUE(message.cachedAttributedHeightsDict().isEmpty()) << "setting null again still empties";

    message.setCachedAttributedString(text);
    message.setCachedHeight(40, 300);
    message.flushAllCachedData();
    EXPECT_TRUE(message.cachedAttributedString().isNull());
    EXPECT_EQ(message.cachedHeightForSize(300), 0.0);
}

TEST(AbstractTextMessageTest, KeyedArchiveKeepsTheBaseKeysAttachmentTypedTextAndClientUuid)
{
    const auto conversation = TestConversation::make(3);
    const auto message = TestTextMessage::make(12, QStringLiteral("not archived by the base"));
    message->setUuid(QStringLiteral("u-12"));
    message->setClientUUID(QStringLiteral("C-1"));
    message->setIsAttachmentOnly(true);
    message->setAttachment(
        makeAttachment(QStringLiteral("image/png"), QByteArray("bytes"), QStringLiteral("base64,UE5H")));
    // The run starts at 6, just after "typed ", and its length of 6 covers "*bold*", stars
    // included. It ends exactly at the text's length of 12, the furthest a run can reach here. The
    // size 12.5 checks that a fractional attribute survives.
    const AttributedString typed(QStringLiteral("typed *bold*"), {{6, 6, {{"bold", true}, {"size", 12.5}}}});
    message->setRawContentAttributedString(typed);
    message->setConversation(conversation);

    QString error;
    const QByteArray data = KeyedArchiver::archivedDataWithRootObject(*message, &error);
    ASSERT_FALSE(data.isEmpty()) << error.toStdString();
    const auto decoded =
        KeyedUnarchiver::unarchiveObjectOfClass<TestTextMessage>(data, ModelClass::archiveClassFactory(), &error);
    ASSERT_NE(decoded, nullptr) << error.toStdString();
    EXPECT_EQ(decoded->modelId(), 12);
    EXPECT_EQ(decoded->uuid(), "u-12");
    EXPECT_EQ(decoded->clientUUID(), "C-1");
    EXPECT_TRUE(decoded->isAttachmentOnly());
    EXPECT_EQ(decoded->rawContentAttributedString(), typed);
    ASSERT_NE(decoded->attachment(), nullptr);
    EXPECT_EQ(decoded->attachment()->fileData(), QByteArray("bytes"));
    EXPECT_EQ(decoded->attachment()->previewData(), "base64,UE5H");
    EXPECT_EQ(decoded->attachment()->fileName(), "picture.png");
    // The base leaves out the content and the conversation. Both were set before archiving, so
    // null here means they were not written, and whoever decodes a message has to supply them
    // again.
    EXPECT_TRUE(decoded->content().isNull());
    EXPECT_EQ(decoded->conversation(), nullptr);
}

// Stands in for a damaged stored message: its typed text is not an attributed string.
class DamagedMessage : public KeyedCoding {
public:
    explicit DamagedMessage(QVariant typed) : m_typed(std::move(typed)) { }
    // Archiving under the message's class name makes the decoder treat this data as a real
    // message, although another class wrote it.
    QString archiveClassName() const override { return QStringLiteral("AbstractTextMessage"); }
    void encodeWithCoder(KeyedArchiver& coder) const override
    {
        coder.encodeValue(1, QStringLiteral("modelId"));
        coder.encodeValue(m_typed, QStringLiteral("rawContentAttributedString"));
    }

private:
    QVariant m_typed;
};

TEST(AbstractTextMessageTest, AStoredMessageWithADamagedTypedTextDoesNotDecode)
{
    // The damage comes in four forms: a bare string where a map belongs, a run from 2 of length 5
    // that ends at 7 in a text of 3 characters, a run starting at -1, and a number in place of the
    // string. Each must fail the whole decode with an error text, not yield a message with its
    // typed text missing.
    const QVariant damaged[] = {
        QVariant(QStringLiteral("plain text")),
        QVariantMap{{"string", "abc"}, {"runs", QVariantList{QVariantMap{{"location", 2}, {"length", 5}}}}},
        QVariantMap{{"string", "abc"}, {"runs", QVariantList{QVariantMap{{"location", -1}, {"length", 1}}}}},
        QVariantMap{{"string", 4}},
    };
    for (const QVariant& typed : damaged) {
        const QByteArray data = KeyedArchiver::archivedDataWithRootObject(DamagedMessage(typed));
        ASSERT_FALSE(data.isEmpty());
        QString error;
        EXPECT_EQ(KeyedUnarchiver::unarchiveObjectWithData(data, ModelClass::archiveClassFactory(), &error), nullptr)
            << typed.toString().toStdString();
        EXPECT_FALSE(error.isEmpty());
    }
}

// Message 3 is the typing placeholder. It is missing from the undelivered and unread results, yet
// the incoming filter still returns it, so a caller of that filter must expect placeholders.
TEST(AbstractTextMessageTest, FiltersKeepOrderAndLeaveTypingPlaceholdersOut)
{
    const auto author = profileNamed(5, QStringLiteral("Author"));
    QList<std::shared_ptr<TestTextMessage>> list;
    for (qint64 id = 1; id <= 5; ++id)
        list << TestTextMessage::make(id);
    list[0]->outgoing = true;
    list[0]->delivered = true;
    list[1]->read = true;
    list[2]->setTyping(true);
    list[3]->outgoing = true;
    // This profile is a different object with the author's id 5. The profile filter finds message
    // 4 through it, so it compares ids and not pointers.
    list[3]->setProfile(profileNamed(5, QStringLiteral("Same id, other copy")));
    list[4]->setProfile(profileNamed(6, QStringLiteral("Other")));
    list[4]->setClientUUID(QStringLiteral("UUID-5"));

    const auto ids = [](const QList<std::shared_ptr<TestTextMessage>>& messages) {
        QList<qint64> result;
        for (const auto& message : messages)
            result << message->modelId().value_or(-1);
        return result;
    };
    EXPECT_EQ(ids(textMessagesIncoming(list)), QList<qint64>({2, 3, 5}));
    EXPECT_EQ(ids(textMessagesOutgoing(list)), QList<qint64>({1, 4}));
    // Message 1 is delivered and 3 is typing, which leaves 2, 4 and 5. For unread, 2 is read and 3
    // is typing, which leaves 1, 4 and 5.
    EXPECT_EQ(ids(textMessagesUndelivered(list)), QList<qint64>({2, 4, 5}));
    EXPECT_EQ(ids(textMessagesUnread(list)), QList<qint64>({1, 4, 5}));
    EXPECT_EQ(ids(textMessagesFromProfile(list, author)), QList<qint64>({4}));
    EXPECT_EQ(textMessageWithClientUUID(list, QStringLiteral("UUID-5")), list[4]);
    EXPECT_EQ(textMessageWithClientUUID(list, QStringLiteral("UUID-9")), nullptr);
    // No client UUID was set here on messages 1 to 4. A null search value must still find nothing,
    // or it would return the first message that lacks one.
    EXPECT_EQ(textMessageWithClientUUID(list, QString()), nullptr);
}

} // namespace abstract_text_message_test
} // namespace kivo::test
