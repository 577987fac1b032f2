/*
 * Copies JSON into records and records into JSON by two lists of source and destination pairs, one
 * for plain attributes and one for nested records. mapObject() reads JSON keys as sources and
 * stores into properties; serialize() reads properties as sources, so it needs a mapping turned
 * round by inverseMapping(). Both recurse through nestedMapping(), which picks the mapping of the
 * nested record in the matching direction, and both count the depth to stop runaway nesting.
 */
#include "common/Models/Rest/ObjectMapping.h"

#include "common/Models/Base/KeyValueRecord.h"
#include "common/Models/Base/ModelClass.h"
#include "common/Models/Base/ModelValue.h"
#include "platform/Log.h"

#include <QJsonArray>

namespace kivo {

namespace {

// Records nest a few levels at most (a call, its participations, their profiles); anything deeper
// is not an answer of the service.
constexpr int kMaxDepth = 32;

void setDepthError(QString* error)
{
    if (error)
        *error = QStringLiteral("the JSON nests records deeper than %1 levels").arg(kMaxDepth);
}

} // namespace

// Only the address of the class is kept, so the class must outlive the mapping and its copies.
ObjectMapping::ObjectMapping(const ModelClass& objectClass) : m_objectClass(&objectClass) { }

void ObjectMapping::addAttributeMappings(std::initializer_list<std::pair<const char*, const char*>> mappings)
{
    for (const auto& [source, destination] : mappings)
        addAttributeMapping(QString::fromUtf8(source), QString::fromUtf8(destination));
}

void ObjectMapping::addAttributeMapping(const QString& source, const QString& destination)
{
    // Duplicates are kept: one source listed twice fills two properties, and of two sources for
    // one destination the later one present wins.
    m_attributes.append({source, destination});
}

void ObjectMapping::addRelationshipMapping(const QString& source, const QString& destination,
                                           const ModelClass& nestedClass)
{
    // Only the class is noted, and its mapping is fetched on use. A class can therefore nest
    // itself without its mapping having to contain itself.
    m_relationships.append({source, destination, &nestedClass, nullptr});
}

void ObjectMapping::addRelationshipMapping(const QString& source, const QString& destination,
                                           const ObjectMapping& nestedMapping)
{
    // The nested mapping is copied, so later changes to the caller's mapping do not show here.
    m_relationships.append(
        {source, destination, &nestedMapping.objectClass(), std::make_shared<const ObjectMapping>(nestedMapping)});
}

void ObjectMapping::removeMappingsForSource(const QString& source)
{
    // Sources are compared in the current direction: JSON keys in a reading mapping, property
    // names in an inverse one.
    m_attributes.removeIf([&source](const AttributeMapping& attribute) { return attribute.source == source; });
    m_relationships.removeIf(
        [&source](const RelationshipMapping& relationship) { return relationship.source == source; });
}

QStringList ObjectMapping::propertyKeyPaths() const
{
    // The property is the destination when reading and the source once the mapping is inverted.
    QStringList keyPaths;
    for (const AttributeMapping& attribute : m_attributes)
        keyPaths.append(m_inverse ? attribute.source : attribute.destination);
    for (const RelationshipMapping& relationship : m_relationships)
        keyPaths.append(m_inverse ? relationship.source : relationship.destination);
    return keyPaths;
}

ObjectMapping ObjectMapping::inverseMapping() const
{
    ObjectMapping inverse(*m_objectClass);
    // Toggled rather than set, so inverting twice restores the first direction.
    inverse.m_inverse = !m_inverse;
    for (const AttributeMapping& attribute : m_attributes)
        inverse.m_attributes.append({attribute.destination, attribute.source});
    // Nested mappings are carried over unturned, because nestedMapping() turns them on use;
    // turning them here as well would undo that.
    for (const RelationshipMapping& relationship : m_relationships)
        inverse.m_relationships.append(
            {relationship.destination, relationship.source, relationship.nestedClass, relationship.nestedMapping});
    return inverse;
}

ObjectMapping ObjectMapping::nestedMapping(const RelationshipMapping& relationship) const
{
    const ObjectMapping mapping =
        relationship.nestedMapping ? *relationship.nestedMapping : relationship.nestedClass->responseMapping();
    return m_inverse ? mapping.inverseMapping() : mapping;
}

bool ObjectMapping::mapObject(const QJsonObject& json, KeyValueRecord& target, QString* error) const
{
    return mapObject(json, target, 0, error);
}

ModelPtr ObjectMapping::mapNewObject(const QJsonObject& json, QString* error) const
{
    return mapNestedObject(json, 0, error);
}

ModelPtr ObjectMapping::mapNestedObject(const QJsonObject& json, int depth, QString* error) const
{
    // The record is filled after it is created and dropped if anything below it fails, so callers
    // get a complete record or null.
    ModelPtr record = m_objectClass->create();
    if (!mapObject(json, keyValueRecord(*record), depth, error))
        return nullptr;
    return record;
}

bool ObjectMapping::mapObject(const QJsonObject& json, KeyValueRecord& target, int depth, QString* error) const
{
    // The outermost record has depth 0, so depths up to 32 pass and 33 fails the whole mapping.
    // Values stored in the target before the failure stay there.
    if (depth > kMaxDepth) {
        setDepthError(error);
        return false;
    }
    for (const AttributeMapping& attribute : m_attributes) {
        // The source is looked up as one literal key, dots included. An absent key leaves the
        // property as it was, so a partial answer updates only what it brings.
        const auto found = json.constFind(attribute.source);
        if (found != json.constEnd())
            target.storeValue(modelvalue::fromJSON(*found), attribute.destination);
    }
    for (const RelationshipMapping& relationship : m_relationships) {
        const auto found = json.constFind(relationship.source);
        if (found == json.constEnd())
            continue;
        const QJsonValue value = *found;
        if (value.isNull()) {
            // An explicit null clears the relationship, unlike an absent key, which keeps it.
            target.storeValue(QVariant(), relationship.destination);
        } else if (value.isObject()) {
            // A nested record is built anew and replaces the one held before; it is not merged
            // into it.
            const ModelPtr nested = nestedMapping(relationship).mapNestedObject(value.toObject(), depth + 1, error);
            if (!nested)
                return false;
            target.storeValue(QVariant::fromValue(nested), relationship.destination);
        } else if (value.isArray()) {
            // Resolved once for the whole list rather than for each element.
            const ObjectMapping mapping = nestedMapping(relationship);
            ModelList list;
            for (const QJsonValue& element : value.toArray()) {
                // Such elements shorten the list: an object, a 5 and another object give two
                // records. An element that nests too deep fails the mapping instead.
                if (!element.isObject()) {
                    KLOG_WARNING("mapping %s: skipping an element of \"%s\" that is not an object",
                                 qPrintable(m_objectClass->name()), qPrintable(relationship.source));
                    continue;
                }
                const ModelPtr nested = mapping.mapNestedObject(element.toObject(), depth + 1, error);
                if (!nested)
                    return false;
                list.append(nested);
            }
            target.storeValue(QVariant::fromValue(list), relationship.destination);
        } else {
            KLOG_WARNING("mapping %s: \"%s\" holds neither an object nor a list; left out",
                         qPrintable(m_objectClass->name()), qPrintable(relationship.source));
        }
    }
    return true;
}

QJsonObject ObjectMapping::serialize(const KeyValueRecord& record) const
{
    return serialize(record, 0);
}

QJsonObject ObjectMapping::serialize(const KeyValueRecord& record, int depth) const
{
    QJsonObject json;
    // Writing has no error result: a record at depth 33 becomes an empty object and the rest is
    // still written.
    if (depth > kMaxDepth) {
        KLOG_ERROR("writing %s: records nest deeper than %d levels; left out", qPrintable(m_objectClass->name()),
                   kMaxDepth);
        return json;
    }
    for (const AttributeMapping& attribute : m_attributes) {
        const QVariant value = record.valueForKeyPath(attribute.source);
        // Nil attributes are left out rather than written as null. Records and lists of records
        // are passed over too, as they need a relationship mapping to be written.
        if (modelvalue::isNil(value) || value.typeId() == qMetaTypeId<ModelPtr>()
            || value.typeId() == qMetaTypeId<ModelList>())
            continue;
        json.insert(attribute.destination, modelvalue::toJSON(value));
    }
    for (const RelationshipMapping& relationship : m_relationships) {
        const QVariant value = record.valueForKeyPath(relationship.source);
        if (value.typeId() == qMetaTypeId<ModelPtr>()) {
            // A null record writes no key at all.
            if (const ModelPtr nested = value.value<ModelPtr>())
                json.insert(relationship.destination,
                            nestedMapping(relationship).serialize(keyValueRecord(*nested), depth + 1));
        } else if (value.typeId() == qMetaTypeId<ModelList>()) {
            const ObjectMapping mapping = nestedMapping(relationship);
            // A list writes its key even when empty, as [], and null entries are dropped from it.
            QJsonArray array;
            for (const ModelPtr& nested : value.value<ModelList>())
                if (nested)
                    array.append(mapping.serialize(keyValueRecord(*nested), depth + 1));
            json.insert(relationship.destination, array);
        }
    }
    return json;
}

} // namespace kivo
