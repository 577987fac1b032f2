/*
 * Builds the archive's model, coordinator and two contexts on demand, saves the contexts, and
 * wipes or closes the store. A context asks for the coordinator, which asks for the model and
 * opens the SQLite file, all under one recursive mutex. The store queue is created once and
 * outlives every reset, which is what puts a wipe ahead of any later opening. Once close has run,
 * a coordinator built afterwards gets no store, and saveContext skips its saves.
 */
#include "common/Models/Archive/DravoCoreDataManager.h"

#include "common/Models/Archive/ChatRoomArchive.h"
#include "common/Models/Archive/ChatRoomMessageArchive.h"
#include "common/Models/Archive/DraftMessageArchive.h"
#include "common/Models/Archive/ManagedObjectContext.h"
#include "common/Models/Archive/ManagedObjectModel.h"
#include "common/Models/Archive/PersistentStoreCoordinator.h"
#include "common/Models/Archive/TextConversationArchive.h"
#include "common/Models/Archive/TextMessageArchive.h"
#include "platform/DispatchQueue.h"
#include "platform/Log.h"
#include "platform/PrivateFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTimer>

namespace kivo {

DravoCoreDataManager& DravoCoreDataManager::sharedManager()
{
    // Never destroyed: the store queue may still run work while the process exits.
    static auto* instance = new DravoCoreDataManager;
    return *instance;
}

DravoCoreDataManager::DravoCoreDataManager() : m_storeQueue(DispatchQueue::createSerial()) { }

QString DravoCoreDataManager::storeFilePath()
{
    QString application = QCoreApplication::applicationName();
    if (application.isEmpty())
        application = QStringLiteral("Kivo");
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + u'/' + application
        + QStringLiteral("/DravoArchiveModel.sqlite");
}

std::shared_ptr<const ManagedObjectModel> DravoCoreDataManager::objectModel()
{
    // Also reached with the mutex already held, from persistentStoreCoordinator, so the mutex has
    // to be recursive.
    std::lock_guard lock(m_mutex);
    if (!m_objectModel)
        m_objectModel = std::make_shared<const ManagedObjectModel>(
            QStringLiteral("DravoArchiveModel"),
            QList<EntityDescription>{TextConversationArchive::entityDescription(),
                                     TextMessageArchive::entityDescription(), ChatRoomArchive::entityDescription(),
                                     ChatRoomMessageArchive::entityDescription(),
                                     DraftMessageArchive::entityDescription()});
    return m_objectModel;
}

std::shared_ptr<PersistentStoreCoordinator> DravoCoreDataManager::persistentStoreCoordinator()
{
    std::lock_guard lock(m_mutex);
    if (m_coordinator)
        return m_coordinator;
    // Kept from here on even if opening fails below, so the opening is not tried again until reset
    // drops the coordinator.
    m_coordinator = std::make_shared<PersistentStoreCoordinator>(objectModel(), m_storeQueue);
    if (m_closed)
        return m_coordinator; // closed for the rest of the process: no store
    const QString path = storeFilePath();
    const QString folder = QFileInfo(path).absolutePath();
    // The user's conversations: the folder is the user's alone (0700), as is the store (0600).
    QString folderError;
    // A failure is only logged and the opening is still attempted; it reports its own error if it
    // cannot succeed.
    if (!makePrivateDirectoryPath(folder, &folderError))
        KLOG_ERROR("Unresolved error creating directory path: %s, %s", qUtf8Printable(folder),
                   qUtf8Printable(folderError));
    QString error;
    if (!m_coordinator->addPersistentStore(path, &error))
        KLOG_ERROR("Unresolved error %s, %s", qUtf8Printable(error), qUtf8Printable(path));
    return m_coordinator;
}

std::shared_ptr<ManagedObjectContext> DravoCoreDataManager::mainObjectContext()
{
    const auto mainQueue = DispatchQueue::main();
    // Off the main thread an existing context is returned directly. The inner scope releases the
    // mutex before the wait for the main thread: that thread takes the same mutex to build the
    // context, so waiting with it held would deadlock.
    if (!mainQueue->isCurrent()) {
        {
            std::lock_guard lock(m_mutex);
            if (m_mainContext)
                return m_mainContext;
        }
        return mainQueue->sync([this] { return mainObjectContext(); });
    }
    std::lock_guard lock(m_mutex);
    // Checked again on the main thread, since another caller may have had the context built in the
    // meantime.
    if (!m_mainContext) {
        m_mainContext =
            ManagedObjectContext::create(ManagedObjectContext::ConcurrencyType::MainQueue, QStringLiteral("main"));
        m_mainContext->setPersistentStoreCoordinator(persistentStoreCoordinator());
    }
    return m_mainContext;
}

std::shared_ptr<ManagedObjectContext> DravoCoreDataManager::backgroundObjectContext()
{
    std::lock_guard lock(m_mutex);
    if (!m_backgroundContext) {
        m_backgroundContext = ManagedObjectContext::create(ManagedObjectContext::ConcurrencyType::PrivateQueue,
                                                           QStringLiteral("background"));
        m_backgroundContext->setPersistentStoreCoordinator(persistentStoreCoordinator());
    }
    return m_backgroundContext;
}

void DravoCoreDataManager::saveContext(const std::shared_ptr<ManagedObjectContext>& context)
{
    if (!context)
        return;
    const auto coordinator = context->persistentStoreCoordinator();
    // A coordinator without a store is what a failed opening, a wipe or a close leaves behind;
    // saving is refused here rather than tried.
    if (!coordinator || !coordinator->hasStores()) {
        KLOG_ERROR("something went wrong. we are trying to save withoug persistence stores.");
        return;
    }
    QString error;
    if (!context->save(&error))
        KLOG_ERROR("error saving context:%s, %s, %s", qUtf8Printable(context->description()), qUtf8Printable(error),
                   qUtf8Printable(coordinator->storePath()));
}

void DravoCoreDataManager::saveMainObjectContext()
{
    saveContext(mainObjectContext());
}

void DravoCoreDataManager::saveBackgroundObjectContext()
{
    saveContext(backgroundObjectContext());
}

void DravoCoreDataManager::reset()
{
    std::shared_ptr<ManagedObjectContext> mainContext;
    std::shared_ptr<PersistentStoreCoordinator> coordinator;
    {
        std::lock_guard lock(m_mutex);
        // Taken out under the lock, so the next request builds fresh pieces while the old ones are
        // dismantled outside it. Blocks already queued on the background context hold their own
        // pointer to it and still run.
        mainContext = std::move(m_mainContext);
        coordinator = std::move(m_coordinator);
        m_backgroundContext.reset();
        m_objectModel.reset();
    }
    if (mainContext) {
        // Its objects live on the main thread.
        const auto forget = [mainContext] { mainContext->reset(); };
        if (DispatchQueue::main()->isCurrent())
            forget();
        else
            DispatchQueue::main()->async(forget);
    }
    // Queued before any store opened later, which runs on the same queue.
    const QString storePath = coordinator && coordinator->hasStores() ? coordinator->storePath() : storeFilePath();
    // The store is closed before its files are deleted. The path falls back to the default one
    // when no store is open, so files left by an earlier run are deleted as well. The captured
    // coordinator stays alive until the task has run.
    m_storeQueue->async([coordinator, storePath] {
        QString error;
        if (coordinator && coordinator->hasStores() && !coordinator->removePersistentStore(&error))
            KLOG_ERROR("Unresolved error removing persistentStore: %s, %s", qUtf8Printable(storePath),
                       qUtf8Printable(error));
        if (!PersistentStoreCoordinator::removeStoreFiles(storePath, &error))
            KLOG_ERROR("Unresolved error removing db at path: %s, %s", qUtf8Printable(storePath),
                       qUtf8Printable(error));
    });
}

void DravoCoreDataManager::close(std::chrono::milliseconds timeLimit)
{
    std::shared_ptr<ManagedObjectContext> background;
    std::shared_ptr<PersistentStoreCoordinator> coordinator;
    {
        std::lock_guard lock(m_mutex);
        // Set before the pieces are read, so a coordinator built after this point opens no store.
        // One that already exists is closed further down.
        m_closed = true;
        background = m_backgroundContext;
        coordinator = m_coordinator;
    }
    if (background) {
        const auto mainQueue = DispatchQueue::main();
        // The main thread must not simply block here: background work may itself be waiting for
        // it, as mainObjectContext does off the main thread. It processes events until the mark
        // arrives or time runs out.
        if (mainQueue->isCurrent()) {
            // Done once the background context has run what was queued before this mark.
            auto drained = std::make_shared<bool>(false);
            // The mark passes through the background queue, then back to the main queue, so the
            // flag is written and read on the main thread alone. The flag is shared because the
            // mark may arrive after the limit, when this call has already returned.
            background->performBlock([mainQueue, drained] { mainQueue->async([drained] { *drained = true; }); });
            bool expired = false;
            QTimer limit;
            // The timer also wakes the event wait, which could otherwise sleep past the limit when
            // nothing else happens.
            limit.setSingleShot(true);
            QObject::connect(&limit, &QTimer::timeout, [&expired] { expired = true; });
            limit.start(timeLimit);
            while (!*drained && !expired)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            // Tests the flag and not the timer: if the mark and the limit arrive together, the
            // work is done and no error is logged.
            if (!*drained)
                KLOG_ERROR("local archive: writes still queued after %lld ms are dropped",
                           static_cast<long long>(timeLimit.count()));
        } else {
            // Off the main thread a plain wait is enough, since the main thread stays free to
            // serve the writers. The time limit does not apply to this branch.
            background->performBlockAndWait([] {});
        }
    }
    QString error;
    // Closed after the drain, so that blocks finished by then could still save. A block that runs
    // later finds no store, and its save is skipped.
    if (coordinator && coordinator->hasStores() && !coordinator->removePersistentStore(&error))
        KLOG_ERROR("Unresolved error removing persistentStore: %s", qUtf8Printable(error));
    // A wipe still deleting the store's files finishes too.
    m_storeQueue->sync([] {});
}

} // namespace kivo
