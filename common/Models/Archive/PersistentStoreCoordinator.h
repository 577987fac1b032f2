#pragma once

// The local archive's store: one SQLite file, one table per entity of the object model, reached
// through Qt Sql. Every statement runs on the store queue given at construction (a database
// connection belongs to the thread that opened it), so the coordinator may be called from any
// thread; calls wait for the queue. Values are always bound, never written into statement text;
// table and column names come from the object model only.
//
// Opening a store creates the tables it lacks and adds the columns its tables lack, so that a
// store written by an earlier object model is taken over as it is. A file that cannot be read as
// such a store is never lost: it is moved aside (with its journal files) to
// "<file>.unreadable" (or "<file>.unreadable-<n>" when that name is taken), the reason goes to
// the log, and an empty store is opened in its place. A store that is only busy (held locked by
// another process) is left alone and not opened.

#include "common/Models/Archive/FetchRequest.h"
#include "common/Models/Archive/ManagedObjectModel.h"

#include <QList>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <mutex>
#include <optional>

namespace kivo {

class DispatchQueue;

// One stored row: the store's key and the values of the entity's attributes by name.
struct StoreRow {
    qint64 rowKey = 0;
    QVariantMap values;
};

// What one save writes, in one transaction.
struct StoreChanges {
    struct Insert {
        QString entityName;
        QVariantMap values;
    };
    // `snapshot` holds the row's values as last read from the store, `changed` the values set
    // since then. Property by property the store wins: a changed value is written only where the
    // stored value is still the one of the snapshot.
    struct Update {
        QString entityName;
        qint64 rowKey = 0;
        QVariantMap snapshot;
        QVariantMap changed;
    };
    struct Delete {
        QString entityName;
        qint64 rowKey = 0;
    };
    QList<Insert> inserts;
    QList<Update> updates;
    QList<Delete> deletes;
};

struct StoreSaveResult {
    // The key of each inserted row, in the order of the inserts.
    QList<qint64> insertedKeys;
    // For each update, the row's values after the merge, or none when the row is no longer stored
    // (the update is then dropped: the store wins).
    QList<std::optional<QVariantMap>> updatedRows;
};

class PersistentStoreCoordinator {
public:
    PersistentStoreCoordinator(std::shared_ptr<const ManagedObjectModel> model,
                               std::shared_ptr<DispatchQueue> storeQueue);
    ~PersistentStoreCoordinator();
    PersistentStoreCoordinator(const PersistentStoreCoordinator&) = delete;
    PersistentStoreCoordinator& operator=(const PersistentStoreCoordinator&) = delete;

    const std::shared_ptr<const ManagedObjectModel>& managedObjectModel() const { return m_model; }

    // Opens the SQLite store at `path` (created when missing) as the coordinator's one store.
    // Answers whether the coordinator has a store afterwards; the reason for a failure in `error`.
    bool addPersistentStore(const QString& path, QString* error = nullptr);
    bool hasStores() const;
    // The file of the store, or an empty text without one.
    QString storePath() const;
    // Closes the store; its files stay. Answers whether there was a store to remove.
    bool removePersistentStore(QString* error = nullptr);

    // The rows of the request's entity that satisfy its predicate, by ascending row key. Nothing,
    // without an error, when there is no store; none, with the reason, when the fetch failed.
    std::optional<QList<StoreRow>> fetch(const FetchRequest& request, QString* error = nullptr) const;
    // Writes all changes or none.
    std::optional<StoreSaveResult> save(const StoreChanges& changes, QString* error = nullptr);

    // Deletes a store's journal files and then the store file; a missing file is no failure.
    // Answers whether none of them is left.
    static bool removeStoreFiles(const QString& path, QString* error = nullptr);

private:
    // Runs on the store queue.
    bool openStore(const QString& path, QString* error);
    bool openConnection(const QString& path, QString* error, bool* busy);
    void closeConnection();

    std::shared_ptr<const ManagedObjectModel> m_model;
    std::shared_ptr<DispatchQueue> m_queue;
    mutable std::mutex m_mutex;
    QString m_path;           // the open store's file; empty without a store
    QString m_connectionName; // of the open database connection, used on the store queue only
};

} // namespace kivo
