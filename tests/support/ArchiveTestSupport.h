#pragma once

// Records and helpers of the local archive's tests. Each test process keeps its data folder to
// itself (QtTestMain), so the shared stack's store is a scratch file of the test.

#include "common/Models/Archive/DravoCoreDataManager.h"
#include "common/Models/Archive/ManagedObjectContext.h"
#include "common/Models/Base/DravoModel.h"
#include "platform/DispatchQueue.h"
#include "tests/support/TestSupport.h"

#include <QFileInfo>
#include <QList>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace kivo::test {

// A record kept in the archive: a text to tell copies apart and the conversation it belongs to.
class ArchivedNote : public DravoModel {
    KIVO_MODEL(ArchivedNote, DravoModel)
public:
    KIVO_PROPERTY(QString, text, setText)
    KIVO_PROPERTY(std::shared_ptr<DravoModel>, conversation, setConversation)

    static std::shared_ptr<ArchivedNote> make(std::optional<qint64> modelId, const QString& text,
                                              std::shared_ptr<DravoModel> conversation = nullptr)
    {
        auto note = std::make_shared<ArchivedNote>();
        note->setModelId(modelId);
        note->setText(text);
        note->setConversation(std::move(conversation));
        return note;
    }
};
KIVO_DEFINE_MODEL_INLINE(ArchivedNote)

// A conversation of the kind the drafts call "ChatRoom" (any class but a text conversation).
class ArchivedRoom : public DravoModel {
    KIVO_MODEL(ArchivedRoom, DravoModel)
public:
    static std::shared_ptr<ArchivedRoom> make(std::optional<qint64> modelId)
    {
        auto room = std::make_shared<ArchivedRoom>();
        room->setModelId(modelId);
        return room;
    }
};
KIVO_DEFINE_MODEL_INLINE(ArchivedRoom)

// The texts of the notes among `records`, in order; "?" for a record of another class.
inline QStringList textsOf(const ModelList& records)
{
    QStringList texts;
    for (const ModelPtr& record : records) {
        const auto note = std::dynamic_pointer_cast<ArchivedNote>(record);
        texts << (note ? note->text() : QStringLiteral("?"));
    }
    return texts;
}

inline QList<qint64> idsOf(const ModelList& records)
{
    QList<qint64> ids;
    for (const ModelPtr& record : records)
        ids << record->modelId().value_or(-1);
    return ids;
}

// Returns after everything queued so far on the background context.
inline void drainBackground()
{
    DravoCoreDataManager::sharedManager().backgroundObjectContext()->performBlockAndWait([] {});
}

// Resets the shared stack and waits until its store file is gone. The stack is built first, so
// that there is a file whose going shows that the deletion has run: the store file goes last.
inline void wipeArchive()
{
    DravoCoreDataManager::sharedManager().persistentStoreCoordinator();
    DravoCoreDataManager::sharedManager().reset();
    const QString path = DravoCoreDataManager::storeFilePath();
    EXPECT_TRUE(waitUntil([&path] { return !QFileInfo::exists(path); }));
    EXPECT_TRUE(drainMainQueue());
}

class ArchiveTest : public ::testing::Test {
protected:
    void SetUp() override { wipeArchive(); }
    void TearDown() override { wipeArchive(); }
};

} // namespace kivo::test
