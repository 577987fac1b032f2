#pragma once

// A scratch pad of local-archive rows over a store coordinator. Objects fetched or inserted in a
// context belong to it; changes (inserts, value changes, deletions) stay in the context until it
// is saved, and its fetches already reflect them. Within a context one stored row is one object
// for as long as someone holds it.
//
// A context runs on one queue: the main thread's for a main-queue context, a serial queue of its
// own for a private-queue context. Everything done with the context and its objects happens on
// that queue, inside a block given to performBlock()/performBlockAndWait() (a main-queue context
// may also be used directly on the main thread).
//
// Fetches read the store each time, so one context sees what another saved: rows that were not
// changed here take the stored values. Saving merges property by property and the store wins: a
// value changed here is written only where the stored value is still the one this context last
// read; where another context saved a different value meanwhile, that value stays and this
// context's object takes it. A row that another context deleted stays deleted.

#include "common/Models/Archive/FetchRequest.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>

namespace kivo {

class DispatchQueue;
class ManagedObject;
class PersistentStoreCoordinator;

class ManagedObjectContext : public std::enable_shared_from_this<ManagedObjectContext> {
public:
    enum class ConcurrencyType {
        MainQueue,
        PrivateQueue,
    };

    // `name` is for logs.
    static std::shared_ptr<ManagedObjectContext> create(ConcurrencyType type, const QString& name);
    ~ManagedObjectContext();
    ManagedObjectContext(const ManagedObjectContext&) = delete;
    ManagedObjectContext& operator=(const ManagedObjectContext&) = delete;

    ConcurrencyType concurrencyType() const { return m_type; }
    QString description() const;

    std::shared_ptr<PersistentStoreCoordinator> persistentStoreCoordinator() const { return m_coordinator; }
    void setPersistentStoreCoordinator(std::shared_ptr<PersistentStoreCoordinator> coordinator);

    // Queues `block` on the context's queue and returns at once; the block keeps the context alive.
    void performBlock(std::function<void()> block);
    // Runs `block` on the context's queue and waits for it.
    void performBlockAndWait(const std::function<void()>& block);

    // A new object of the entity, inserted in the context; null (logged) for an entity the model
    // does not have or a context without coordinator.
    std::shared_ptr<ManagedObject> insertNewObjectForEntityForName(const QString& entityName);
    // The entity's objects that satisfy the predicate: stored rows by row key (changes made here
    // applied), then the matching objects inserted here, in order of insertion. On failure an
    // empty list with the reason in `error`.
    QList<std::shared_ptr<ManagedObject>> executeFetchRequest(const FetchRequest& request, QString* error = nullptr);
    // Marks the object for deletion at the next save; an object inserted and never saved is simply
    // dropped. Objects of another context are left alone (logged).
    void deleteObject(const std::shared_ptr<ManagedObject>& object);

    bool hasChanges() const;
    // Writes every change in one transaction. On failure nothing is written, the changes stay
    // pending and the reason is in `error`.
    bool save(QString* error = nullptr);
    // Forgets every object and every unsaved change.
    void reset();

private:
    friend class ManagedObject;

    ManagedObjectContext(ConcurrencyType type, QString name);
    // A registered object that was clean has changed: the context keeps it until it is saved.
    void objectDidChange(const std::shared_ptr<ManagedObject>& object);
    std::shared_ptr<ManagedObject> registeredObject(const QString& entityName, qint64 rowKey) const;
    void registerObject(const std::shared_ptr<ManagedObject>& object);
    void unregisterObject(ManagedObject& object);
    static void detach(ManagedObject& object);

    const ConcurrencyType m_type;
    const QString m_name;
    std::shared_ptr<DispatchQueue> m_queue;
    std::shared_ptr<PersistentStoreCoordinator> m_coordinator;
    // Stored rows in memory by entity and row key; not kept alive by the context.
    QHash<QString, QHash<qint64, std::weak_ptr<ManagedObject>>> m_registered;
    // Objects with unsaved changes, kept alive until the save.
    QList<std::shared_ptr<ManagedObject>> m_inserted;
    QList<std::shared_ptr<ManagedObject>> m_updated;
    QList<std::shared_ptr<ManagedObject>> m_deleted;
};

} // namespace kivo
