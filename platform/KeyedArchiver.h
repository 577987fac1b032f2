#pragma once

// Keyed archiving: an object writes its fields under string keys into a KeyedArchiver and reads
// them back from a KeyedUnarchiver. Objects nest: a field may hold another archived object or a
// list of them, each recorded with its class name so that decoding can make the right class.
//
// The archive is CBOR: a map with the archive's format version and the root object. An object is
// CBOR tag 27 (a typed object) around [class name, map of fields].
//
// Decoding never throws and never trusts the data: malformed or truncated archives, values of an
// unexpected kind and unknown classes make the decode fail with an error text.

#include <QCborArray>
#include <QCborMap>
#include <QCborValue>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <memory>

namespace kivo {

class KeyedArchiver;
class KeyedUnarchiver;

// An object that can be kept in a keyed archive.
class KeyedCoding {
public:
    virtual ~KeyedCoding() = default;
    // The name the archive records for the object's class.
    virtual QString archiveClassName() const = 0;
    virtual void encodeWithCoder(KeyedArchiver& coder) const { (void)coder; }
    // Reads the fields back. A field of the wrong kind marks the coder as failed, and the
    // decode that made this object gives nothing.
    virtual void initWithCoder(KeyedUnarchiver& coder) { (void)coder; }
};

class KeyedArchiver {
public:
    static constexpr int FormatVersion = 1;

    // The archive of `root`; empty when a field held a value that cannot be archived.
    static QByteArray archivedDataWithRootObject(const KeyedCoding& root, QString* error = nullptr);

    // Booleans, integers, floating-point numbers, text, bytes, dates with time, UUIDs, URLs, and
    // lists and string-keyed maps of these. An invalid QVariant (or an invalid date) is kept as
    // "no value". Any other type makes the archive fail.
    void encodeValue(const QVariant& value, const QString& key);
    // A null object is kept as "no object".
    void encodeObject(const KeyedCoding* object, const QString& key);
    // A list of objects: any range of raw or shared pointers.
    template <class Range>
    void encodeObjects(const Range& objects, const QString& key)
    {
        QCborArray array;
        for (const auto& object : objects)
            array.append(objectValue(rawPointer(object)));
        m_fields.insert(key, array);
    }

    bool failed() const { return !m_error.isEmpty(); }
    QString error() const { return m_error; }

private:
    template <class T>
    static const KeyedCoding* rawPointer(const T* object)
    {
        return object;
    }
    template <class T>
    static const KeyedCoding* rawPointer(const std::shared_ptr<T>& object)
    {
        return object.get();
    }

    QCborValue objectValue(const KeyedCoding* object);

    QCborMap m_fields;
    QString m_error;
    int m_depth = 0; // of the object being encoded; bounded, so that a cycle fails
};

class KeyedUnarchiver {
public:
    // Makes an empty object of the named class; nothing for a class it does not know.
    using ClassFactory = std::function<std::shared_ptr<KeyedCoding>(const QString& className)>;

    // The root object of `data`, or nothing (with the reason in `error`) when the data is not a
    // keyed archive of a supported version, or any object in it fails to decode.
    static std::shared_ptr<KeyedCoding> unarchiveObjectWithData(const QByteArray& data, const ClassFactory& factory,
                                                                QString* error = nullptr);
    template <class T>
    static std::shared_ptr<T> unarchiveObjectOfClass(const QByteArray& data, const ClassFactory& factory,
                                                     QString* error = nullptr)
    {
        const auto root = unarchiveObjectWithData(data, factory, error);
        auto object = std::dynamic_pointer_cast<T>(root);
        if (root && !object && error)
            *error = QStringLiteral("root object has an unexpected class");
        return object;
    }

    // The archive's format version.
    int formatVersion() const { return m_version; }
    bool containsValueForKey(const QString& key) const;

    // A missing key or "no value" gives the type's empty value without failing; a value of
    // another kind gives the empty value and marks the coder as failed.
    QVariant decodeValue(const QString& key);
    bool decodeBool(const QString& key);
    qint64 decodeInt64(const QString& key);
    // Integers are taken too.
    double decodeDouble(const QString& key);
    QString decodeString(const QString& key);
    QByteArray decodeBytes(const QString& key);
    QDateTime decodeDateTime(const QString& key);
    QStringList decodeStringList(const QString& key);
    QVariantList decodeList(const QString& key);
    QVariantMap decodeMap(const QString& key);

    // Missing or "no object" gives nothing without failing.
    std::shared_ptr<KeyedCoding> decodeObject(const QString& key);
    template <class T>
    std::shared_ptr<T> decodeObjectOfClass(const QString& key)
    {
        return checkedClass<T>(decodeObject(key), key);
    }
    QList<std::shared_ptr<KeyedCoding>> decodeObjects(const QString& key);
    template <class T>
    QList<std::shared_ptr<T>> decodeObjectsOfClass(const QString& key)
    {
        QList<std::shared_ptr<T>> objects;
        for (const auto& object : decodeObjects(key))
            objects.append(checkedClass<T>(object, key));
        return failed() ? QList<std::shared_ptr<T>>() : objects;
    }

    bool failed() const { return !m_error.isEmpty(); }
    QString error() const { return m_error; }
    // Marks the decode as failed (the first error is kept).
    void failWithError(const QString& error);

private:
    KeyedUnarchiver(QCborMap fields, const ClassFactory* factory, int version);

    template <class T>
    std::shared_ptr<T> checkedClass(const std::shared_ptr<KeyedCoding>& object, const QString& key)
    {
        auto typed = std::dynamic_pointer_cast<T>(object);
        if (object && !typed)
            failWithError(QStringLiteral("object for key \"%1\" has an unexpected class").arg(key));
        return typed;
    }
    // The field, or nothing when it is missing or "no value".
    QCborValue field(const QString& key) const;
    void failWrongKind(const QString& key, const char* expected);
    std::shared_ptr<KeyedCoding> objectFromValue(const QCborValue& value, const QString& key);

    QCborMap m_fields;
    const ClassFactory* m_factory;
    int m_version;
    QString m_error;
};

} // namespace kivo
