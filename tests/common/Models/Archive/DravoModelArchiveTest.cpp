/*
 * Checks how the kinds of archived records are written, found again and removed: conversations,
 * chat rooms, their messages and drafts. Records with an id are stored once per kind and id, while
 * a draft is stored per conversation. Calls that take a context leave the saving to the caller,
 * whereas the one-message form and the draft calls do their work on a queue, so the tests drain
 * that queue before they look. Many results are read back through the other context, which shows
 * that they reached the store and not just the memory of the context that made them.
 */
#include "tests/support/ArchiveTestSupport.h"

#include "common/Models/Archive/ChatRoomArchive.h"
#include "common/Models/Archive/ChatRoomMessageArchive.h"
#include "common/Models/Archive/DraftMessageArchive.h"
#include "common/Models/Archive/TextConversationArchive.h"
#include "common/Models/Archive/TextMessageArchive.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

namespace kivo::test {
namespace dravo_model_archive_test {

using ArchiveRecordsTest = ArchiveTest;

// What another context reads from the store: the texts of the kind's rows in store order.
template <class Kind>
QStringList storedTexts()
{
    // The background context does not see what main has yet to save, so a change left unsaved
    // there is missing from the result.
    const auto context = DravoCoreDataManager::sharedManager().backgroundObjectContext();
    QStringList texts;
    context->performBlockAndWait([&] {
        ModelList records;
        for (const auto& row : Kind::managedObjectsWithPredicate({}, context))
            records << row->dravoModel();
        // The texts are taken while still on the context's queue, where its rows may be used, and
        // only plain strings leave the block.
        texts = textsOf(records);
    });
    return texts;
}

TEST_F(ArchiveRecordsTest, RecordsAreStoredOncePerIdAndKind)
{
    DravoCoreDataManager& manager = DravoCoreDataManager::sharedManager();
    // A record without an id has nothing to be found by again, so it is refused and no row is
    // made.
    EXPECT_EQ(TextConversationArchive::archiveTextConversation(ArchivedNote::make(std::nullopt, "unsent")), nullptr);

    const auto first = TextConversationArchive::archiveTextConversation(ArchivedNote::make(7, "first"));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->modelId(), 7);
    manager.saveMainObjectContext();
    // The id is already stored, so the same row comes back with its record replaced.
    const auto again = TextConversationArchive::archiveTextConversation(ArchivedNote::make(7, "second"));
    EXPECT_EQ(again, first);
    TextConversationArchive::archiveTextConversation(ArchivedNote::make(3, "other"));
    // Id 7 again, but of another kind: it must not touch conversation 7.
    ChatRoomArchive::archiveChatRoom(ArchivedNote::make(7, "room"));
    manager.saveMainObjectContext();

    // Conversation 7 stays ahead of 3, because replacing its record keeps the row's place and the
    // order is not by id.
    EXPECT_EQ(storedTexts<TextConversationArchive>(), QStringList({"second", "other"}));
    EXPECT_EQ(storedTexts<ChatRoomArchive>(), QStringList({"room"}));
    EXPECT_EQ(textsOf(TextConversationArchive::allTextConversations()), QStringList({"second", "other"}));
    EXPECT_EQ(textsOf(ChatRoomArchive::allChatRooms()), QStringList({"room"}));

    // Clearing one kind leaves the others.
    TextConversationArchive::resetCache();
    // No save is called after the clearing, yet the other context finds the rows gone.
    EXPECT_TRUE(storedTexts<TextConversationArchive>().isEmpty());
    EXPECT_EQ(storedTexts<ChatRoomArchive>(), QStringList({"room"}));
}

// Whether a record is encoded again depends on its being the same object, not on its contents.
// Code that edits a record in place and archives it again therefore stores nothing new; it has to
// pass a copy.
TEST_F(ArchiveRecordsTest, TheRecordHeldIsNotEncodedAgainButACopyIs)
{
    DravoCoreDataManager& manager = DravoCoreDataManager::sharedManager();
    const auto note = ArchivedNote::make(5, "as archived");
    const auto row = TextConversationArchive::archiveTextConversation(note);
    ASSERT_NE(row, nullptr);
    manager.saveMainObjectContext();

    note->setText("changed afterwards");
    EXPECT_EQ(TextConversationArchive::archiveTextConversation(note), row);
    // The row was found and returned, but nothing in it was marked for saving.
    EXPECT_FALSE(manager.mainObjectContext()->hasChanges());
    // The row holds the caller's own object, so its text in memory is now "changed afterwards"
    // while the store still has "as archived".
    EXPECT_EQ(row->dravoModel(), note);
    EXPECT_EQ(storedTexts<TextConversationArchive>(), QStringList({"as archived"}));

    // Another object with the same id is encoded and replaces the stored record.
    TextConversationArchive::archiveTextConversation(ArchivedNote::make(5, "a copy"));
    manager.saveMainObjectContext();
    EXPECT_EQ(storedTexts<TextConversationArchive>(), QStringList({"a copy"}));
}

TEST_F(ArchiveRecordsTest, ConversationMessagesReadBackByConversationInAscendingIdOrder)
{
    DravoCoreDataManager& manager = DravoCoreDataManager::sharedManager();
    const auto conversation = ArchivedRoom::make(100);
    const auto other = ArchivedRoom::make(200);
    const auto background = manager.backgroundObjectContext();
    background->performBlockAndWait([&] {
        // Archived out of order, so that the ascending result comes from the reading and not from
        // the order of insertion.
        for (const qint64 id : {30, 10, 20})
            TextMessageArchive::archiveMessage(ArchivedNote::make(id, QString::number(id), conversation), background);
        TextMessageArchive::archiveMessage(ArchivedNote::make(15, "elsewhere", other), background);
        // Belonging to a conversation does not help a message without an id.
        EXPECT_EQ(
            TextMessageArchive::archiveMessage(ArchivedNote::make(std::nullopt, "sending", conversation), background),
            nullptr);
        manager.saveBackgroundObjectContext();
    });
    // The one-message form stores and saves on the background queue.
    TextMessageArchive::archiveMessage(ArchivedNote::make(5, "no conversation"));
    // Without this wait the message with id 5 might not be in the store when the rows are counted.
    drainBackground();

    EXPECT_EQ(idsOf(TextMessageArchive::messagesWithConversationId(100)), QList<qint64>({10, 20, 30}));
    EXPECT_EQ(idsOf(TextMessageArchive::messagesWithConversationId(200)), QList<qint64>({15}));
    const auto rows = TextMessageArchive::allDravoModelArchives();
    // Three messages in conversation 100, one in 200 and one in none; the message without an id
    // left no row.
    ASSERT_EQ(rows.size(), 5);
    // Last because it was written last, although its id is the lowest.
    EXPECT_EQ(rows.last()->modelId(), 5);
    EXPECT_EQ(rows.last()->conversationId(), std::nullopt);

    // A new page replaces the conversation's messages in one task: cleared rows are not reused.
    background->performBlockAndWait([&] {
        // Clearing and refilling share one save, so no reader of the store finds the conversation
        // empty in between. Id 20 is in both pages: its cleared row must not be picked up again,
        // or the new message would be deleted with it.
        TextMessageArchive::clearMessagesWithConversationId(100, background);
        for (const qint64 id : {40, 20})
            TextMessageArchive::archiveMessage(ArchivedNote::make(id, "page two", conversation), background);
        manager.saveBackgroundObjectContext();
    });
    // 10 and 30 went with the first page, 20 was stored anew and 40 was added.
    EXPECT_EQ(idsOf(TextMessageArchive::messagesWithConversationId(100)), QList<qint64>({20, 40}));
    EXPECT_EQ(textsOf(TextMessageArchive::messagesWithConversationId(100)), QStringList({"page two", "page two"}));

    // Called without a context it works on the main one, so the main context is what has to be
    // saved.
    TextMessageArchive::clearMessagesWithConversationId(100);
    manager.saveMainObjectContext();
    EXPECT_TRUE(TextMessageArchive::messagesWithConversationId(100).isEmpty());
    EXPECT_EQ(idsOf(TextMessageArchive::messagesWithConversationId(200)), QList<qint64>({15}));
}

TEST_F(ArchiveRecordsTest, ChatRoomMessagesReadBackByRoomInAscendingIdOrder)
{
    DravoCoreDataManager& manager = DravoCoreDataManager::sharedManager();
    const auto background = manager.backgroundObjectContext();
    background->performBlockAndWait([&] {
        // The room's id is passed beside the message here, as these notes carry no room of their
        // own.
        for (const qint64 id : {9, 3, 6})
            ChatRoomMessageArchive::archiveMessage(ArchivedNote::make(id, "in 1"), 1, background);
        ChatRoomMessageArchive::archiveMessage(ArchivedNote::make(4, "in 2"), 2, background);
        manager.saveBackgroundObjectContext();
    });
    EXPECT_EQ(idsOf(ChatRoomMessageArchive::messagesWithConversationId(1)), QList<qint64>({3, 6, 9}));
    EXPECT_EQ(ChatRoomMessageArchive::archivedMessagesWithConversationId(2).value(0)->conversationId(), 2);
    // Chat-room messages are a kind of their own.
    EXPECT_TRUE(TextMessageArchive::allDravoModelArchives().isEmpty());

    ChatRoomMessageArchive::clearMessagesWithConversationId(1);
    manager.saveMainObjectContext();
    EXPECT_TRUE(ChatRoomMessageArchive::messagesWithConversationId(1).isEmpty());
    // Clearing room 1 must leave room 2 as it was.
    EXPECT_EQ(textsOf(ChatRoomMessageArchive::messagesWithConversationId(2)), QStringList({"in 2"}));
}

// One damaged row must not hide the others: it is left out of the result and logged once.
TEST_F(ArchiveRecordsTest, RowsThatDoNotDecodeAreSkipped)
{
    LogCapture log;
    const auto context = DravoCoreDataManager::sharedManager().mainObjectContext();
    // The row is inserted by its entity name because the usual archive call would encode a proper
    // record into it. The cast gives access to the setters of this kind.
    const auto damaged = std::dynamic_pointer_cast<TextConversationArchive>(
        context->insertNewObjectForEntityForName("TextConversationArchive"));
    ASSERT_NE(damaged, nullptr);
    damaged->setModelId(1);
    // Written straight into the field of the encoded record. The save goes through all the same;
    // the damage shows when the row is decoded.
    damaged->setValue(QByteArray("not a keyed archive"), "dravoModelData");
    TextConversationArchive::archiveTextConversation(ArchivedNote::make(2, "fine"));
    DravoCoreDataManager::sharedManager().saveMainObjectContext();

    EXPECT_EQ(textsOf(TextConversationArchive::allTextConversations()), QStringList({"fine"}));
    EXPECT_EQ(log.count(log::Level::Warning, "does not decode"), 1);
}

using DraftArchiveTest = ArchiveTest;

TEST_F(DraftArchiveTest, ADraftIsSavedReplacedLoadedAndRemoved)
{
    const auto room = ArchivedRoom::make(9);
    // A draft's message needs no id, unlike an archived message, because the draft is found by its
    // conversation.
    DraftMessageArchive::saveDraftMessageWithMessage(ArchivedNote::make(std::nullopt, "one"), room);
    DraftMessageArchive::saveDraftMessageWithMessage(ArchivedNote::make(std::nullopt, "two"), room);
    // Both saves are queued, so the rows are counted after the background work is done.
    drainBackground();
    const auto rows = DraftMessageArchive::allDravoModelArchives();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.first()->conversationId(), 9);
    // The kind is stored beside the id, since a chat room and a text conversation can have the
    // same number.
    EXPECT_EQ(rows.first()->conversationClass(), "ChatRoom");

    EXPECT_EQ(textsOf({DraftMessageArchive::loadAndRemoveArchivedDraftMessageWithConversation(room)}),
              QStringList({"two"}));
    // The removal is finished on the main queue after the draft has been returned, so that queue
    // is drained before asking again.
    ASSERT_TRUE(drainMainQueue());
    EXPECT_EQ(DraftMessageArchive::loadAndRemoveArchivedDraftMessageWithConversation(room), nullptr);
    EXPECT_TRUE(DraftMessageArchive::allDravoModelArchives().isEmpty());
}

TEST_F(DraftArchiveTest, NoMessageRemovesTheDraftAndAConversationWithoutIdHasNone)
{
    const auto room = ArchivedRoom::make(9);
    const auto unsaved = ArchivedRoom::make(std::nullopt);
    DraftMessageArchive::saveDraftMessageWithMessage(ArchivedNote::make(std::nullopt, "draft"), room);
    // Without a conversation id there is no key to store the draft under, so it is dropped and one
    // row remains below.
    DraftMessageArchive::saveDraftMessageWithMessage(ArchivedNote::make(std::nullopt, "lost"), unsaved);
    drainBackground();
    EXPECT_EQ(DraftMessageArchive::allDravoModelArchives().size(), 1);
    EXPECT_EQ(DraftMessageArchive::loadAndRemoveArchivedDraftMessageWithConversation(unsaved), nullptr);

    // A null message stands for an emptied draft and deletes the stored one.
    DraftMessageArchive::saveDraftMessageWithMessage(nullptr, room);
    drainBackground();
    EXPECT_EQ(DraftMessageArchive::loadAndRemoveArchivedDraftMessageWithConversation(room), nullptr);
    EXPECT_TRUE(DraftMessageArchive::allDravoModelArchives().isEmpty());
}

TEST_F(DraftArchiveTest, StaleDraftsGoByKindAndAllDraftsGoAtOnce)
{
    for (const qint64 id : {1, 2, 3})
        DraftMessageArchive::saveDraftMessageWithMessage(ArchivedNote::make(std::nullopt, "room"),
                                                         ArchivedRoom::make(id));
    drainBackground();
    // Drafts of text conversations, and one that lost its conversation id.
    DravoCoreDataManager& manager = DravoCoreDataManager::sharedManager();
    const auto context = manager.mainObjectContext();
    // Text conversation 1 has the same number as one of the rooms, so matching by id alone would
    // be noticed. The entry without an id becomes a chat-room draft.
    for (const std::optional<qint64> id :
         {std::optional<qint64>(1), std::optional<qint64>(4), std::optional<qint64>()}) {
        const auto row = std::dynamic_pointer_cast<DraftMessageArchive>(
            context->insertNewObjectForEntityForName("DraftMessageArchive"));
        ASSERT_NE(row, nullptr);
        row->setConversationId(id);
        row->setConversationClass(id ? "TextConversation" : "ChatRoom");
        row->setDravoModel(ArchivedNote::make(std::nullopt, "text"));
    }
    manager.saveMainObjectContext();

    const auto drafts = [](const QString& kind) {
        QList<qint64> ids;
        for (const auto& row : DraftMessageArchive::allDravoModelArchives())
            if (row->conversationClass() == kind)
                ids << row->conversationId().value_or(-1);
        return ids;
    };
    // Of the room drafts 1, 2, 3 and the one without an id, only 2 is named as current and stays.
    // The room without an id in the list does not protect the draft without one.
    DraftMessageArchive::clearDraftMessageNotInConversationsArray(
        {ArchivedRoom::make(2), ArchivedRoom::make(std::nullopt)}, "ChatRoom");
    ASSERT_TRUE(drainMainQueue());
    EXPECT_EQ(drafts("ChatRoom"), QList<qint64>({2}));
    EXPECT_EQ(drafts("TextConversation"), QList<qint64>({1, 4}));

    // An empty list means that no conversation of the kind is left, so its last draft goes too,
    // while the other kind is untouched.
    DraftMessageArchive::clearDraftMessageNotInConversationsArray({}, "ChatRoom");
    ASSERT_TRUE(drainMainQueue());
    EXPECT_TRUE(drafts("ChatRoom").isEmpty());
    EXPECT_EQ(drafts("TextConversation"), QList<qint64>({1, 4}));

    DraftMessageArchive::clearAllDraftMessages();
    ASSERT_TRUE(drainMainQueue());
    EXPECT_TRUE(DraftMessageArchive::allDravoModelArchives().isEmpty());
    // Saved, as another context reads it.
    const auto background = manager.backgroundObjectContext();
    background->performBlockAndWait(
        [&] { EXPECT_TRUE(DraftMessageArchive::managedObjectsWithPredicate({}, background).isEmpty()); });
}

} // namespace dravo_model_archive_test
} // namespace kivo::test
