/*
 * Publishes a model as a message on its Juggernaut channel. publish walks the attributes of the
 * request mapping, keeps those isScalar accepts, and wraps them with the class name.
 */
#include "EphemeralModel.h"

#include "Juggernaut.h"
#include "Log.h"
#include "ModelValue.h"

namespace kivo {
namespace {

bool isScalar(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
        return true;
    // Strings, lists and invalid values end up here, so publish leaves such attributes out.
    default:
        return false;
    }
}

} // namespace

void EphemeralModel::publish()
{
    const QString name = channel();
    // Without a channel there is nowhere to send to, so the model is logged and dropped.
    if (name.isEmpty()) {
        KLOG_ERROR("published ephemeral model %s with no channel", qUtf8Printable(description()));
        return;
    }
    QJsonObject record;
    const ObjectMapping mapping = requestMapping();
    for (const ObjectMapping::AttributeMapping& attribute : mapping.attributeMappings()) {
        const QVariant value = valueForKeyPath(attribute.source);
        if (isScalar(value))
            record.insert(attribute.destination, modelvalue::toJSON(value));
    }
    QJsonObject data{{QStringLiteral("klass"), modelClass().name()}};
    // A model with no scalar attributes, such as one without fields, sends "klass" alone.
    if (!record.isEmpty())
        data.insert(QStringLiteral("record"), record);
    Juggernaut::sharedInstance()->sendMessage({{QStringLiteral("channel"), name}, {QStringLiteral("data"), data}});
}

} // namespace kivo
