/*
 * Reads, writes, copies, merges and archives records by property name, through the PropertyInfo
 * table of the record's class. Callers that use a name go through a property's get and set, while
 * merging and archiving write with store, and archiving reads with load, so that accessors with
 * logic of their own don't interfere. Dotted key paths are resolved by walking from record to
 * nested record. A merge first compares lock versions and then takes over the properties named by
 * a mapping, descending into nested records that stand for the same model.
 */
#include "common/Models/Base/DravoModel.h"

#include "platform/Log.h"

#include <QStringList>

namespace kivo {

namespace {

// The type must match exactly. An empty variant, a scalar or a list gives null, which callers here
// read as "no record at this place".
ModelPtr recordFromVariant(const QVariant& value)
{
    return value.typeId() == qMetaTypeId<ModelPtr>() ? value.value<ModelPtr>() : nullptr;
}

} // namespace

// Description and copy

QString DravoModel::description() const
{
    const std::optional<qint64> id = modelId();
    return modelClass().name() + QLatin1Char('/') + (id ? QString::number(*id) : QStringLiteral("(null)"));
}

// The copy is a merge into a fresh record, so it holds only the properties the chosen mapping
// names. Where the fresh record has no nested record yet, it gets the same instance as the
// original, so a later change to that nested record shows in both.
ModelPtr DravoModel::copy() const
{
    const ModelPtr copied = modelClass().create();
    copied->updateModelPropertiesWithModel(*this);
    return copied;
}

// Gives null when the mapping refuses the dictionary. The reason only goes to the log, so callers
// have to check the result.
ModelPtr DravoModel::mapNewRecord(const ModelClass& modelClass, const QJsonObject& dictionary)
{
    QString error;
    const ModelPtr record = modelClass.prototype().responseMapping().mapNewObject(dictionary, &error);
    if (!record)
        KLOG_ERROR("making %s from a dictionary failed: %s", qPrintable(modelClass.name()), qPrintable(error));
    return record;
}

// Get and set by name

QVariant DravoModel::valueForKey(const QString& key) const
{
    const PropertyInfo* info = modelClass().property(key);
    if (!info) {
        KLOG_ERROR("getting undefined key %s in %s %s", qPrintable(key), qPrintable(description()),
                   qPrintable(callStackSymbols()));
        return {};
    }
    return info->get(*this);
}

// For "a.b.c" the key "a" is read from this record, "b" from what that gave, and "c" from that in
// turn. Each step may be a record or a variant map. A null record or a scalar on the way ends the
// walk quietly with an invalid value, whereas a key that a record doesn't define is logged by
// valueForKey.
QVariant DravoModel::valueForKeyPath(const QString& keyPath) const
{
    const QStringList keys = keyPath.split(QLatin1Char('.'));
    QVariant value = valueForKey(keys.first());
    for (qsizetype i = 1; i < keys.size(); ++i) {
        if (const ModelPtr nested = recordFromVariant(value))
            value = nested->valueForKey(keys[i]);
        else if (value.typeId() == QMetaType::QVariantMap)
            value = value.toMap().value(keys[i]);
        else
            return {};
    }
    return value;
}

static void logSetResult(PropertySetResult result, const QString& key, const DravoModel& record, const QVariant& value)
{
    if (result == PropertySetResult::NilToScalar)
        KLOG_ERROR("setting key %s to nil %s", qPrintable(key), qPrintable(DravoModel::callStackSymbols()));
    else if (result == PropertySetResult::Mismatch)
        KLOG_ERROR("setting key %s in %s: a value of type %s does not fit; left unchanged", qPrintable(key),
                   qPrintable(record.description()), value.typeName() ? value.typeName() : "(none)");
}

void DravoModel::setValue(const QVariant& value, const QString& key)
{
    const PropertyInfo* info = modelClass().property(key);
    if (!info) {
        KLOG_ERROR("setting undefined keyPath %s in %s %s", qPrintable(key), qPrintable(description()),
                   qPrintable(callStackSymbols()));
        return;
    }
    logSetResult(info->set(*this, value), key, *this, value);
}

// Splits at the last dot: for "a.b.c" the record at "a.b" is looked up and its "c" is set. That
// parent has to be a record, so a value inside a map can be read by key path but not set by one.
void DravoModel::setValueForKeyPath(const QVariant& value, const QString& keyPath)
{
    const qsizetype dot = keyPath.lastIndexOf(QLatin1Char('.'));
    if (dot < 0) {
        setValue(value, keyPath);
        return;
    }
    const ModelPtr target = recordFromVariant(valueForKeyPath(keyPath.left(dot)));
    if (!target) {
        KLOG_ERROR("setting undefined keyPath %s in %s %s", qPrintable(keyPath), qPrintable(description()),
                   qPrintable(callStackSymbols()));
        return;
    }
    target->setValue(value, keyPath.mid(dot + 1));
}

// Differs from setValueForKeyPath in ending at the property's store instead of its set, and in
// reporting success. The parent is still found through the getters. What follows the last dot
// holds no dot itself, so the recursion is one step deep.
bool DravoModel::storeValue(const QVariant& value, const QString& keyPath)
{
    const qsizetype dot = keyPath.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0) {
        const ModelPtr target = recordFromVariant(valueForKeyPath(keyPath.left(dot)));
        if (!target) {
            KLOG_ERROR("setting undefined keyPath %s in %s %s", qPrintable(keyPath), qPrintable(description()),
                       qPrintable(callStackSymbols()));
            return false;
        }
        return target->storeValue(value, keyPath.mid(dot + 1));
    }
    const PropertyInfo* info = modelClass().property(keyPath);
    if (!info) {
        KLOG_ERROR("setting undefined keyPath %s in %s %s", qPrintable(keyPath), qPrintable(description()),
                   qPrintable(callStackSymbols()));
        return false;
    }
    const PropertySetResult result = info->store(*this, value);
    logSetResult(result, keyPath, *this, value);
    // A nil meant for a scalar counts as not stored, just like a value of the wrong type.
    return result == PropertySetResult::Set;
}

// Identity and merge

bool DravoModel::isNewerThan(const DravoModel* other) const
{
    if (!other)
        return true;
    const std::optional<qint64> mine = lockVersion();
    const std::optional<qint64> theirs = other->lockVersion();
    // Without both versions no order can be told, and the answer is true from either side, so that
    // a merge with an unversioned record goes ahead.
    if (!mine || !theirs)
        return true;
    // Compares the low 32 bits as unsigned numbers: 8 is newer than 7, 7 is not newer than 7, and
    // -1 counts as 4294967295. Equal versions therefore merge nothing.
    return quint32(*mine) > quint32(*theirs);
}

bool DravoModel::isSameModel(const DravoModel* other, bool sameClass) const
{
    if (!other)
        return false;
    // Comes before the check of the ids, so a record without an id still equals itself, though no
    // other instance.
    if (other == this)
        return true;
    const std::optional<qint64> otherId = other->modelId();
    if (!otherId)
        return false;
    const ModelClass& mine = modelClass();
    const ModelClass& theirs = other->modelClass();
    // Unless the exact class is asked for, one class may derive from the other in either
    // direction; two siblings under a common parent don't match.
    const bool classFits = sameClass ? &mine == &theirs : (mine.isSubclassOf(theirs) || theirs.isSubclassOf(mine));
    return classFits && modelId() == otherId;
}

bool DravoModel::updateModelPropertiesWithModel(const DravoModel& other)
{
    std::vector<const DravoModel*> merged;
    return mergeProperties(other, merged);
}

// Returns false only when the other record is not newer. True means the values were taken over,
// not that one of them differed.
bool DravoModel::mergeProperties(const DravoModel& other, std::vector<const DravoModel*>& merged)
{
    if (!other.isNewerThan(this))
        return false;
    // The other record's state picks the mapping, but the mapping is this record's own, so the key
    // paths are those this class knows.
    const ObjectMapping mapping = other.isNew() ? requestMapping() : responseMapping();
    for (const QString& keyPath : mapping.propertyKeyPaths()) {
        const QVariant theirs = other.valueForKeyPath(keyPath);
        const ModelPtr mineRecord = recordFromVariant(valueForKeyPath(keyPath));
        const ModelPtr theirsRecord = recordFromVariant(theirs);
        // An existing nested record is updated in place, which keeps its identity for whoever else
        // holds it. When one of these conditions fails, the property is set to the other side's
        // value below.
        if (mineRecord && theirsRecord && mineRecord->isSameModel(theirsRecord.get())
            && theirsRecord->isNewerThan(mineRecord.get())
            && std::find(merged.begin(), merged.end(), mineRecord.get()) == merged.end()) {
            // Listed before descending, so that records pointing at each other cannot recurse
            // forever. With A holding B and B holding A, the second visit to A finds B listed and
            // stores the value instead of descending again.
            merged.push_back(mineRecord.get());
            mineRecord->mergeProperties(*theirsRecord, merged);
            continue;
        }
        // Straight into the field: taking a copy's values never sets off what a setter may do.
        storeValue(theirs, keyPath);
    }
    return true;
}

// Archiving

void DravoModel::encodeWithCoder(KeyedArchiver& coder) const
{
    encodeProperties(coder, modelClass().properties());
}

void DravoModel::initWithCoder(KeyedUnarchiver& coder)
{
    decodeProperties(coder, modelClass().properties());
}

void DravoModel::encodeProperties(KeyedArchiver& coder, const std::vector<const PropertyInfo*>& properties) const
{
    // The stored fields, not what their getters make of them: a getter's fallback read back would
    // become a stored value.
    for (const PropertyInfo* info : properties) {
        const QVariant value = info->load(*this);
        switch (info->kind) {
        case PropertyKind::Value: coder.encodeValue(value, info->name); break;
        // A property without a record passes a null pointer to the coder.
        case PropertyKind::Record: coder.encodeObject(recordFromVariant(value).get(), info->name); break;
        case PropertyKind::RecordList: coder.encodeObjects(value.value<ModelList>(), info->name); break;
        }
    }
}

void DravoModel::decodeProperties(KeyedUnarchiver& coder, const std::vector<const PropertyInfo*>& properties)
{
    for (const PropertyInfo* info : properties) {
        // A property absent from the archive keeps the value the record was made with.
        if (!coder.containsValueForKey(info->name))
            continue;
        QVariant value;
        switch (info->kind) {
        case PropertyKind::Value: value = coder.decodeValue(info->name); break;
        case PropertyKind::Record: {
            const std::shared_ptr<KeyedCoding> object = coder.decodeObject(info->name);
            const ModelPtr record = std::dynamic_pointer_cast<DravoModel>(object);
            // Nothing archived is a valid null record, but an object of another class makes the
            // whole decoding fail.
            if (object && !record) {
                coder.failWithError(QStringLiteral("\"%1\" holds an object that is not a record").arg(info->name));
                return;
            }
            value = record ? QVariant::fromValue(record) : QVariant();
            break;
        }
        case PropertyKind::RecordList: {
            ModelList list;
            for (const auto& object : coder.decodeObjects(info->name)) {
                const ModelPtr record = std::dynamic_pointer_cast<DravoModel>(object);
                // A null element fails too, since the cast can't tell it from a foreign object.
                if (!record) {
                    coder.failWithError(QStringLiteral("\"%1\" holds an object that is not a record").arg(info->name));
                    return;
                }
                list.append(record);
            }
            value = QVariant::fromValue(list);
            break;
        }
        }
        // Checked before storing, so that the result of a failed decode never reaches the field.
        // Properties decoded earlier keep their new values.
        if (coder.failed())
            return;
        const PropertySetResult result = info->store(*this, value);
        // Only a mismatch is an error here; nil for a scalar is passed over and decoding goes on.
        if (result == PropertySetResult::Mismatch) {
            coder.failWithError(QStringLiteral("\"%1\" holds a value of another kind").arg(info->name));
            return;
        }
    }
}

// The conversion to the base class needs the full definition of DravoModel, which is included
// here. The result refers to the same object and is valid only as long as the record lives.
KeyValueRecord& keyValueRecord(DravoModel& record)
{
    return record;
}

const KeyValueRecord& keyValueRecord(const DravoModel& record)
{
    return record;
}

} // namespace kivo
