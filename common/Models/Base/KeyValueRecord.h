#pragma once

// What the REST layer may do with a record: store a mapped value under a property name or key
// path, read a value by key path, and ask the record's class. Every record is one (the model
// base implements it); the REST layer never sees more of a record than this. Calls follow the
// record's own thread rules; a name the record does not know stores nothing and reads nothing.

#include <QString>
#include <QVariant>

#include <memory>

namespace kivo {

class DravoModel;
class ModelClass;

class KeyValueRecord {
public:
    virtual ~KeyValueRecord() = default;

    // Stores `value` straight into the field named by `keyPath`; answers whether it was stored.
    virtual bool storeValue(const QVariant& value, const QString& keyPath) = 0;
    // The value at a property name or dotted key path ("call.modelId"); none when unknown.
    virtual QVariant valueForKeyPath(const QString& keyPath) const = 0;
    virtual const ModelClass& modelClass() const = 0;
};

// The key-value face of a record, for code that holds records without knowing the model base.
KeyValueRecord& keyValueRecord(DravoModel& record);
const KeyValueRecord& keyValueRecord(const DravoModel& record);

} // namespace kivo
