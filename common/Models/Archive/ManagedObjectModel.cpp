/*
 * Holds the checked list of entities that the archive's tables are made from. The constructor
 * admits an entity once isValidEntity has passed its names and factory, and lookups by name then
 * search that list. normalizedValue does not depend on the list: it brings a value into the one
 * form its attribute type keeps, so that values from different sources can be compared.
 */
#include "common/Models/Archive/ManagedObjectModel.h"

#include "platform/Log.h"

#include <QRegularExpression>
#include <QSet>

namespace kivo {

namespace {

bool isIdentifier(const QString& name)
{
    static const QRegularExpression identifier(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    // The store adds its own key column to every table, so an attribute called "ROWKEY" would
    // clash with it although the case differs.
    return identifier.match(name).hasMatch()
        && name.compare(ManagedObjectModel::rowKeyColumn(), Qt::CaseInsensitive) != 0;
}

bool isValidEntity(const EntityDescription& entity)
{
    if (!isIdentifier(entity.name) || !entity.factory)
        return false;
    QSet<QString> names;
    for (const AttributeDescription& attribute : entity.attributes) {
        const QString folded = attribute.name.toLower(); // the store's column names ignore case
        if (!isIdentifier(attribute.name) || names.contains(folded))
            return false;
        names.insert(folded);
    }
    return true;
}

} // namespace

const AttributeDescription* EntityDescription::attribute(const QString& name) const
{
    for (const AttributeDescription& description : attributes)
        if (description.name == name)
            return &description;
    return nullptr;
}

ManagedObjectModel::ManagedObjectModel(QString name, const QList<EntityDescription>& entities) : m_name(std::move(name))
{
    QSet<QString> names;
    for (const EntityDescription& entity : entities) {
        // The first entity of a name wins: a "message" after "Message" is dropped, while the rest
        // of the list is still taken.
        if (!isValidEntity(entity) || names.contains(entity.name.toLower())) {
            KLOG_ERROR("object model %s: entity \"%s\" left out (invalid or repeated name)", qUtf8Printable(m_name),
                       qUtf8Printable(entity.name));
            continue;
        }
        names.insert(entity.name.toLower());
        m_entities.append(entity);
    }
}

const EntityDescription* ManagedObjectModel::entity(const QString& name) const
{
    for (const EntityDescription& description : m_entities)
        if (description.name == name)
            return &description;
    return nullptr;
}

QVariant ManagedObjectModel::normalizedValue(AttributeType type, const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return {};
    switch (type) {
    case AttributeType::Integer64: {
        // The text "12" gives 12, while "12a" leaves ok false and gives no value rather than 0.
        bool ok = false;
        const qint64 number = value.toLongLong(&ok);
        return ok ? QVariant(number) : QVariant();
    }
    case AttributeType::String: return value.canConvert<QString>() ? QVariant(value.toString()) : QVariant();
    case AttributeType::Binary: return value.canConvert<QByteArray>() ? QVariant(value.toByteArray()) : QVariant();
    }
    return {};
}

} // namespace kivo
