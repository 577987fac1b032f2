/*
 * Drives the manager of the local archive through the life of its store: first opening, saves from
 * two contexts, reset, and opening with something unusable in its place. Most tests go through the
 * shared manager and store small notes under fixed ids, then check what the main context, the
 * background context or the file itself holds. The contexts have one coordinator, so a save in one
 * shows in the other once it reaches the store. Work on the background context runs inside
 * performBlockAndWait, while the main context is used directly. Opening and deleting the store
 * also show in the log and on disk, so several tests count log lines or poll for files.
 */
#include "tests/support/ArchiveTestSupport.h"

#include "common/Models/Archive/PersistentStoreCoordinator.h"
#include "common/Models/Archive/TextConversationArchive.h"
#include "common/Models/Archive/TextMessageArchive.h"
#include "platform/PrivateFiles.h"
#include "tests/support/LogCapture.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>

namespace kivo::test {
namespace dravo_core_data_manager_test {

using CoreDataStackTest = ArchiveTest;

// An empty result stands for an empty file as well as for one that cannot be opened, so a caller
// comparing bytes has to rule that out first.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces what the file held. A failed assertion returns from this helper alone and the calling
// test runs on, so a test that depends on the file checks for it itself.
void writeFile(const QString& path, const QByteArray& bytes)
{
    ASSERT_TRUE(makePrivateDirectoryPath(QFileInfo(path).absolutePath()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// The mask drops the file type bits: a regular file's 0100600 gives 0600. A path that cannot be
// examined gives -1, which equals no mode.
int modeOf(const QString& path)
{
    // The word struct is needed here, because the function stat hides the type of the same name.
    struct stat status { };
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? int(status.st_mode & 0777) : -1;
}

// Stores a note as a conversation in the main context and saves.
void storeConversation(qint64 id, const QString& text)
{
    // When nothing was archived the helper returns here and the save is skipped.
    ASSERT_NE(TextConversationArchive::archiveTextConversation(ArchivedNote::make(id, text)), nullptr);
    DravoCoreDataManager::sharedManager().saveMainObjectContext();
}

TEST_F(CoreDataStackTest, OneStoreInTheUserDataFolderSharedByBothContexts)
{
    DravoCoreDataManager& manager = DravoCoreDataManager::sharedManager();
    const QString path = DravoCoreDataManager::storeFilePath();
    EXPECT_EQ(path,
              QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
                  + QStringLiteral("/Kivo/DravoArchiveModel.sqlite"));

    // First asked for on another thread, the main context is still the main thread's.
    std::shared_ptr<ManagedObjectContext> fromThread;
    std::thread asking([&] { fromThread = manager.mainObjectContext(); });
    ASSERT_TRUE(waitUntil([&] { return fromThread != nullptr; }));
    asking.join();
    const auto main = manager.mainObjectContext();
    const auto background = manager.backgroundObjectContext();
    EXPECT_EQ(fromThread, main);
    EXPECT_EQ(main->concurrencyType(), ManagedObjectContext::ConcurrencyType::MainQueue);
    EXPECT_EQ(background->concurrencyType(), ManagedObjectContext::ConcurrencyType::PrivateQueue);
    // One coordinator for both is what makes them two views of one store.
    EXPECT_EQ(main->persistentStoreCoordinator(), background->persistentStoreCoordinator());
    EXPECT_EQ(manager.persistentStoreCoordinator()->storePath(), path);
    EXPECT_TRUE(QFileInfo::exists(path));
    // The user's alone: the folder 0700, the store 0600.
    EXPECT_EQ(modeOf(QFileInfo(path).absolutePath()), 0700);
    EXPECT_EQ(modeOf(path), 0600);

    // What one context saves, the other reads.
    storeConversation(1, "from main");
    // The call returns after the block has run, so capturing local variables by reference is
    // sound. The size check inside leaves the block before first() could be called on an empty
    // list.
    background->performBlockAndWait([&] {
        const auto rows = TextConversationArchive::managedObjectsWithPredicate({}, background);
        ASSERT_EQ(rows.size(), 1);
        EXPECT_EQ(textsOf({rows.first()->dravoModel()}), QStringList({"from main"}));
    });
}

// The main context has read a message row; the background context changes the row and saves; then
// the main context changes it and saves.
struct MergeCase {
    const char* name;
    std::function<void(TextMessageArchive& row)> background; // nothing: the row is deleted
    // Applied after the background save, to the object the main context read before it.
    std::function<void(TextMessageArchive& row)> main;
    std::optional<qint64> storedConversationId; // none: no row stored
    // Not looked at when no row is expected.
    QString storedText;
};

// Every case starts from message 1 with the text "original" in conversation 10. In the first, the
// background changes the text and main sets 20, so the row ends as 20 with "background". In the
// second, the background saves 30 before main tries 20, and 30 stays. In the third, main's edit
// does not bring the deleted row back.
TEST_F(CoreDataStackTest, ConcurrentChangesMergePropertyByPropertyAndTheStoreWins)
{
    const auto setText = [](const QString& text) {
        // The text is captured by value because the returned function is called long after this
        // parameter is gone.
        return [text](TextMessageArchive& row) { row.setDravoModel(ArchivedNote::make(1, text)); };
    };
    const auto setConversation = [](qint64 id) { return [id](TextMessageArchive& row) { row.setConversationId(id); }; };
    const QList<MergeCase> cases = {
        {"different properties: both kept", setText("background"), setConversation(20), 20, "background"},
        {"same property: the stored value stays", setConversation(30), setConversation(20), 30, "original"},
        {"deleted in the store: stays deleted", nullptr, setConversation(20), std::nullopt, {}},
    };
    DravoCoreDataManager& manager = DravoCoreDataManager::sharedManager();
    for (const MergeCase& test : cases) {
        SCOPED_TRACE(test.name);
        // The checks for one row or none further down need an archive without rows from the case
        // before.
        wipeArchive();
        const auto main = manager.mainObjectContext();
        const auto background = manager.backgroundObjectContext();
        const auto original =
            TextMessageArchive::archiveMessage(ArchivedNote::make(1, "original", ArchivedRoom::make(10)), main);
        ASSERT_NE(original, nullptr);
        manager.saveMainObjectContext();
        // The fetch must hand back the very object that was archived, as the later checks follow
        // this one object through the merge. On an empty list value(0) gives a null pointer, which
        // fails the comparison.
        const auto row = TextMessageArchive::archivedMessagesWithConversationId(10).value(0);
        ASSERT_EQ(row, original);

        background->performBlockAndWait([&] {
            // Each context has its own object for the row, so this edit does not touch main's
            // object directly.
            const auto theirs = TextMessageArchive::archivedMessagesWithConversationId(10, background).value(0);
            ASSERT_NE(theirs, nullptr);
            if (test.background)
                test.background(*theirs);
            else
                background->deleteObject(theirs);
            manager.saveBackgroundObjectContext();
        });
        test.main(*row);
        QString error;
        // Saved on the context itself to get the result and the error text: a conflict is settled
        // during the save and is not reported as a failure.
        EXPECT_TRUE(main->save(&error)) << error.toStdString();

        const auto stored = TextMessageArchive::allDravoModelArchives();
        if (!test.storedConversationId) {
            EXPECT_TRUE(stored.isEmpty());
            // An object whose row is gone belongs to no context any more, which is how its holders
            // can tell.
            EXPECT_EQ(row->managedObjectContext(), nullptr);
            continue;
        }
        ASSERT_EQ(stored.size(), 1);
        EXPECT_EQ(stored.first(), row);
        // The object in memory took the store's values, its decoded record too.
        EXPECT_EQ(row->conversationId(), test.storedConversationId);
        EXPECT_EQ(textsOf({row->dravoModel()}), QStringList({test.storedText}));
        // The context that saved first has to follow as well: in the first case it left the
        // conversation at 10 and must now read main's 20.
        background->performBlockAndWait([&] {
            const auto theirs = TextMessageArchive::managedObjectsWithPredicate({}, background);
            ASSERT_EQ(theirs.size(), 1);
            EXPECT_EQ(theirs.first()->conversationId(), test.storedConversationId);
            EXPECT_EQ(textsOf({theirs.first()->dravoModel()}), QStringList({test.storedText}));
        });
    }
}

TEST_F(CoreDataStackTest, AnUnchangedObjectTakesWhatAnotherContextSaved)
{
    DravoCoreDataManager& manager = DravoCoreDataManager::sharedManager();
    storeConversation(1, "first");
    const auto row = TextConversationArchive::allDravoModelArchives().value(0);
    ASSERT_NE(row, nullptr);
    // Read before the background change, so that a decoded record kept past its time would show in
    // the last check.
    EXPECT_EQ(textsOf({row->dravoModel()}), QStringList({"first"}));

    const auto background = manager.backgroundObjectContext();
    background->performBlockAndWait([&] {
        // The same id updates the existing row, so one conversation is expected afterwards and not
        // two.
        TextConversationArchive::archiveTextConversation(ArchivedNote::make(1, "second"), background);
        manager.saveBackgroundObjectContext();
    });
    EXPECT_EQ(textsOf(TextConversationArchive::allTextConversations()), QStringList({"second"}));
    // Checked after a fetch, so the test does not promise that the held object changes before one
    // is made.
    EXPECT_EQ(textsOf({row->dravoModel()}), QStringList({"second"}));
}

TEST_F(CoreDataStackTest, ResetDeletesTheStoreAndTheNextUseStartsEmpty)
{
    LogCapture log;
    DravoCoreDataManager& manager = DravoCoreDataManager::sharedManager();
    const QString path = DravoCoreDataManager::storeFilePath();
    storeConversation(1, "before");
    const auto row = TextConversationArchive::allDravoModelArchives().value(0);
    ASSERT_NE(row, nullptr);
    // Holding the pointer keeps the old context alive after the manager has dropped it.
    const auto oldBackground = manager.backgroundObjectContext();

    manager.reset();
    EXPECT_EQ(row->managedObjectContext(), nullptr);
    // Work still queued on the dropped background context finds no store to write to.
    oldBackground->performBlockAndWait([&] {
        TextConversationArchive::archiveTextConversation(ArchivedNote::make(2, "too late"), oldBackground);
        // The old context is passed explicitly, since the manager hands out a new background
        // context after the reset.
        manager.saveContext(oldBackground);
    });
    // The text has to match the logged message letter for letter, its spelling included, so the
    // two can be changed only together.
    EXPECT_EQ(log.count(log::Level::Error, "we are trying to save withoug persistence stores."), 1);
    // The file goes some time after reset() returns. The wait comes before the next use of the
    // archive, which creates a file at the same path again.
    EXPECT_TRUE(waitUntil([&] { return !QFileInfo::exists(path); }));

    EXPECT_NE(manager.backgroundObjectContext(), oldBackground);
    EXPECT_TRUE(TextConversationArchive::allTextConversations().isEmpty());
    storeConversation(3, "after");
    EXPECT_EQ(textsOf(TextConversationArchive::allTextConversations()), QStringList({"after"}));
}

// The store used at once after a reset, before its deletion could have run: the deletion comes
// first on the store queue, so the new store keeps its file and what was saved in it.
TEST_F(CoreDataStackTest, AStoreUsedRightAfterAResetKeepsWhatItSaves)
{
    DravoCoreDataManager& manager = DravoCoreDataManager::sharedManager();
    const QString path = DravoCoreDataManager::storeFilePath();
    storeConversation(1, "before");
    manager.reset();
    // No wait between the reset and this save: that closeness is what is tested.
    storeConversation(2, "after");
    EXPECT_EQ(textsOf(TextConversationArchive::allTextConversations()), QStringList({"after"}));

    // Whatever the reset queued has run by now, here and on the store queue.
    ASSERT_TRUE(drainMainQueue());
    drainBackground();
    // Had the queued deletion hit the new store, the file check or the row count below would fail.
    storeConversation(3, "later");
    ASSERT_TRUE(QFileInfo::exists(path));
    // Read from the file by a connection of the test's own.
    QStringList stored;
    {
        // The connection and its query live in an inner block because Qt wants them gone before
        // removeDatabase is called for their name.
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "reader");
        db.setDatabaseName(path);
        ASSERT_TRUE(db.open());
        QSqlQuery query(db);
        ASSERT_TRUE(query.exec("SELECT COUNT(*) FROM TextConversationArchive"));
        ASSERT_TRUE(query.next());
        // The two rows are "after" and "later"; "before" went with the old store.
        EXPECT_EQ(query.value(0).toInt(), 2);
        query.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase("reader");
}

TEST_F(CoreDataStackTest, ResetDeletesAStoreThisProcessNeverOpened)
{
    const QString path = DravoCoreDataManager::storeFilePath();
    writeFile(path, "left by an earlier run");
    // SQLite keeps its write-ahead log under this suffix beside the database, and the reset has to
    // remove it too.
    writeFile(path + "-wal", "its journal");
    DravoCoreDataManager::sharedManager().reset();
    EXPECT_TRUE(waitUntil([&] { return !QFileInfo::exists(path) && !QFileInfo::exists(path + "-wal"); }));
}

// A file at the store's place that is no archive.
struct DamagedCase {
    const char* name;
    std::function<void(const QString& path)> make;
};

// For each kind of damage, the first use must move the file aside unchanged, log one error and
// carry on with an empty store.
TEST_F(CoreDataStackTest, AnUnreadableStoreIsKeptAsideAndAnEmptyOneOpened)
{
    // The first file has no SQLite header. The second starts with a correct one, 15 characters and
    // the closing zero byte making 16, followed by 8192 bytes that form no valid page. The third
    // is a sound database that is not an archive.
    const QList<DamagedCase> cases = {
        {"not a database",
         [](const QString& path) { writeFile(path, QByteArray("no database here\n").repeated(200)); }},
        {"damaged pages",
         [](const QString& path) { writeFile(path, QByteArray("SQLite format 3", 16) + QByteArray(8192, '\x5a')); }},
        {"another program's tables",
         [](const QString& path) {
             // SQLite creates a missing database file but not the folder it belongs in.
             ASSERT_TRUE(makePrivateDirectoryPath(QFileInfo(path).absolutePath()));
             {
                 QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "foreign");
                 db.setDatabaseName(path);
                 ASSERT_TRUE(db.open());
                 QSqlQuery query(db);
                 // The table bears a name the archive uses but has a column of its own, so the
                 // file opens as a database and the name alone does not give it away.
                 ASSERT_TRUE(query.exec("CREATE TABLE TextConversationArchive (title TEXT)"))
                     << query.lastError().text().toStdString();
                 ASSERT_TRUE(query.exec("INSERT INTO TextConversationArchive VALUES ('keep me')"))
                     << query.lastError().text().toStdString();
                 query.finish();
                 db.close();
             }
             QSqlDatabase::removeDatabase("foreign");
         }},
    };
    const QString path = DravoCoreDataManager::storeFilePath();
    QList<std::pair<QString, QByteArray>> keptAside;
    for (const DamagedCase& test : cases) {
        SCOPED_TRACE(test.name);
        // A capture for each case, so the single error expected is not added to those of earlier
        // cases.
        LogCapture log;
        test.make(path);
        const QByteArray original = readFile(path);
        // Also catches a make step that gave up half way, since its assertions do not end this
        // test.
        ASSERT_FALSE(original.isEmpty());

        storeConversation(1, "fresh");
        EXPECT_EQ(textsOf(TextConversationArchive::allTextConversations()), QStringList({"fresh"}));
        EXPECT_EQ(log.count(log::Level::Error, "cannot be read"), 1) << log.text();
        // The names run ".unreadable", ".unreadable-1", ".unreadable-2": the list holds 0, 1 and
        // then 2 entries when each is formed.
        const QString aside =
            keptAside.isEmpty() ? path + ".unreadable" : path + ".unreadable-" + QString::number(keptAside.size());
        keptAside.append({aside, original});
        // Every file kept aside so far still holds what it held.
        for (const auto& [file, bytes] : keptAside)
            EXPECT_EQ(readFile(file), bytes) << file.toStdString();
        // Removes the fresh store to make room for the next case. The files kept aside must
        // outlast this, or the numbering and the byte comparison would fail.
        wipeArchive();
    }
}

TEST_F(CoreDataStackTest, WithoutAStoreReadsAreEmptyAndSavesSkipped)
{
    LogCapture log;
    // A plain file where the store's folder should be.
    const QString folder = QFileInfo(DravoCoreDataManager::storeFilePath()).absolutePath();
    // The folder has to go first, as a plain file cannot be written where a directory stands.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    writeFile(folder, "in the way");

    DravoCoreDataManager& manager = DravoCoreDataManager::sharedManager();
    // Asking for the coordinator makes the attempt to open the store, so the errors counted next
    // are already logged.
    EXPECT_FALSE(manager.persistentStoreCoordinator()->hasStores());
    EXPECT_EQ(log.count(log::Level::Error, "Unresolved error creating directory path"), 1);
    // This shorter text also matches the line counted just above, so 2 means one further error.
    EXPECT_EQ(log.count(log::Level::Error, "Unresolved error "), 2);
    // Objects can still be made in memory without a store; it is the save that is skipped.
    EXPECT_NE(TextConversationArchive::archiveTextConversation(ArchivedNote::make(1, "nowhere")), nullptr);
    manager.saveMainObjectContext();
    EXPECT_EQ(log.count(log::Level::Error, "we are trying to save withoug persistence stores."), 1);
    // Drops the unsaved conversation, so that the empty result below speaks for the store and not
    // for pending objects.
    manager.mainObjectContext()->reset();
    EXPECT_TRUE(TextConversationArchive::allTextConversations().isEmpty());
    EXPECT_EQ(readFile(folder), "in the way");
    // Cleared away so that a store opened later can have its folder again.
    QFile::remove(folder);
}

} // namespace dravo_core_data_manager_test
} // namespace kivo::test
