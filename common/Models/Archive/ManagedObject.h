#pragma once

// One row of the local archive in memory, as a context holds it: the values of its entity's
// attributes and where it stands (inserted, unchanged, changed, deleted). Made only by a context,
// through the entity's factory; used on the context's queue only.

#include <QSet>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <memory>

namespace kivo {

class ManagedObjectContext;
class ManagedObjectModel;
struct EntityDescription;

class ManagedObject : public std::enable_shared_from_this<ManagedObject> {
public:
    ManagedObject() = default;
    virtual ~ManagedObject() = default;
    ManagedObject(const ManagedObject&) = delete;
    ManagedObject& operator=(const ManagedObject&) = delete;

    // Null until a context made the object.
    const EntityDescription* entity() const { return m_entity; }
    // The context the object belongs to; null once it was deleted and saved, or its context reset.
    std::shared_ptr<ManagedObjectContext> managedObjectContext() const { return m_context.lock(); }

    // The attribute's value in its normalised form (ManagedObjectModel::normalizedValue); an
    // invalid QVariant for no value.
    QVariant valueForKey(const QString& key) const { return m_values.value(key); }
    // An unknown attribute is logged and changes nothing.
    void setValue(const QVariant& value, const QString& key);

    // Inserted in its context and not saved yet.
    bool isInserted() const { return m_state == State::Inserted; }
    // Changed since it was last read from or written to the store.
    bool isUpdated() const { return m_state == State::Updated; }
    // Deleted in its context, the deletion not saved yet.
    bool isDeleted() const { return m_state == State::Deleted; }

protected:
    // The context has replaced the value of `key` with the store's (a fetch or a save took a newer
    // stored row). Subclasses that keep something derived from the value drop it here.
    virtual void didRefreshValueForKey(const QString& key) { (void)key; }

private:
    friend class ManagedObjectContext;

    enum class State {
        Detached, // belongs to no context
        Inserted,
        Clean,
        Updated,
        Deleted,
    };

    // Takes the stored values (a copy: they may be the object's own).
    void takeStoredValues(QVariantMap values);

    std::weak_ptr<ManagedObjectContext> m_context;
    std::shared_ptr<const ManagedObjectModel> m_model; // keeps m_entity alive
    const EntityDescription* m_entity = nullptr;
    State m_state = State::Detached;
    qint64 m_rowKey = 0; // 0 until stored
    QVariantMap m_values;
    QVariantMap m_snapshot; // the values as last read from or written to the store
    QSet<QString> m_changedKeys;
};

} // namespace kivo
