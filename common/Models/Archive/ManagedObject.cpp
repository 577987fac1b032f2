/*
 * Holds a row's values and tracks which keys differ from the store, so that the context can save
 * just those and can replace them with stored ones.
 */
#include "common/Models/Archive/ManagedObject.h"

#include "common/Models/Archive/ManagedObjectContext.h"
#include "common/Models/Archive/ManagedObjectModel.h"
#include "platform/Log.h"

#include <QStringList>

namespace kivo {

void ManagedObject::setValue(const QVariant& value, const QString& key)
{
    const AttributeDescription* attribute = m_entity ? m_entity->attribute(key) : nullptr;
    if (!attribute) {
        KLOG_ERROR("%s has no attribute \"%s\"", m_entity ? qUtf8Printable(m_entity->name) : "object without entity",
                   qUtf8Printable(key));
        return;
    }
    const QVariant normalized = ManagedObjectModel::normalizedValue(attribute->type, value);
    if (normalized == m_values.value(key))
        return;
    m_values.insert(key, normalized);
    // An inserted object is saved with all its values and needs no key tracking; a deleted or
    // detached one changes in memory only.
    if (m_state != State::Clean && m_state != State::Updated)
        return;
    m_changedKeys.insert(key);
    if (m_state == State::Clean) {
        m_state = State::Updated;
        if (const auto context = m_context.lock())
            context->objectDidChange(shared_from_this());
    }
}

void ManagedObject::takeStoredValues(QVariantMap values)
{
    QStringList refreshed;
    for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
        if (m_values.value(it.key()) != it.value())
            refreshed << it.key();
        m_values.insert(it.key(), it.value());
    }
    m_snapshot = values;
    m_changedKeys.clear();
    // The hooks run after every value, the snapshot and the changed keys are settled, so an
    // override sees the complete new row.
    for (const QString& key : refreshed)
        didRefreshValueForKey(key);
}

} // namespace kivo
