/*
 * Publishes a record by reading each attribute of its request mapping by key path, keeping the
 * scalar values, and handing the envelope to the shared push client.
 */
#include "common/Models/Base/EphemeralModel.h"

#include "common/Models/Base/ModelValue.h"
#include "platform/Log.h"
#include "push/Juggernaut/Juggernaut.h"

namespace kivo {
void EphemeralModel::publish()
{
    const QString name = channel();
    if (name.isEmpty()) {
        KLOG_ERROR("published ephemeral model %s with no channel", qUtf8Printable(description()));
        return;
    }
    QJsonObject record;
    // Held in a local so that the mapping outlives the loop over its attributes.
    const ObjectMapping mapping = requestMapping();
    for (const ObjectMapping::AttributeMapping& attribute : mapping.attributeMappings()) {
        const QVariant value = valueForKeyPath(attribute.source);
        // A missing value is skipped like a text is, so its key does not appear in the message at
        // all.
        if (modelvalue::isScalar(value))
            record.insert(attribute.destination, modelvalue::toJSON(value));
    }
    QJsonObject data{{QStringLiteral("klass"), modelClass().name()}};
    if (!record.isEmpty())
        data.insert(QStringLiteral("record"), record);
    Juggernaut::sharedInstance()->sendMessage({{QStringLiteral("channel"), name}, {QStringLiteral("data"), data}});
}

} // namespace kivo
