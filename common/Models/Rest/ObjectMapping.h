#pragma once

// A mapping between JSON objects and records of one class: attribute mappings from a JSON key to a
// property name, and relationship mappings from a JSON key to a property that holds a nested record
// (or a list of them) of another class, mapped with that class's response mapping.
//
// A response mapping reads JSON into records; its inverse, the request mapping, writes a record's
// properties as JSON (property name to JSON key). Values that do not fit a property and keys the
// mapping does not name are logged and skipped: they never stop a mapping.

#include "common/Models/Base/ModelProperty.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <initializer_list>
#include <memory>
#include <utility>

namespace kivo {

class KeyValueRecord;
class ModelClass;

class ObjectMapping {
public:
    struct AttributeMapping {
        QString source;
        QString destination;
    };
    struct RelationshipMapping {
        QString source;
        QString destination;
        const ModelClass* nestedClass = nullptr;
        // The mapping of the nested records when it is not their class's response mapping.
        std::shared_ptr<const ObjectMapping> nestedMapping;
    };

    explicit ObjectMapping(const ModelClass& objectClass);

    const ModelClass& objectClass() const { return *m_objectClass; }
    // Whether this mapping writes records as JSON (an inverse mapping).
    bool isRequestMapping() const { return m_inverse; }

    // Source to destination: JSON key to property name in a response mapping.
    void addAttributeMappings(std::initializer_list<std::pair<const char*, const char*>> mappings);
    void addAttributeMapping(const QString& source, const QString& destination);
    // A nested record or list of records of `nestedClass`, mapped with its response mapping.
    void addRelationshipMapping(const QString& source, const QString& destination, const ModelClass& nestedClass);
    // A nested record or list of records mapped with `nestedMapping` (a response mapping).
    void addRelationshipMapping(const QString& source, const QString& destination, const ObjectMapping& nestedMapping);
    // Drops every attribute and relationship mapping whose source is `source`; a subclass uses it
    // to map a key of its base's mapping differently.
    void removeMappingsForSource(const QString& source);

    const QList<AttributeMapping>& attributeMappings() const { return m_attributes; }
    const QList<RelationshipMapping>& relationshipMappings() const { return m_relationships; }

    // The record-side key paths, attributes first: the destinations of a response mapping, the
    // sources of a request mapping.
    QStringList propertyKeyPaths() const;

    // The same mapping the other way round (a request mapping from a response mapping).
    ObjectMapping inverseMapping() const;

    // Maps `json` into `target` (a record of the mapping's class or a subclass). Keys absent from
    // `json` leave their properties as they are; JSON null clears them. Answers false, with the
    // reason in `error`, only when the JSON nests deeper than records ever do.
    bool mapObject(const QJsonObject& json, KeyValueRecord& target, QString* error = nullptr) const;
    // A new record of the mapping's class made from `json`; null on failure.
    ModelPtr mapNewObject(const QJsonObject& json, QString* error = nullptr) const;

    // The record as JSON by this (request) mapping; properties without a value are left out.
    QJsonObject serialize(const KeyValueRecord& record) const;

private:
    bool mapObject(const QJsonObject& json, KeyValueRecord& target, int depth, QString* error) const;
    ModelPtr mapNestedObject(const QJsonObject& json, int depth, QString* error) const;
    QJsonObject serialize(const KeyValueRecord& record, int depth) const;
    ObjectMapping nestedMapping(const RelationshipMapping& relationship) const;

    const ModelClass* m_objectClass;
    QList<AttributeMapping> m_attributes;
    QList<RelationshipMapping> m_relationships;
    bool m_inverse = false;
};

} // namespace kivo
