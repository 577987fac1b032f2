#pragma once

// How a record class declares its fields. Each field is one line in the class body:
//
//     class Call : public DravoModel {
//         KIVO_MODEL(Call, DravoModel)
//     public:
//         KIVO_PROPERTY(QString, title, setTitle)
//         KIVO_PROPERTY_ACCESSORS(bool, ongoing, isOngoing, setOngoing)
//         KIVO_PROPERTY(std::shared_ptr<Profile>, owner, setOwner)
//         KIVO_PROPERTY(QList<std::shared_ptr<CallParticipation>>, participations, setParticipations)
//         ...
//     };
//
// The line gives the stored member, a getter and a setter that are atomic (they take the record's
// property lock), and the field's entry in the class's property table. Everything the base does by
// name (get/set by name and key path, mappings, merge, archiving, copying) goes through that table.
//
// Field types: the scalars bool, int, qint64 and double (always have a value); the optional
// numbers std::optional<qint64>, std::optional<double>, std::optional<bool>; QString (null: no
// value), QByteArray (null: no value), QDateTime (invalid: no value), QStringList, QVariant, QVariantMap, QVariantList; nested
// records std::shared_ptr<R> and lists QList<std::shared_ptr<R>> of a record class R. A nested
// record class must be complete wherever the declaring header is used: include its header. Where
// two record classes would include each other, one side declares the field as
// std::shared_ptr<DravoModel> and casts in a getter of its own.
//
// KIVO_PROPERTY_STORAGE is for a field whose getter or setter does more than read or store (it
// declares only the member and the table entry; the class writes the accessors above the line).
// Mappings write received values straight into the member, never through such a setter, unless
// the field is declared with KIVO_PROPERTY_STORED_BY_SETTER.

#include "common/Models/Base/ModelValue.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>

namespace kivo {

class DravoModel;
using ModelPtr = std::shared_ptr<DravoModel>;
using ModelList = QList<ModelPtr>;

} // namespace kivo

Q_DECLARE_METATYPE(kivo::ModelPtr)

namespace kivo {

enum class PropertyKind {
    Value,      // a plain value
    Record,     // one nested record
    RecordList, // a list of nested records
};

enum class PropertySetResult {
    Set,
    NilToScalar, // no value for a field that always has one: left unchanged
    Mismatch,    // a value of another kind: left unchanged
};

// One entry of a class's property table.
struct PropertyInfo {
    QString name;
    PropertyKind kind = PropertyKind::Value;
    bool scalar = false;
    // The value as a QVariant, through the getter (invalid when the field has no value).
    QVariant (*get)(const DravoModel& record) = nullptr;
    // The stored value as a QVariant, straight from the member under the property lock: what a
    // getter adds of its own (a fallback, a default it takes) is not part of it.
    QVariant (*load)(const DravoModel& record) = nullptr;
    // Converts and stores through the setter.
    PropertySetResult (*set)(DravoModel& record, const QVariant& value) = nullptr;
    // Converts and stores straight into the member, under the property lock.
    PropertySetResult (*store)(DravoModel& record, const QVariant& value) = nullptr;
};

// Conversions of each supported field type to and from QVariant.
template <class T>
struct PropertyTraits;

template <class T>
struct ScalarTraits {
    static constexpr bool scalar = true;
    static constexpr PropertyKind kind = PropertyKind::Value;
    static QVariant toVariant(const T& value) { return QVariant::fromValue(value); }
};

template <>
struct PropertyTraits<bool> : ScalarTraits<bool> {
    static bool fromVariant(const QVariant& value, bool& out)
    {
        const auto converted = modelvalue::toBool(value);
        if (converted)
            out = *converted;
        return converted.has_value();
    }
};

template <>
struct PropertyTraits<int> : ScalarTraits<int> {
    static bool fromVariant(const QVariant& value, int& out)
    {
        const auto converted = modelvalue::toInteger(value);
        if (!converted || *converted < std::numeric_limits<int>::min() || *converted > std::numeric_limits<int>::max())
            return false;
        out = int(*converted);
        return true;
    }
};

template <>
struct PropertyTraits<qint64> : ScalarTraits<qint64> {
    static bool fromVariant(const QVariant& value, qint64& out)
    {
        const auto converted = modelvalue::toInteger(value);
        if (converted)
            out = *converted;
        return converted.has_value();
    }
};

template <>
struct PropertyTraits<double> : ScalarTraits<double> {
    static bool fromVariant(const QVariant& value, double& out)
    {
        const auto converted = modelvalue::toDouble(value);
        if (converted)
            out = *converted;
        return converted.has_value();
    }
};

template <class T>
struct PropertyTraits<std::optional<T>> {
    static constexpr bool scalar = false;
    static constexpr PropertyKind kind = PropertyKind::Value;
    static QVariant toVariant(const std::optional<T>& value)
    {
        return value ? QVariant::fromValue(*value) : QVariant();
    }
    static bool fromVariant(const QVariant& value, std::optional<T>& out)
    {
        T converted{};
        if (!PropertyTraits<T>::fromVariant(value, converted))
            return false;
        out = converted;
        return true;
    }
};

template <class T>
struct ValueTraits {
    static constexpr bool scalar = false;
    static constexpr PropertyKind kind = PropertyKind::Value;
};

template <>
struct PropertyTraits<QString> : ValueTraits<QString> {
    static QVariant toVariant(const QString& value) { return value.isNull() ? QVariant() : QVariant(value); }
    static bool fromVariant(const QVariant& value, QString& out)
    {
        const auto converted = modelvalue::toString(value);
        if (converted)
            out = converted->isNull() ? QString(QLatin1String("")) : *converted;
        return converted.has_value();
    }
};

template <>
struct PropertyTraits<QByteArray> : ValueTraits<QByteArray> {
    static QVariant toVariant(const QByteArray& value) { return value.isNull() ? QVariant() : QVariant(value); }
    static bool fromVariant(const QVariant& value, QByteArray& out)
    {
        if (value.typeId() != QMetaType::QByteArray)
            return false;
        out = value.toByteArray();
        return true;
    }
};

template <>
struct PropertyTraits<QDateTime> : ValueTraits<QDateTime> {
    static QVariant toVariant(const QDateTime& value) { return value.isValid() ? QVariant(value) : QVariant(); }
    static bool fromVariant(const QVariant& value, QDateTime& out)
    {
        out = modelvalue::toDate(value);
        return out.isValid();
    }
};

template <>
struct PropertyTraits<QStringList> : ValueTraits<QStringList> {
    static QVariant toVariant(const QStringList& value) { return value; }
    static bool fromVariant(const QVariant& value, QStringList& out)
    {
        if (value.typeId() == QMetaType::QStringList) {
            out = value.toStringList();
            return true;
        }
        if (value.typeId() != QMetaType::QVariantList)
            return false;
        QStringList list;
        for (const QVariant& element : value.toList()) {
            if (element.typeId() != QMetaType::QString)
                return false;
            list.append(element.toString());
        }
        out = list;
        return true;
    }
};

template <>
struct PropertyTraits<QVariant> : ValueTraits<QVariant> {
    static QVariant toVariant(const QVariant& value) { return value; }
    static bool fromVariant(const QVariant& value, QVariant& out)
    {
        out = value;
        return true;
    }
};

template <>
struct PropertyTraits<QVariantMap> : ValueTraits<QVariantMap> {
    static QVariant toVariant(const QVariantMap& value) { return value; }
    static bool fromVariant(const QVariant& value, QVariantMap& out)
    {
        if (value.typeId() != QMetaType::QVariantMap)
            return false;
        out = value.toMap();
        return true;
    }
};

template <>
struct PropertyTraits<QVariantList> : ValueTraits<QVariantList> {
    static QVariant toVariant(const QVariantList& value) { return value; }
    static bool fromVariant(const QVariant& value, QVariantList& out)
    {
        if (value.typeId() != QMetaType::QVariantList && value.typeId() != QMetaType::QStringList)
            return false;
        out = value.toList();
        return true;
    }
};

template <class R>
struct PropertyTraits<std::shared_ptr<R>> {
    static constexpr bool scalar = false;
    static constexpr PropertyKind kind = PropertyKind::Record;
    static QVariant toVariant(const std::shared_ptr<R>& value)
    {
        return value ? QVariant::fromValue(ModelPtr(value)) : QVariant();
    }
    static bool fromVariant(const QVariant& value, std::shared_ptr<R>& out)
    {
        if (value.typeId() != qMetaTypeId<ModelPtr>())
            return false;
        const ModelPtr record = value.value<ModelPtr>();
        auto typed = std::dynamic_pointer_cast<R>(record);
        if (record && !typed)
            return false;
        out = std::move(typed);
        return true;
    }
};

template <class R>
struct PropertyTraits<QList<std::shared_ptr<R>>> {
    static constexpr bool scalar = false;
    static constexpr PropertyKind kind = PropertyKind::RecordList;
    static QVariant toVariant(const QList<std::shared_ptr<R>>& value)
    {
        ModelList list;
        list.reserve(value.size());
        for (const auto& record : value)
            list.append(record);
        return QVariant::fromValue(list);
    }
    static bool fromVariant(const QVariant& value, QList<std::shared_ptr<R>>& out)
    {
        if (value.typeId() != qMetaTypeId<ModelList>())
            return false;
        QList<std::shared_ptr<R>> list;
        for (const ModelPtr& record : value.value<ModelList>()) {
            auto typed = std::dynamic_pointer_cast<R>(record);
            if (!typed)
                return false;
            list.append(std::move(typed));
        }
        out = std::move(list);
        return true;
    }
};

namespace property_detail {

template <class T>
PropertySetResult convert(const QVariant& value, T& out)
{
    using Traits = PropertyTraits<T>;
    if (modelvalue::isNil(value)) {
        if constexpr (Traits::scalar) {
            return PropertySetResult::NilToScalar;
        } else {
            out = T{};
            return PropertySetResult::Set;
        }
    }
    return Traits::fromVariant(value, out) ? PropertySetResult::Set : PropertySetResult::Mismatch;
}

template <class Self, class T, auto Getter>
QVariant get(const DravoModel& record)
{
    return PropertyTraits<T>::toVariant((static_cast<const Self&>(record).*Getter)());
}

template <class Self, class T, auto Member>
QVariant load(const DravoModel& record)
{
    const Self& self = static_cast<const Self&>(record);
    std::lock_guard lock(self.propertyMutex());
    return PropertyTraits<T>::toVariant(self.*Member);
}

template <class Self, class T, auto Setter>
PropertySetResult set(DravoModel& record, const QVariant& value)
{
    T converted{};
    const PropertySetResult result = convert(value, converted);
    if (result == PropertySetResult::Set)
        (static_cast<Self&>(record).*Setter)(converted);
    return result;
}

template <class Self, class T, auto Member>
PropertySetResult store(DravoModel& record, const QVariant& value)
{
    T converted{};
    const PropertySetResult result = convert(value, converted);
    if (result == PropertySetResult::Set) {
        Self& self = static_cast<Self&>(record);
        std::lock_guard lock(self.propertyMutex());
        self.*Member = std::move(converted);
    }
    return result;
}

} // namespace property_detail

// The entry of a field whose stored values, too, go through its setter.
template <class Self, class T, auto Getter, auto Setter>
PropertyInfo makeSetterStoredPropertyInfo(const char* name)
{
    PropertyInfo info;
    info.name = QString::fromLatin1(name);
    info.kind = PropertyTraits<T>::kind;
    info.scalar = PropertyTraits<T>::scalar;
    info.get = &property_detail::get<Self, T, Getter>;
    info.load = info.get;
    info.set = &property_detail::set<Self, T, Setter>;
    info.store = info.set;
    return info;
}

template <class Self, class T, auto Getter, auto Setter, auto Member>
PropertyInfo makePropertyInfo(const char* name)
{
    PropertyInfo info = makeSetterStoredPropertyInfo<Self, T, Getter, Setter>(name);
    info.load = &property_detail::load<Self, T, Member>;
    info.store = &property_detail::store<Self, T, Member>;
    return info;
}

// The tag of a field's table entry: its class, and its line counted from the class's KIVO_MODEL
// line, which it must follow by fewer than kMaxModelClassLines lines.
template <class Self, int Line>
struct PropertyLine {
};
inline constexpr int kMaxModelClassLines = 200;

template <class Self>
std::shared_ptr<DravoModel> makeRecord()
{
    return std::make_shared<Self>();
}

} // namespace kivo

Q_DECLARE_METATYPE(kivo::ModelList)

// The table entry of a field: a function of the class, tagged with the field's line relative to
// the class's KIVO_MODEL line, which ModelClass::define finds and calls once, in the one source
// that defines the class object (KIVO_DEFINE_MODEL). Sources that only use the class compile none
// of the field's conversions.
#define KIVO_PROPERTY_TABLE_ENTRY(...)                                                                                 \
    static_assert(__LINE__ > kivoModelLine && __LINE__ - kivoModelLine < ::kivo::kMaxModelClassLines,                  \
                  "a field is declared within kMaxModelClassLines lines after its class's KIVO_MODEL line");           \
                                                                                                                       \
public:                                                                                                                \
    static ::kivo::PropertyInfo kivoProperty(::kivo::PropertyLine<Self, __LINE__ - kivoModelLine>)                     \
    {                                                                                                                  \
        return __VA_ARGS__;                                                                                            \
    }

// The member and table entry of a field; the class declares `getter` and `setter` above it.
#define KIVO_PROPERTY_STORAGE(Type, name, getter, setter)                                                              \
private:                                                                                                               \
    Type m_##name{};                                                                                                   \
    KIVO_PROPERTY_TABLE_ENTRY(                                                                                         \
        ::kivo::makePropertyInfo<Self, Type, &Self::getter, &Self::setter, &Self::m_##name>(#name))                    \
                                                                                                                       \
public:

// A field whose mapped and merged values, too, go through its setter: for a setter that keeps the
// object the field holds (a nested record that takes the values of another copy of itself instead
// of being replaced). The class declares `getter` and `setter` above the line.
#define KIVO_PROPERTY_STORED_BY_SETTER(Type, name, getter, setter)                                                     \
private:                                                                                                               \
    Type m_##name{};                                                                                                   \
    KIVO_PROPERTY_TABLE_ENTRY(::kivo::makeSetterStoredPropertyInfo<Self, Type, &Self::getter, &Self::setter>(#name))   \
                                                                                                                       \
public:

// A field with the getter `getter` and the setter `setter`.
#define KIVO_PROPERTY_ACCESSORS(Type, name, getter, setter)                                                            \
public:                                                                                                                \
    Type getter() const                                                                                                \
    {                                                                                                                  \
        std::lock_guard kivoLock(propertyMutex());                                                                     \
        return m_##name;                                                                                               \
    }                                                                                                                  \
    void setter(const Type& value)                                                                                     \
    {                                                                                                                  \
        std::lock_guard kivoLock(propertyMutex());                                                                     \
        m_##name = value;                                                                                              \
    }                                                                                                                  \
    KIVO_PROPERTY_STORAGE(Type, name, getter, setter)

// A field whose getter has the field's name.
#define KIVO_PROPERTY(Type, name, setter) KIVO_PROPERTY_ACCESSORS(Type, name, name, setter)
