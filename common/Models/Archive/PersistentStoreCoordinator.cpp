/*
 * Keeps the archive's rows in an SQLite file whose tables follow the object model. A store is
 * opened first, which checks the file and completes its schema; fetch and save then turn requests
 * into SQL with bound values. All work on the open connection runs in blocks on the store queue,
 * while a mutex guards the connection name and path, so the path can be read from elsewhere.
 * Errors come back as text through an optional pointer, and a failed save is rolled back as a
 * whole.
 */
#include "common/Models/Archive/PersistentStoreCoordinator.h"

#include "platform/DispatchQueue.h"
#include "platform/Log.h"
#include "platform/PrivateFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>

#include <atomic>

namespace kivo {

namespace {

// SQLite keeps these files beside the store under the store's name plus the suffix, so they have
// to be moved and deleted along with it.
const char* const kJournalSuffixes[] = {"-wal", "-shm", "-journal"};

QString quoted(const QString& identifier)
{
    // Names come from the object model, which admits identifiers only.
    return u'"' + identifier + u'"';
}

QString sqlType(AttributeType type)
{
    switch (type) {
    case AttributeType::Integer64: return QStringLiteral("INTEGER");
    case AttributeType::String: return QStringLiteral("TEXT");
    case AttributeType::Binary: return QStringLiteral("BLOB");
    }
    return QStringLiteral("BLOB");
}

QString errorText(const QSqlError& error)
{
    return error.text().isEmpty() ? QStringLiteral("unknown database error") : error.text();
}

// SQLITE_BUSY and SQLITE_LOCKED, also as extended codes.
bool isBusy(const QSqlError& error)
{
    bool ok = false;
    const int code = error.nativeErrorCode().toInt(&ok);
    // The low byte of an extended code is its primary code: 261 & 0xff is 5, a busy store, and 262
    // & 0xff is 6, a locked one.
    return ok && ((code & 0xff) == 5 || (code & 0xff) == 6);
}

void setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

// Runs a statement without values; the reason for a failure in `error`.
bool execute(QSqlDatabase& db, const QString& statement, QString* error, bool* busy = nullptr)
{
    QSqlQuery query(db);
    if (query.exec(statement))
        return true;
    setError(error, QStringLiteral("%1 (%2)").arg(errorText(query.lastError()), statement));
    // Written on failure only, so a caller sets its flag to false before the first call.
    if (busy)
        *busy = isBusy(query.lastError());
    return false;
}

bool prepareAndBind(QSqlQuery& query, const QString& statement, const QVariantList& values, QString* error)
{
    if (!query.prepare(statement)) {
        setError(error, QStringLiteral("%1 (%2)").arg(errorText(query.lastError()), statement));
        return false;
    }
    // Values bind by position, so their order must be that of the question marks in the statement.
    for (const QVariant& value : values)
        query.addBindValue(value);
    return true;
}

bool run(QSqlQuery& query, const QString& statement, QString* error)
{
    if (query.exec())
        return true;
    setError(error, QStringLiteral("%1 (%2)").arg(errorText(query.lastError()), statement));
    return false;
}

// The value to bind for `value` of an attribute; an invalid QVariant binds NULL.
QVariant bindValue(const AttributeDescription& attribute, const QVariant& value)
{
    return ManagedObjectModel::normalizedValue(attribute.type, value);
}

const EntityDescription* entityNamed(const ManagedObjectModel& model, const QString& name, QString* error)
{
    const EntityDescription* entity = model.entity(name);
    if (!entity)
        setError(error, QStringLiteral("no entity named \"%1\" in %2").arg(name, model.name()));
    return entity;
}

// The entity's attribute columns, in the model's order.
QStringList attributeColumns(const EntityDescription& entity)
{
    QStringList columns;
    for (const AttributeDescription& attribute : entity.attributes)
        columns << quoted(attribute.name);
    return columns;
}

// The attribute values of the query's current row, whose attribute columns start at `first`.
QVariantMap rowValues(const QSqlQuery& query, const EntityDescription& entity, int first)
{
    QVariantMap values;
    for (int i = 0; i < entity.attributes.size(); ++i) {
        const AttributeDescription& attribute = entity.attributes.at(i);
        // A NULL column comes back as an invalid QVariant, the same form an absent value has in a
        // snapshot, which lets save compare the two directly.
        values.insert(attribute.name, ManagedObjectModel::normalizedValue(attribute.type, query.value(first + i)));
    }
    return values;
}

// The tables, columns and indexes of the model that the store lacks.
bool createSchema(QSqlDatabase& db, const ManagedObjectModel& model, QString* error, bool* busy)
{
    // Each step adds only what is absent, so running this on a complete store changes nothing, and
    // a store made from a smaller model gains the new tables and columns.
    for (const EntityDescription& entity : model.entities()) {
        QStringList columns{quoted(ManagedObjectModel::rowKeyColumn())
                            + QStringLiteral(" INTEGER PRIMARY KEY AUTOINCREMENT")};
        for (const AttributeDescription& attribute : entity.attributes)
            columns << quoted(attribute.name) + u' ' + sqlType(attribute.type);
        if (!execute(db,
                     QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (%2)").arg(quoted(entity.name), columns.join(u", ")),
                     error, busy))
            return false;

        QSet<QString> existing;
        {
            // The inner block ends this query before the statements below alter the table it
            // reads.
            QSqlQuery info(db);
            if (!info.exec(QStringLiteral("PRAGMA table_info(%1)").arg(quoted(entity.name)))) {
                setError(error, errorText(info.lastError()));
                *busy = isBusy(info.lastError());
                return false;
            }
            // Column 1 of table_info is the column's name. It is folded to lower case because
            // SQLite ignores case in column names.
            while (info.next())
                existing.insert(info.value(1).toString().toLower());
        }
        // CREATE TABLE IF NOT EXISTS leaves a table of the same name as it is, whatever its
        // columns. One without the key column belongs to something else, and since busy stays
        // false here, openStore goes on to move an existing file aside.
        if (!existing.contains(ManagedObjectModel::rowKeyColumn().toLower())) {
            setError(error, QStringLiteral("table %1 is not one of the archive's tables").arg(entity.name));
            return false;
        }
        for (const AttributeDescription& attribute : entity.attributes) {
            // Rows that were there before the column was added hold NULL in it, which reads back
            // as no value.
            if (!existing.contains(attribute.name.toLower())
                && !execute(db,
                            QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3")
                                .arg(quoted(entity.name), quoted(attribute.name), sqlType(attribute.type)),
                            error, busy))
                return false;
            // Index names share one namespace in the database, so the entity's name is put in
            // front: attribute "b" of entity "A" gets the index "A_b".
            if (attribute.indexed
                && !execute(
                    db,
                    QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2 (%3)")
                        .arg(quoted(entity.name + u'_' + attribute.name), quoted(entity.name), quoted(attribute.name)),
                    error, busy))
                return false;
        }
    }
    return true;
}

// Moves the file and its journal files to the first free "<path>.unreadable[-<n>]"; answers the
// new name, or an empty text when something could not be moved.
QString keepAside(const QString& path, QString* error)
{
    const QString base = path + QStringLiteral(".unreadable");
    QString aside = base;
    // With "x.unreadable" taken, the next name tried is "x.unreadable-1", then "x.unreadable-2". A
    // leftover "-wal" file also makes a name count as taken, since it would be picked up as the
    // journal of the file moved there.
    for (int n = 1; QFileInfo::exists(aside) || QFileInfo::exists(aside + QLatin1String("-wal")); ++n)
        aside = base + u'-' + QString::number(n);
    if (!QFile::rename(path, aside)) {
        setError(error, QStringLiteral("cannot move %1 aside to %2").arg(path, aside));
        return {};
    }
    // The journals get the new name as their stem, so SQLite still finds them beside the moved
    // file and the changes they hold stay with it.
    for (const char* suffix : kJournalSuffixes) {
        const QString journal = path + QLatin1String(suffix);
        if (QFileInfo::exists(journal) && !QFile::rename(journal, aside + QLatin1String(suffix))) {
            // A journal left beside the new store would be taken as its own.
            setError(error, QStringLiteral("cannot move %1 aside").arg(journal));
            return {};
        }
    }
    return aside;
}

} // namespace

// Nothing is opened here; until addPersistentStore succeeds, fetch answers no rows and save fails.
PersistentStoreCoordinator::PersistentStoreCoordinator(std::shared_ptr<const ManagedObjectModel> model,
                                                       std::shared_ptr<DispatchQueue> storeQueue)
    : m_model(std::move(model)), m_queue(std::move(storeQueue))
{
}

PersistentStoreCoordinator::~PersistentStoreCoordinator()
{
    // The connection is used on the store queue, so it is closed there as well; sync waits, which
    // keeps the members alive until the block is done.
    if (hasStores())
        m_queue->sync([this] { closeConnection(); });
}

bool PersistentStoreCoordinator::addPersistentStore(const QString& path, QString* error)
{
    return m_queue->sync([&] {
        // The check sits in the same queue block as the opening, and a coordinator holds one store
        // at a time: the current one has to be removed before another is added.
        if (hasStores()) {
            setError(error, QStringLiteral("the coordinator already has a store"));
            return false;
        }
        return openStore(path, error);
    });
}

bool PersistentStoreCoordinator::hasStores() const
{
    std::lock_guard lock(m_mutex);
    return !m_path.isEmpty();
}

QString PersistentStoreCoordinator::storePath() const
{
    std::lock_guard lock(m_mutex);
    return m_path;
}

bool PersistentStoreCoordinator::removePersistentStore(QString* error)
{
    return m_queue->sync([&] {
        if (!hasStores()) {
            setError(error, QStringLiteral("the coordinator has no store"));
            return false;
        }
        // This closes the connection and leaves the files on disk; removeStoreFiles is the one
        // that deletes them.
        closeConnection();
        return true;
    });
}

bool PersistentStoreCoordinator::openStore(const QString& path, QString* error)
{
    // This has to be asked before openConnection, which creates a missing file.
    const bool existed = QFileInfo::exists(path);
    bool busy = false;
    QString reason;
    if (openConnection(path, &reason, &busy))
        return true;
    // A busy store is in use elsewhere rather than damaged, so it must stay in place for a later
    // attempt. A file that did not exist before holds nothing worth keeping aside.
    if (!existed || busy) {
        setError(error, reason);
        return false;
    }
    QString asideError;
    const QString aside = keepAside(path, &asideError);
    if (aside.isEmpty()) {
        setError(error, QStringLiteral("%1; %2").arg(reason, asideError));
        return false;
    }
    KLOG_ERROR("local archive %s cannot be read (%s); kept aside as %s, starting an empty archive",
               qUtf8Printable(path), qUtf8Printable(reason), qUtf8Printable(aside));
    // The path is free now, so this second attempt makes a new store. If it fails too, its own
    // reason is reported and nothing more is moved.
    return openConnection(path, error, &busy);
}

bool PersistentStoreCoordinator::openConnection(const QString& path, QString* error, bool* busy)
{
    // Qt finds connections by name across the whole process, so each attempt takes a fresh one:
    // "kivo-archive-1", then "kivo-archive-2". The counter is atomic because coordinators may
    // share it from different queues.
    static std::atomic<int> connections{0};
    const QString name = QStringLiteral("kivo-archive-%1").arg(++connections);
    // A new store is made 0600 here, before the database library makes it with the default mode;
    // its journals take the store's mode.
    if (!createPrivateFileIfMissing(path, error))
        return false;
    bool opened = false;
    {
        // The handle and its queries live in this inner block because Qt requires them to be gone
        // before removeDatabase is called for the connection.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        // SQLite retries for up to 5000 milliseconds on a locked file before it reports the store
        // as busy.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
        // Nothing is written to a file that turns out not to be an archive: it is checked first,
        // and the schema is made in a transaction.
        if (!db.open()) {
            setError(error, errorText(db.lastError()));
            *busy = isBusy(db.lastError());
        } else {
            QSqlQuery check(db);
            // A sound file answers a single row "ok"; otherwise the first row describes a problem.
            // That case leaves busy false, so openStore treats the file as unreadable.
            if (!check.exec(QStringLiteral("PRAGMA quick_check"))) {
                setError(error, errorText(check.lastError()));
                *busy = isBusy(check.lastError());
            } else if (!check.next() || check.value(0).toString() != QLatin1String("ok")) {
                setError(error, QStringLiteral("integrity check failed: %1").arg(check.value(0).toString()));
            } else {
                // Ends the read that the check still holds open, so that it does not overlap the
                // transaction below.
                check.finish();
                // IMMEDIATE takes the write lock at once, so another writer shows up here as busy
                // and not halfway through the schema.
                opened = execute(db, QStringLiteral("BEGIN IMMEDIATE"), error, busy);
                if (opened) {
                    opened =
                        createSchema(db, *m_model, error, busy) && execute(db, QStringLiteral("COMMIT"), error, busy);
                    // The null error pointer keeps the reason of the step that failed from being
                    // overwritten by the rollback's own result.
                    if (!opened)
                        execute(db, QStringLiteral("ROLLBACK"), nullptr);
                }
            }
        }
        if (!opened)
            db.close();
    }
    if (!opened) {
        QSqlDatabase::removeDatabase(name);
        return false;
    }
    // The name and path are set together and only after the schema is committed, so hasStores
    // never reports a store that is still being opened.
    std::lock_guard lock(m_mutex);
    m_connectionName = name;
    m_path = path;
    return true;
}

void PersistentStoreCoordinator::closeConnection()
{
    QString name;
    {
        std::lock_guard lock(m_mutex);
        // Both members are emptied before the connection goes, so hasStores turns false first. A
        // second call finds an empty name and returns.
        name = m_connectionName;
        m_connectionName.clear();
        m_path.clear();
    }
    if (name.isEmpty())
        return;
    {
        // Passing false keeps Qt from opening the connection again if it is closed. The handle has
        // to leave scope before removeDatabase.
        QSqlDatabase db = QSqlDatabase::database(name, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

std::optional<QList<StoreRow>> PersistentStoreCoordinator::fetch(const FetchRequest& request, QString* error) const
{
    const EntityDescription* entity = entityNamed(*m_model, request.entityName, error);
    if (!entity)
        return std::nullopt;
    QStringList conditions;
    QVariantList values;
    // Names and values are checked against the model before the queue is entered, so a faulty
    // request fails without touching the database, even when there is no store.
    for (const Predicate::Term& term : request.predicate.terms()) {
        const AttributeDescription* attribute = entity->attribute(term.first);
        if (!attribute) {
            setError(error, QStringLiteral("entity %1 has no attribute \"%2\"").arg(entity->name, term.first));
            return std::nullopt;
        }
        const QVariant value = bindValue(*attribute, term.second);
        // A term that is null on purpose looks for rows without a value. A value that fails to
        // convert, such as "abc" for an Integer64, would also bind NULL and match those rows, so
        // it is refused.
        if (term.second.isValid() && !term.second.isNull() && !value.isValid()) {
            setError(error, QStringLiteral("value for %1.%2 has the wrong kind").arg(entity->name, term.first));
            return std::nullopt;
        }
        // IS matches NULL with NULL, whereas "= NULL" is never true in SQL; for other values it
        // works like "=".
        conditions << quoted(attribute->name) + QStringLiteral(" IS ?");
        values << value;
    }
    // The key comes first, so the attribute columns start at 1, the offset given to rowValues
    // below.
    const QStringList columns = QStringList{quoted(ManagedObjectModel::rowKeyColumn())} + attributeColumns(*entity);
    QString statement = QStringLiteral("SELECT %1 FROM %2").arg(columns.join(u", "), quoted(entity->name));
    if (!conditions.isEmpty())
        statement += QStringLiteral(" WHERE ") + conditions.join(QStringLiteral(" AND "));
    // Keys grow with each insert, so rows come back in the order they were added.
    statement += QStringLiteral(" ORDER BY ") + quoted(ManagedObjectModel::rowKeyColumn());

    return m_queue->sync([&]() -> std::optional<QList<StoreRow>> {
        QString connection;
        {
            std::lock_guard lock(m_mutex);
            connection = m_connectionName;
        }
        // Having no store counts as an empty archive here and not as a failure; save, in contrast,
        // reports an error.
        if (connection.isEmpty())
            return QList<StoreRow>();
        QSqlDatabase db = QSqlDatabase::database(connection, false);
        QSqlQuery query(db);
        // The rows are read once from first to last, so Qt need not cache them for moving back.
        query.setForwardOnly(true);
        if (!prepareAndBind(query, statement, values, error) || !run(query, statement, error))
            return std::nullopt;
        QList<StoreRow> rows;
        while (query.next()) {
            rows.append({query.value(0).toLongLong(), rowValues(query, *entity, 1)});
        }
        return rows;
    });
}

std::optional<StoreSaveResult> PersistentStoreCoordinator::save(const StoreChanges& changes, QString* error)
{
    return m_queue->sync([&]() -> std::optional<StoreSaveResult> {
        QString connection;
        {
            std::lock_guard lock(m_mutex);
            connection = m_connectionName;
        }
        if (connection.isEmpty()) {
            setError(error, QStringLiteral("no persistent store"));
            return std::nullopt;
        }
        QSqlDatabase db = QSqlDatabase::database(connection, false);
        // Inserts, updates and deletes share this one transaction: either all of them reach the
        // store or none does.
        if (!execute(db, QStringLiteral("BEGIN IMMEDIATE"), error))
            return std::nullopt;

        StoreSaveResult result;
        // Returns false at the first failure, with the reason in error, so that the rollback is
        // handled in one place after it.
        const auto writeAll = [&]() -> bool {
            for (const StoreChanges::Insert& insert : changes.inserts) {
                const EntityDescription* entity = entityNamed(*m_model, insert.entityName, error);
                if (!entity)
                    return false;
                const QStringList columns = attributeColumns(*entity);
                QStringList marks;
                QVariantList values;
                for (const AttributeDescription& attribute : entity->attributes) {
                    marks << QStringLiteral("?");
                    // An attribute that the insert does not mention yields an invalid QVariant and
                    // is stored as NULL.
                    values << bindValue(attribute, insert.values.value(attribute.name));
                }
                // SQL does not accept an empty column list, so an entity without attributes needs
                // the DEFAULT VALUES form.
                const QString statement = columns.isEmpty()
                    ? QStringLiteral("INSERT INTO %1 DEFAULT VALUES").arg(quoted(entity->name))
                    : QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                          .arg(quoted(entity->name), columns.join(u", "), marks.join(u", "));
                QSqlQuery query(db);
                if (!prepareAndBind(query, statement, values, error) || !run(query, statement, error))
                    return false;
                // Keys are appended in the order of changes.inserts, so the caller can match them
                // to its objects by index.
                result.insertedKeys.append(query.lastInsertId().toLongLong());
            }

            for (const StoreChanges::Update& update : changes.updates) {
                const EntityDescription* entity = entityNamed(*m_model, update.entityName, error);
                if (!entity)
                    return false;
                const QString select = QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?")
                                           .arg(attributeColumns(*entity).join(u", "), quoted(entity->name),
                                                quoted(ManagedObjectModel::rowKeyColumn()));
                QVariantMap stored;
                bool found = false;
                {
                    QSqlQuery query(db);
                    if (!prepareAndBind(query, select, {update.rowKey}, error) || !run(query, select, error))
                        return false;
                    if (query.next()) {
                        found = true;
                        stored = rowValues(query, *entity, 0);
                    }
                }
                // The row has been deleted in the meantime. The empty entry keeps updatedRows in
                // step with changes.updates by index, and the row is not created again.
                if (!found) {
                    result.updatedRows.append(std::nullopt);
                    continue;
                }
                QStringList assignments;
                QVariantList values;
                for (auto it = update.changed.constBegin(); it != update.changed.constEnd(); ++it) {
                    const AttributeDescription* attribute = entity->attribute(it.key());
                    // Merging is done per attribute: with 3 in the snapshot and 5 as the change, a
                    // store that still holds 3 gets 5, while one that now holds 4 keeps 4. Names
                    // the entity does not have are skipped too.
                    if (!attribute || stored.value(it.key()) != update.snapshot.value(it.key()))
                        continue; // changed in the store since it was read: the store's value stays
                    // stored becomes the row as it stands after the save, mixing accepted changes
                    // with values kept from the store, and is what the caller gets back.
                    stored.insert(it.key(), ManagedObjectModel::normalizedValue(attribute->type, it.value()));
                    assignments << quoted(attribute->name) + QStringLiteral(" = ?");
                    values << bindValue(*attribute, it.value());
                }
                // When every change was skipped there is nothing to set, and an UPDATE without
                // assignments would not be valid SQL; the stored row is still reported.
                if (!assignments.isEmpty()) {
                    const QString statement = QStringLiteral("UPDATE %1 SET %2 WHERE %3 = ?")
                                                  .arg(quoted(entity->name), assignments.join(u", "),
                                                       quoted(ManagedObjectModel::rowKeyColumn()));
                    // The key is bound last because its question mark, in the WHERE clause,
                    // follows those of the assignments.
                    values << update.rowKey;
                    QSqlQuery query(db);
                    if (!prepareAndBind(query, statement, values, error) || !run(query, statement, error))
                        return false;
                }
                result.updatedRows.append(stored);
            }

            for (const StoreChanges::Delete& removal : changes.deletes) {
                const EntityDescription* entity = entityNamed(*m_model, removal.entityName, error);
                if (!entity)
                    return false;
                const QString statement = QStringLiteral("DELETE FROM %1 WHERE %2 = ?")
                                              .arg(quoted(entity->name), quoted(ManagedObjectModel::rowKeyColumn()));
                // Deleting a key that is already gone affects no rows and counts as success.
                QSqlQuery query(db);
                if (!prepareAndBind(query, statement, {removal.rowKey}, error) || !run(query, statement, error))
                    return false;
            }
            return true;
        };

        // A COMMIT that fails, for instance on a busy store, can leave the transaction open, so it
        // is rolled back as well; otherwise the next BEGIN on this connection would fail.
        if (!writeAll() || !execute(db, QStringLiteral("COMMIT"), error)) {
            execute(db, QStringLiteral("ROLLBACK"), nullptr);
            return std::nullopt;
        }
        return result;
    });
}

bool PersistentStoreCoordinator::removeStoreFiles(const QString& path, QString* error)
{
    QStringList left;
    QStringList files;
    for (const char* suffix : kJournalSuffixes)
        files << path + QLatin1String(suffix);
    // The store file goes last, so that once it is gone, nothing of the store is left to delete.
    files << path;
    for (const QString& file : files) {
        QFile handle(file);
        // A file that does not exist counts as removed, so the call can be repeated. A failure
        // does not stop the loop: the remaining files are still tried and the reasons are joined
        // into one text.
        if (handle.exists() && !handle.remove())
            left << QStringLiteral("%1: %2").arg(file, handle.errorString());
    }
    if (!left.isEmpty())
        setError(error, left.join(QStringLiteral("; ")));
    return left.isEmpty();
}

} // namespace kivo
