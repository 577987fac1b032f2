/*
 * Keeps a record object in step with the archived bytes in its row, and does the shared work
 * behind the class operations of each kind. archiveModel() takes the id from the record, fetches
 * the row with that id or inserts one, and passes the record to setDravoModel(), which turns it
 * into bytes. Reading goes the other way: dravoModel() decodes the bytes and caches the object
 * until didRefreshValueForKey() drops it. Only deleteAllObjects() saves here; a row written by
 * archiveModel() stays pending until its context is saved.
 */
#include "common/Models/Archive/DravoModelArchive.h"

#include "common/Models/Archive/DravoCoreDataManager.h"
#include "common/Models/Archive/ManagedObjectContext.h"
#include "common/Models/Base/ModelClass.h"
#include "platform/KeyedArchiver.h"
#include "platform/Log.h"

namespace kivo {

namespace {

const QString kModelId = QStringLiteral("modelId");
const QString kDravoModelData = QStringLiteral("dravoModelData");

} // namespace

QList<AttributeDescription> DravoModelArchive::baseAttributes()
{
    return {{kModelId, AttributeType::Integer64, true}, {kDravoModelData, AttributeType::Binary, false}};
}

std::optional<qint64> DravoModelArchive::integerValue(const QString& key) const
{
    // An invalid value means none, so a stored 0 comes back as 0 and stays distinct from a missing
    // number.
    const QVariant value = valueForKey(key);
    return value.isValid() ? std::optional<qint64>(value.toLongLong()) : std::nullopt;
}

void DravoModelArchive::setIntegerValue(std::optional<qint64> value, const QString& key)
{
    setValue(value ? QVariant(*value) : QVariant(), key);
}

std::optional<qint64> DravoModelArchive::modelId() const
{
    return integerValue(kModelId);
}

void DravoModelArchive::setModelId(std::optional<qint64> modelId)
{
    setIntegerValue(modelId, kModelId);
}

QByteArray DravoModelArchive::dravoModelData() const
{
    return valueForKey(kDravoModelData).toByteArray();
}

ModelPtr DravoModelArchive::dravoModel()
{
    if (m_dravoModel)
        return m_dravoModel;
    const QByteArray data = dravoModelData();
    if (data.isEmpty())
        return nullptr;
    QString error;
    // A failed decode leaves the cache null, so the next call tries the same bytes again and logs
    // again.
    m_dravoModel = KeyedUnarchiver::unarchiveObjectOfClass<DravoModel>(data, ModelClass::archiveClassFactory(), &error);
    if (!m_dravoModel)
        KLOG_WARNING("%s row with modelId %s holds a record that does not decode: %s",
                     entity() ? qUtf8Printable(entity()->name) : "archive",
                     modelId() ? qUtf8Printable(QString::number(*modelId())) : "(none)", qUtf8Printable(error));
    return m_dravoModel;
}

bool DravoModelArchive::setDravoModel(const ModelPtr& record, QString* error)
{
    // A null record equals an empty cache even when the row holds bytes nobody has decoded yet.
    // The second test lets that case go on, so that passing null still clears the data.
    if (record == m_dravoModel && (record || dravoModelData().isEmpty()))
        return true;
    QByteArray data;
    if (record) {
        QString reason;
        // Archiving comes before any change, so a failure leaves both the stored bytes and the
        // cached record as they were.
        data = KeyedArchiver::archivedDataWithRootObject(*record, &reason);
        if (data.isEmpty()) {
            if (error)
                *error = reason.isEmpty() ? QStringLiteral("the record cannot be archived") : reason;
            return false;
        }
    }
    setValue(record ? QVariant(data) : QVariant(), kDravoModelData);
    m_dravoModel = record;
    return true;
}

void DravoModelArchive::didRefreshValueForKey(const QString& key)
{
    // The cached record was decoded from the replaced bytes; dropping it makes the next
    // dravoModel() decode the new ones.
    if (key == kDravoModelData)
        m_dravoModel.reset();
}

DravoModelArchive::ContextPtr DravoModelArchive::mainContext()
{
    return DravoCoreDataManager::sharedManager().mainObjectContext();
}

std::optional<QList<std::shared_ptr<ManagedObject>>> DravoModelArchive::fetchObjects(const QString& entityName,
                                                                                     const Predicate& predicate,
                                                                                     const ContextPtr& context)
{
    if (!context) {
        KLOG_ERROR("Attempted to fetch a managed object without a managed object context");
        return std::nullopt;
    }
    const FetchRequest request{entityName, predicate};
    QString error;
    QList<std::shared_ptr<ManagedObject>> objects = context->executeFetchRequest(request, &error);
    // The context returns an empty list both for no match and for a failure, so the error text is
    // what tells them apart.
    if (!error.isEmpty()) {
        KLOG_ERROR("error executing fetch for request: %s, %s", qUtf8Printable(request.description()),
                   qUtf8Printable(error));
        return std::nullopt;
    }
    return objects;
}

std::shared_ptr<DravoModelArchive> DravoModelArchive::archiveModel(const QString& entityName, const ModelPtr& record,
                                                                   const ContextPtr& context, const char* operation)
{
    const std::optional<qint64> id = record ? record->modelId() : std::nullopt;
    if (!id)
        return nullptr;
    // A failed look-up stores nothing rather than a second row for the same record.
    const auto existing = fetchObjects(entityName, Predicate(kModelId, *id), context);
    if (!existing)
        return nullptr;
    // Fetches list stored rows by row key and then pending inserts, so the last entry is the
    // newest pending insert, or else the row with the highest key.
    std::shared_ptr<DravoModelArchive> row =
        existing->isEmpty() ? nullptr : std::dynamic_pointer_cast<DravoModelArchive>(existing->last());
    const bool inserted = !row;
    if (inserted) {
        row = std::dynamic_pointer_cast<DravoModelArchive>(context->insertNewObjectForEntityForName(entityName));
        if (!row) {
            KLOG_ERROR("%s exception trying to create model archive: %s", operation,
                       qUtf8Printable(QStringLiteral("no row of entity %1 can be made").arg(entityName)));
            return nullptr;
        }
    }
    QString error;
    if (!row->setDravoModel(record, &error)) {
        KLOG_ERROR("%s exception trying to create model archive: %s", operation, qUtf8Printable(error));
        // Only a row made in this call is taken back; an existing row keeps its former record.
        if (inserted)
            context->deleteObject(row);
        return nullptr;
    }
    // For an existing row this is the value it was found by, so setValue() sees no difference and
    // marks nothing.
    row->setModelId(id);
    return row;
}

void DravoModelArchive::deleteAllObjects(const QString& entityName)
{
    const ContextPtr context = mainContext();
    for (const auto& object : fetchObjects(entityName, {}, context).value_or(QList<std::shared_ptr<ManagedObject>>()))
        context->deleteObject(object);
    QString error;
    // This writes everything pending in the main context, not just the deletions above.
    if (!context->save(&error))
        KLOG_ERROR("error saving TextConversationArchive: %s, %s", qUtf8Printable(error),
                   qUtf8Printable(context->description()));
}

} // namespace kivo
