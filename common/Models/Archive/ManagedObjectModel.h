#pragma once

// The description of what the local archive stores: its entities, each with the attributes its
// rows keep and the class that stands for a row in memory. The store makes one table per entity
// from it, and the contexts check names and normalise values against it.

#include <QList>
#include <QString>
#include <QVariant>

#include <memory>

namespace kivo {

class ManagedObject;

enum class AttributeType {
    Integer64,
    String,
    Binary,
};

struct AttributeDescription {
    QString name;
    AttributeType type = AttributeType::Integer64;
    // Rows are looked up by it: the store keeps an index on it.
    bool indexed = false;
};

struct EntityDescription {
    using Factory = std::shared_ptr<ManagedObject> (*)();

    QString name;
    QList<AttributeDescription> attributes;
    // Makes the in-memory object of a row.
    Factory factory = nullptr;

    const AttributeDescription* attribute(const QString& name) const;
};

class ManagedObjectModel {
public:
    // Entity and attribute names must be plain identifiers (letters, digits, '_', not starting
    // with a digit), unique, and never the store's own row key "rowKey"; an entity that breaks
    // this is left out of the model with an error in the log.
    ManagedObjectModel(QString name, const QList<EntityDescription>& entities);

    QString name() const { return m_name; }
    const QList<EntityDescription>& entities() const { return m_entities; }
    // The entity of that name, or null.
    const EntityDescription* entity(const QString& name) const;

    // `value` in the form the attribute keeps: qint64, QString or QByteArray, or an invalid
    // QVariant for no value (also for a value that does not convert).
    static QVariant normalizedValue(AttributeType type, const QVariant& value);

    // The name of the store's own key column of every table.
    static QString rowKeyColumn() { return QStringLiteral("rowKey"); }

private:
    QString m_name;
    QList<EntityDescription> m_entities;
};

} // namespace kivo
