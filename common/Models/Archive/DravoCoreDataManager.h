#pragma once

// The local archive's stack, one per process: the object model "DravoArchiveModel", a store
// coordinator with the SQLite store "DravoArchiveModel.sqlite" in the user's data folder named
// after the application ($XDG_DATA_HOME/<application>/), a main-queue context for the main thread
// and a private-queue context for background writers, both on the one coordinator. Every piece is
// built on first use and dropped by reset(), which also deletes the store; the next use starts an
// empty one.
//
// Failures are logged and give empty results; none reaches the callers otherwise.

#include <QString>

#include <chrono>
#include <memory>
#include <mutex>

namespace kivo {

class DispatchQueue;
class ManagedObjectContext;
class ManagedObjectModel;
class PersistentStoreCoordinator;

class DravoCoreDataManager {
public:
    static DravoCoreDataManager& sharedManager();
    DravoCoreDataManager(const DravoCoreDataManager&) = delete;
    DravoCoreDataManager& operator=(const DravoCoreDataManager&) = delete;

    // $XDG_DATA_HOME/<application name>/DravoArchiveModel.sqlite ("Kivo" for a missing name).
    static QString storeFilePath();

    std::shared_ptr<const ManagedObjectModel> objectModel();
    // Kept without a store when the store cannot be opened; saves are then skipped and reads
    // give nothing.
    std::shared_ptr<PersistentStoreCoordinator> persistentStoreCoordinator();
    // First asked for off the main thread, it is built on the main thread, which this waits for.
    std::shared_ptr<ManagedObjectContext> mainObjectContext();
    std::shared_ptr<ManagedObjectContext> backgroundObjectContext();

    // Saves the context when its coordinator has a store; failures are logged. Call it on the
    // context's queue.
    void saveContext(const std::shared_ptr<ManagedObjectContext>& context);
    void saveMainObjectContext();
    void saveBackgroundObjectContext();

    // Wipes the archive: the main context forgets its objects, all four pieces are dropped, and
    // the store is closed and its files deleted, also when this process never opened it. Work
    // still queued on the dropped background context finds no store. The deletion runs on the
    // store queue, before any store opened later.
    void reset();

    // Ends the archive's use before the process ends, on the main thread after its event loop
    // has returned: the work already queued on the background context is let finish (the main
    // thread keeps turning meanwhile, for writers that wait on it), up to `timeLimit`, then the
    // store is closed and a wipe still under way completes. Nothing opens it again in this process: later reads give nothing and
    // later saves are skipped (logged). The store's files stay. Writes still queued at the time
    // limit are dropped, with an error in the log.
    void close(std::chrono::milliseconds timeLimit = std::chrono::seconds(10));

private:
    DravoCoreDataManager();

    std::recursive_mutex m_mutex;
    // Every statement of every store of the process runs here, in order.
    const std::shared_ptr<DispatchQueue> m_storeQueue;
    std::shared_ptr<const ManagedObjectModel> m_objectModel;
    std::shared_ptr<PersistentStoreCoordinator> m_coordinator;
    std::shared_ptr<ManagedObjectContext> m_mainContext;
    std::shared_ptr<ManagedObjectContext> m_backgroundContext;
    bool m_closed = false;
};

} // namespace kivo
