#pragma once

// The class object of a record class: its name, its superclass, a way to make an empty record of
// it, and its property table. Every record class is entered in a process-wide registry by name
// the first time it is used, and every class of the library before the first look-up by name, so
// that records can be made from a class name (keyed archives, pushed records).

#include "common/Models/Base/ModelProperty.h"
#include "platform/KeyedArchiver.h"

#include <QString>

#include <array>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace kivo {

class DravoModel;
class ObjectMapping;

class ModelClass {
public:
    using Factory = std::shared_ptr<DravoModel> (*)();

    ModelClass(const ModelClass&) = delete;
    ModelClass& operator=(const ModelClass&) = delete;

    QString name() const { return m_name; }
    // Null for the base class of all records.
    const ModelClass* superclass() const { return m_superclass; }
    // Whether this class is `other` or inherits from it.
    bool isSubclassOf(const ModelClass& other) const;

    // A new empty record of the class.
    std::shared_ptr<DravoModel> create() const;
    // One empty record of the class kept for the class-level declarations (resource path, root
    // keys, mappings), which the record classes answer through virtual functions.
    const DravoModel& prototype() const;

    // The entry for `name`, this class's own or inherited; null when there is none.
    const PropertyInfo* property(const QString& name) const;
    // Every entry, the base class's first, each class's in declaration order.
    std::vector<const PropertyInfo*> properties() const;

    // Registration with the REST client, once per class, its superclass's first (see
    // DravoModelObjectManager). Safe from any thread.
    void ensureRegistered() const;

    // How the service's answers map onto records of this class (its prototype's response mapping).
    ObjectMapping responseMapping() const;

    // The registered class of that name, or null. The first look-up first runs the fill hook.
    static const ModelClass* named(const QString& name);
    // What enters every class of the program in the registry before the first look-up by name:
    // records that arrive by name only (pushed records, keyed archives) may be of a class nothing
    // else in the program refers to. The record library sets it as it starts.
    static void setRegistryFill(void (*fill)());
    // A class factory for keyed unarchiving that makes records of the registered classes.
    static KeyedUnarchiver::ClassFactory archiveClassFactory();

    // Used by KIVO_DEFINE_MODEL: enters the class in the registry with the table entries its body
    // declares (KIVO_PROPERTY lines), in declaration order.
    template <class T>
    static const ModelClass& define(const char* name, const ModelClass* superclass)
    {
        bool created = false;
        const ModelClass& modelClass = defineClass(name, superclass, &makeRecord<T>, created);
        if (created)
            addDeclaredProperties<T>(modelClass, std::make_index_sequence<declaredPropertyLines<T>().size()>());
        return modelClass;
    }
    static bool addProperty(const ModelClass& modelClass, PropertyInfo info);

private:
    ModelClass(QString name, const ModelClass* superclass, Factory factory);
    static const ModelClass& defineClass(const char* name, const ModelClass* superclass, Factory factory,
                                         bool& created);

    // The lines, relative to T's KIVO_MODEL line, at which T's own body declares a field.
    template <class T, int Line>
    static constexpr bool declaresPropertyAt = requires
    {
        T::kivoProperty(PropertyLine<T, Line>());
    };
    template <class T, int... Lines>
    static constexpr auto declaredPropertyLines(std::integer_sequence<int, Lines...>)
    {
        std::array<int, (int(declaresPropertyAt<T, Lines>) + ... + 0)> lines{};
        size_t next = 0;
        ((declaresPropertyAt<T, Lines> ? void(lines[next++] = Lines) : void()), ...);
        return lines;
    }
    template <class T>
    static constexpr auto declaredPropertyLines()
    {
        return declaredPropertyLines<T>(std::make_integer_sequence<int, kMaxModelClassLines>());
    }
    template <class T, size_t... Index>
    static void addDeclaredProperties(const ModelClass& modelClass, std::index_sequence<Index...>)
    {
        [[maybe_unused]] constexpr auto lines = declaredPropertyLines<T>();
        (addProperty(modelClass, T::kivoProperty(PropertyLine<T, lines[Index]>())), ...);
    }

    const QString m_name;
    const ModelClass* const m_superclass;
    const Factory m_factory;
    // Filled while the program starts, read-only afterwards.
    std::vector<PropertyInfo> m_properties;

    mutable std::once_flag m_prototypeOnce;
    mutable std::shared_ptr<DravoModel> m_prototype;
    mutable std::once_flag m_registrationOnce;
};

} // namespace kivo
