/*
 * Tracks the rows of one context and turns their pending changes into a single store save. Stored
 * rows are registered weakly by entity and row key, while inserted, updated and deleted objects
 * sit in three lists that own them until a save or reset. A fetch asks the coordinator for rows,
 * maps them onto registered objects and then corrects the result with the pending changes. A save
 * sends the three lists, then uses the result to bring objects back to clean or to detach them.
 * Inserting and fetching need a coordinator to be set first, as the object model comes from it.
 */
#include "common/Models/Archive/ManagedObjectContext.h"

#include "common/Models/Archive/ManagedObject.h"
#include "common/Models/Archive/ManagedObjectModel.h"
#include "common/Models/Archive/PersistentStoreCoordinator.h"
#include "platform/DispatchQueue.h"
#include "platform/Log.h"

#include <algorithm>
#include <utility>

namespace kivo {

namespace {

// Applies the predicate to values in memory. The term's value is normalised first because the
// object's values are kept in that form; without this, equal values of different types could fail
// to match. A term on an attribute the entity lacks matches nothing.
bool matches(const Predicate& predicate, const EntityDescription& entity, const QVariantMap& values)
{
    for (const Predicate::Term& term : predicate.terms()) {
        const AttributeDescription* attribute = entity.attribute(term.first);
        if (!attribute || values.value(term.first) != ManagedObjectModel::normalizedValue(attribute->type, term.second))
            return false;
    }
    return true;
}

} // namespace

std::shared_ptr<ManagedObjectContext> ManagedObjectContext::create(ConcurrencyType type, const QString& name)
{
    // The constructor is private, so std::make_shared cannot reach it. Shared ownership is
    // required, since objects get their link to the context from weak_from_this().
    return std::shared_ptr<ManagedObjectContext>(new ManagedObjectContext(type, name));
}

ManagedObjectContext::ManagedObjectContext(ConcurrencyType type, QString name)
    : m_type(type), m_name(std::move(name)),
      m_queue(type == ConcurrencyType::MainQueue ? DispatchQueue::main() : DispatchQueue::createSerial())
{
}

ManagedObjectContext::~ManagedObjectContext()
{
    // Objects that outlive the context no longer belong to it.
    reset();
}

QString ManagedObjectContext::description() const
{
    return QStringLiteral("<ManagedObjectContext %1 (%2 queue)>")
        .arg(m_name, m_type == ConcurrencyType::MainQueue ? QStringLiteral("main") : QStringLiteral("private"));
}

void ManagedObjectContext::setPersistentStoreCoordinator(std::shared_ptr<PersistentStoreCoordinator> coordinator)
{
    m_coordinator = std::move(coordinator);
}

void ManagedObjectContext::performBlock(std::function<void()> block)
{
    m_queue->async([self = shared_from_this(), block = std::move(block)] { block(); });
}

void ManagedObjectContext::performBlockAndWait(const std::function<void()>& block)
{
    // Capturing by reference is enough here, as the call waits until the block has run.
    m_queue->sync([&block] { block(); });
}

std::shared_ptr<ManagedObject> ManagedObjectContext::insertNewObjectForEntityForName(const QString& entityName)
{
    const auto model = m_coordinator ? m_coordinator->managedObjectModel() : nullptr;
    const EntityDescription* entity = model ? model->entity(entityName) : nullptr;
    if (!entity) {
        KLOG_ERROR("%s cannot insert an object of entity \"%s\"", qUtf8Printable(description()),
                   qUtf8Printable(entityName));
        return nullptr;
    }
    // The new object has row key 0 and is not registered until a save gives it a real key; until
    // then only the inserted list makes fetches find it.
    std::shared_ptr<ManagedObject> object = entity->factory();
    object->m_context = weak_from_this();
    object->m_model = model;
    object->m_entity = entity;
    object->m_state = ManagedObject::State::Inserted;
    m_inserted.append(object);
    return object;
}

QList<std::shared_ptr<ManagedObject>> ManagedObjectContext::executeFetchRequest(const FetchRequest& request,
                                                                                QString* error)
{
    const auto model = m_coordinator ? m_coordinator->managedObjectModel() : nullptr;
    const EntityDescription* entity = model ? model->entity(request.entityName) : nullptr;
    if (!entity) {
        if (error)
            *error = QStringLiteral("no entity named \"%1\" for %2").arg(request.entityName, description());
        return {};
    }
    // An entity was found, so the coordinator is known to be set: the model came from it.
    const std::optional<QList<StoreRow>> rows = m_coordinator->fetch(request, error);
    if (!rows)
        return {};

    QList<std::shared_ptr<ManagedObject>> stored;
    QSet<qint64> seen;
    for (const StoreRow& row : *rows) {
        // Every returned key is noted, even for objects skipped below, so the later pass over
        // updated objects does not add one twice.
        seen.insert(row.rowKey);
        std::shared_ptr<ManagedObject> object = registeredObject(entity->name, row.rowKey);
        if (!object) {
            object = entity->factory();
            object->m_context = weak_from_this();
            object->m_model = model;
            object->m_entity = entity;
            object->m_state = ManagedObject::State::Clean;
            object->m_rowKey = row.rowKey;
            object->m_values = row.values;
            object->m_snapshot = row.values;
            registerObject(object);
        } else if (object->m_state == ManagedObject::State::Clean) {
            // Only a clean object is refreshed. Doing this to an updated one would overwrite its
            // unsaved values and clear its changed keys.
            object->takeStoredValues(row.values);
        }
        // Changes made here decide whether a changed or deleted object matches.
        if (object->m_state == ManagedObject::State::Deleted)
            continue;
        // A clean object equals the row the store has just matched, so it needs no test. An
        // updated one is judged by its values here: with modelId == 7 asked for, a row stored as 7
        // but changed here to 8 is left out.
        if (object->m_state == ManagedObject::State::Clean || matches(request.predicate, *entity, object->m_values))
            stored.append(object);
    }
    // Objects changed here so that they match now, where their stored row does not.
    for (const auto& object : std::as_const(m_updated))
        if (object->m_entity == entity && !seen.contains(object->m_rowKey)
            && matches(request.predicate, *entity, object->m_values))
            stored.append(object);
    // The pass above appends at the end, so row order has to be restored: stored rows 3 and 9 plus
    // an updated row 5 become 3, 5, 9.
    std::stable_sort(stored.begin(), stored.end(),
                     [](const auto& a, const auto& b) { return a->m_rowKey < b->m_rowKey; });

    // Inserted objects are added after the sort because their row key is still 0, which would put
    // them in front.
    for (const auto& object : std::as_const(m_inserted))
        if (object->m_entity == entity && matches(request.predicate, *entity, object->m_values))
            stored.append(object);
    return stored;
}

void ManagedObjectContext::deleteObject(const std::shared_ptr<ManagedObject>& object)
{
    if (!object)
        return;
    if (object->m_context.lock().get() != this) {
        KLOG_ERROR("%s cannot delete an object of another context", qUtf8Printable(description()));
        return;
    }
    switch (object->m_state) {
    case ManagedObject::State::Inserted:
        // The store has never seen this object, so there is nothing to delete at the next save.
        m_inserted.removeOne(object);
        detach(*object);
        return;
    // A deleted object must leave the updated list, or the save would send both an update and a
    // deletion for the same row.
    case ManagedObject::State::Updated: m_updated.removeOne(object); [[fallthrough]];
    case ManagedObject::State::Clean:
        object->m_state = ManagedObject::State::Deleted;
        m_deleted.append(object);
        return;
    case ManagedObject::State::Deleted:
    case ManagedObject::State::Detached: return;
    }
}

bool ManagedObjectContext::hasChanges() const
{
    // An object set to a new value and back again still counts as updated, because its key stays
    // marked.
    return !m_inserted.isEmpty() || !m_updated.isEmpty() || !m_deleted.isEmpty();
}

bool ManagedObjectContext::save(QString* error)
{
    if (!hasChanges())
        return true;
    if (!m_coordinator) {
        if (error)
            *error = QStringLiteral("no persistent store coordinator");
        return false;
    }
    StoreChanges changes;
    for (const auto& object : std::as_const(m_inserted))
        changes.inserts.append({object->m_entity->name, object->m_values});
    for (const auto& object : std::as_const(m_updated)) {
        QVariantMap changed;
        // Only touched keys are sent, together with the whole snapshot. With a snapshot of a = 1,
        // b = 2 and a set to 5 here, the update carries a = 5 and the old values to compare with.
        for (const QString& key : std::as_const(object->m_changedKeys))
            changed.insert(key, object->m_values.value(key));
        changes.updates.append({object->m_entity->name, object->m_rowKey, object->m_snapshot, changed});
    }
    for (const auto& object : std::as_const(m_deleted))
        changes.deletes.append({object->m_entity->name, object->m_rowKey});

    // The pending lists are still untouched at this point, so after a failure the same save can be
    // tried again.
    const std::optional<StoreSaveResult> result = m_coordinator->save(changes, error);
    if (!result)
        return false;

    // The lists are emptied before any object is refreshed, so a change made by a
    // didRefreshValueForKey() override is queued for the next save and not lost.
    const QList<std::shared_ptr<ManagedObject>> inserted = std::exchange(m_inserted, {});
    const QList<std::shared_ptr<ManagedObject>> updated = std::exchange(m_updated, {});
    const QList<std::shared_ptr<ManagedObject>> deleted = std::exchange(m_deleted, {});
    for (qsizetype i = 0; i < inserted.size(); ++i) {
        const auto& object = inserted.at(i);
        // Results are matched by position, so inserts and updates must be sent in the order of
        // these lists. The key has to be set before registerObject() files the object under it.
        object->m_rowKey = result->insertedKeys.value(i);
        object->m_state = ManagedObject::State::Clean;
        // The values stay the same; the call makes them the snapshot that later updates are
        // compared with.
        object->takeStoredValues(object->m_values);
        registerObject(object);
    }
    for (qsizetype i = 0; i < updated.size(); ++i) {
        const auto& object = updated.at(i);
        const std::optional<QVariantMap> row = result->updatedRows.value(i);
        if (!row) {
            // Deleted in the store meanwhile: it stays deleted.
            unregisterObject(*object);
            detach(*object);
            continue;
        }
        object->m_state = ManagedObject::State::Clean;
        // The row may hold values another context saved; the object takes them, and the hooks drop
        // whatever was derived from the old ones.
        object->takeStoredValues(*row);
    }
    for (const auto& object : deleted) {
        unregisterObject(*object);
        detach(*object);
    }
    return true;
}

void ManagedObjectContext::reset()
{
    // Clean objects that callers still hold are found only through this table, while inserted ones
    // are found only in the lists below, so both passes are needed.
    for (const auto& objects : std::as_const(m_registered))
        for (const auto& weak : objects)
            if (const auto object = weak.lock())
                detach(*object);
    for (const auto* list : {&m_inserted, &m_updated, &m_deleted})
        for (const auto& object : *list)
            detach(*object);
    m_registered.clear();
    m_inserted.clear();
    m_updated.clear();
    m_deleted.clear();
}

void ManagedObjectContext::objectDidChange(const std::shared_ptr<ManagedObject>& object)
{
    if (!m_updated.contains(object))
        m_updated.append(object);
}

std::shared_ptr<ManagedObject> ManagedObjectContext::registeredObject(const QString& entityName, qint64 rowKey) const
{
    const auto objects = m_registered.constFind(entityName);
    // An unknown key and an object that has since been destroyed both give null, and the fetch
    // then makes a new object.
    return objects == m_registered.cend() ? nullptr : objects->value(rowKey).lock();
}

void ManagedObjectContext::registerObject(const std::shared_ptr<ManagedObject>& object)
{
    // The sweep runs when the table holds 64, 128, 192 and so on entries before the insert. If 50
    // of 64 have expired, 14 remain and the new one makes 15.
    auto& objects = m_registered[object->m_entity->name];
    // Rows nobody holds any more are forgotten as the table grows.
    if (objects.size() >= 64 && objects.size() % 64 == 0)
        objects.removeIf([](const auto& entry) { return entry.value().expired(); });
    objects.insert(object->m_rowKey, object);
}

void ManagedObjectContext::unregisterObject(ManagedObject& object)
{
    const auto objects = m_registered.find(object.m_entity->name);
    if (objects != m_registered.end())
        objects->remove(object.m_rowKey);
}

void ManagedObjectContext::detach(ManagedObject& object)
{
    // Values and entity are kept, so a holder can still read the object; later setValue() calls no
    // longer reach a context.
    object.m_context.reset();
    object.m_state = ManagedObject::State::Detached;
    object.m_changedKeys.clear();
}

} // namespace kivo
