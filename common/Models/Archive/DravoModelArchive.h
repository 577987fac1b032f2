#pragma once

// The rows of the local archive: each holds one record's keyed archive ("dravoModelData") with
// the record's server id ("modelId") and whatever further keys its kind is looked up by. Every
// kind is an entity of its own, named after its class, stored and fetched apart from the others.
//
// A kind derives from DravoModelArchiveKind<Kind>, names its entity with a static entityName()
// and may add attributes with a static ownAttributes(); it then has the class operations below,
// all working on its own entity.
//
// Operations that take a context must run on that context's queue. The operations without a
// context use the main context and belong on the main thread. Nothing here saves unless said so.

#include "common/Models/Archive/FetchRequest.h"
#include "common/Models/Archive/ManagedObject.h"
#include "common/Models/Archive/ManagedObjectContext.h"
#include "common/Models/Archive/ManagedObjectModel.h"
#include "common/Models/Base/DravoModel.h"

#include <QByteArray>
#include <QList>

#include <memory>
#include <optional>

namespace kivo {

class DravoModelArchive : public ManagedObject {
public:
    using ContextPtr = std::shared_ptr<ManagedObjectContext>;

    static QList<AttributeDescription> ownAttributes() { return {}; }

    std::optional<qint64> modelId() const;
    void setModelId(std::optional<qint64> modelId);
    QByteArray dravoModelData() const;

    // The record: decoded from dravoModelData on first use and kept. Null when the row holds no
    // data or data that does not decode (logged; the row is otherwise left as it is).
    ModelPtr dravoModel();
    // Keeps `record` and stores its keyed archive. The record object already held changes
    // nothing (it is not archived again). A record that cannot be archived changes nothing;
    // answers whether the row holds `record` afterwards, the reason for a failure in `error`.
    bool setDravoModel(const ModelPtr& record, QString* error = nullptr);

protected:
    static QList<AttributeDescription> baseAttributes();

    // The shared work of the class operations, for the entity named `entityName`.
    static std::shared_ptr<DravoModelArchive> archiveModel(const QString& entityName, const ModelPtr& record,
                                                           const ContextPtr& context, const char* operation);
    // None when the fetch failed (logged).
    static std::optional<QList<std::shared_ptr<ManagedObject>>> fetchObjects(const QString& entityName,
                                                                             const Predicate& predicate,
                                                                             const ContextPtr& context);
    static void deleteAllObjects(const QString& entityName);
    // The main context of the shared stack.
    static ContextPtr mainContext();

    void didRefreshValueForKey(const QString& key) override;

    // An integer attribute; none for no value.
    std::optional<qint64> integerValue(const QString& key) const;
    void setIntegerValue(std::optional<qint64> value, const QString& key);

private:
    ModelPtr m_dravoModel;
};

template <class Self>
class DravoModelArchiveKind : public DravoModelArchive {
public:
    // The kind's entity for the object model.
    static EntityDescription entityDescription()
    {
        return {Self::entityName(), baseAttributes() + Self::ownAttributes(),
                []() -> std::shared_ptr<ManagedObject> { return std::make_shared<Self>(); }};
    }

    // Stores `record`: a record without modelId is not stored. The row of the kind with the
    // record's id is updated (the last one when there are several), else a row is inserted.
    // Answers the row, or null when nothing was stored.
    static std::shared_ptr<Self> archiveDravoModel(const ModelPtr& record, const ContextPtr& context)
    {
        return std::dynamic_pointer_cast<Self>(archiveModel(Self::entityName(), record, context, __func__));
    }
    static std::shared_ptr<Self> archiveDravoModel(const ModelPtr& record)
    {
        return archiveDravoModel(record, mainContext());
    }

    // The kind's rows that satisfy `predicate`, in store order; empty on failure.
    static QList<std::shared_ptr<Self>> managedObjectsWithPredicate(const Predicate& predicate,
                                                                    const ContextPtr& context)
    {
        QList<std::shared_ptr<Self>> rows;
        for (const auto& object :
             fetchObjects(Self::entityName(), predicate, context).value_or(QList<std::shared_ptr<ManagedObject>>()))
            if (auto row = std::dynamic_pointer_cast<Self>(object))
                rows.append(std::move(row));
        return rows;
    }
    // Every row of the kind in the main context.
    static QList<std::shared_ptr<Self>> allDravoModelArchives()
    {
        return managedObjectsWithPredicate({}, mainContext());
    }
    static QList<std::shared_ptr<Self>> coreDataDump() { return allDravoModelArchives(); }
    // Deletes every row of the kind in the main context and saves the main context.
    static void resetCache() { deleteAllObjects(Self::entityName()); }

protected:
    // Deletes `rows` in `context`.
    static void deleteRows(const QList<std::shared_ptr<Self>>& rows, const ContextPtr& context)
    {
        if (!context)
            return;
        for (const auto& row : rows)
            context->deleteObject(row);
    }
    // The records of `rows` that decode, in the rows' order.
    static ModelList decodedRecords(const QList<std::shared_ptr<Self>>& rows)
    {
        ModelList records;
        for (const auto& row : rows)
            if (ModelPtr record = row->dravoModel())
                records.append(std::move(record));
        return records;
    }
};

} // namespace kivo
