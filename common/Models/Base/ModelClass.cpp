/*
 * Keeps one ModelClass object per record class, entered by name in a process-wide registry and
 * never freed, so plain pointers and references to it stay valid. Defining a class enters it first
 * and then fills its property table; look-ups and records come after that. Inheritance is followed
 * through the superclass pointers, both for properties and for registration with the REST client.
 * Prototypes, mappings and registrations are made on first use and then kept.
 */
#include "common/Models/Base/ModelClass.h"

#include "common/Models/Base/DravoModel.h"
#include "common/Models/Base/DravoModelObjectManager.h"
#include "platform/Log.h"

#include <QHash>

#include <atomic>
#include <mutex>

namespace kivo {

namespace {

struct Registry {
    std::mutex mutex;
    QHash<QString, const ModelClass*> classes;
    std::atomic<void (*)()> fill{nullptr};
    std::once_flag filled;
};

Registry& registry()
{
    static Registry* instance = new Registry; // lives as long as the classes it names
    return *instance;
}

} // namespace

ModelClass::ModelClass(QString name, const ModelClass* superclass, Factory factory)
    : m_name(std::move(name)), m_superclass(superclass), m_factory(factory)
{
}

const ModelClass& ModelClass::defineClass(const char* name, const ModelClass* superclass, Factory factory,
                                          bool& created)
{
    const QString className = QString::fromLatin1(name);
    Registry& classes = registry();
    std::lock_guard lock(classes.mutex);
    // A second definition gets the first object back and leaves `created` false, so define() does
    // not add the property entries twice.
    if (const ModelClass* existing = classes.classes.value(className)) {
        KLOG_ERROR("record class %s is defined twice", name);
        return *existing;
    }
    auto* modelClass = new ModelClass(className, superclass, factory); // one per class, for the process
    classes.classes.insert(className, modelClass);
    created = true;
    return *modelClass;
}

bool ModelClass::addProperty(const ModelClass& modelClass, PropertyInfo info)
{
    // Entries are added only while the class is defined, before any record of it is made.
    const_cast<ModelClass&>(modelClass).m_properties.push_back(std::move(info));
    return true;
}

bool ModelClass::isSubclassOf(const ModelClass& other) const
{
    for (const ModelClass* cls = this; cls; cls = cls->m_superclass)
        if (cls == &other)
            return true;
    return false;
}

std::shared_ptr<DravoModel> ModelClass::create() const
{
    return m_factory();
}

const DravoModel& ModelClass::prototype() const
{
    // call_once lets threads that ask at the same time wait for one prototype, which all of them
    // then share.
    std::call_once(m_prototypeOnce, [this] { m_prototype = create(); });
    return *m_prototype;
}

ObjectMapping ModelClass::responseMapping() const
{
    // A class's mapping depends on the class alone: it is made once, as every record nested in an
    // answer (each message's profile, say) is mapped with its class's.
    static std::mutex mutex;
    static QHash<const ModelClass*, std::shared_ptr<const ObjectMapping>> made;
    {
        std::lock_guard lock(mutex);
        if (const auto found = made.constFind(this); found != made.constEnd())
            return **found;
    }
    // Made outside the lock: a mapping may ask for another class's as it is made.
    auto mapping = std::make_shared<const ObjectMapping>(prototype().responseMapping());
    std::lock_guard lock(mutex);
    // Two threads may both have made the mapping; the later insert replaces the earlier one. That
    // is harmless, as callers get a copy, taken while the lock is still held.
    return **made.insert(this, std::move(mapping));
}

const PropertyInfo* ModelClass::property(const QString& name) const
{
    // The search starts at the class itself, so its own entry hides an inherited one of the same
    // name.
    for (const ModelClass* cls = this; cls; cls = cls->m_superclass)
        for (const PropertyInfo& info : cls->m_properties)
            if (info.name == name)
                return &info;
    return nullptr;
}

std::vector<const PropertyInfo*> ModelClass::properties() const
{
    std::vector<const ModelClass*> chain;
    for (const ModelClass* cls = this; cls; cls = cls->m_superclass)
        chain.push_back(cls);
    std::vector<const PropertyInfo*> all;
    // The chain was collected from the class upwards, so it is walked backwards: for Call under
    // DravoModel it holds Call, DravoModel, and the entries of DravoModel come out first.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        for (const PropertyInfo& info : (*it)->m_properties)
            all.push_back(&info);
    return all;
}

void ModelClass::ensureRegistered() const
{
    // Each class has its own flag, so the nested call for the superclass cannot deadlock on this
    // one.
    std::call_once(m_registrationOnce, [this] {
        if (m_superclass)
            m_superclass->ensureRegistered();
        DravoModelObjectManager::registerModelClass(*this);
    });
}

void ModelClass::setRegistryFill(void (*fill)())
{
    registry().fill = fill;
}

const ModelClass* ModelClass::named(const QString& name)
{
    Registry& classes = registry();
    // The fill must run before the mutex is taken, because defining classes locks the same mutex,
    // which is not recursive. While no hook is set the flag stays unused, so a hook set later
    // still runs at the next look-up.
    if (void (*fill)() = classes.fill.load())
        std::call_once(classes.filled, fill);
    std::lock_guard lock(classes.mutex);
    return classes.classes.value(name);
}

KeyedUnarchiver::ClassFactory ModelClass::archiveClassFactory()
{
    return [](const QString& className) -> std::shared_ptr<KeyedCoding> {
        const ModelClass* modelClass = named(className);
        // An unknown class name gives a null record, leaving the unarchiver to deal with it.
        return modelClass ? modelClass->create() : nullptr;
    };
}

} // namespace kivo
