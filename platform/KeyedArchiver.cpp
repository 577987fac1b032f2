/*
 * Turns object trees into CBOR and back. When writing, objectValue() gives an object a nested
 * archiver of its own, lets it fill that archiver's fields and wraps them with the class name;
 * when reading, objectFromValue() mirrors this with a factory-made object and a nested unarchiver.
 * Plain values pass through a pair of converters between QVariant and CBOR. Errors do not stop the
 * encoding or decoding code: the first one is kept in the coder, copied outwards from nested
 * coders, and makes the outermost call give nothing.
 */
#include "platform/KeyedArchiver.h"

#include <QCborParserError>
#include <QUrl>
#include <QUuid>

#include <exception>
#include <limits>
#include <optional>

namespace kivo {
namespace {

const QCborTag ObjectTag{27}; // a typed object: [class name, fields]
// These strings are part of the stored format. Changing the marker, the version key or the root
// key makes archives written before the change fail to decode.
const QString ArchiverKey = QStringLiteral("archiver");
const QString ArchiverName = QStringLiteral("KeyedArchive");
const QString VersionKey = QStringLiteral("version");
const QString RootKey = QStringLiteral("root");
// Far deeper than any record nests; reached only by an object that contains itself.
constexpr int MaximumDepth = 200;

// Gives nullopt for a type that has no place in the archive, and one such element fails the whole
// list or map around it. Some types come back wider than they went in: integers as 64-bit, floats
// as doubles, a string list as a QVariantList and a hash as a QVariantMap.
std::optional<QCborValue> cborFromVariant(const QVariant& value)
{
    switch (value.metaType().id()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr: return QCborValue(nullptr);
    case QMetaType::Bool: return QCborValue(value.toBool());
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::Long:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::ULong:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar: return QCborValue(value.toLongLong());
    case QMetaType::ULongLong: {
        const qulonglong number = value.toULongLong();
        // QCborValue holds integers as qint64, so 9223372036854775807 is the largest number kept;
        // one more is refused instead of wrapping to a negative value.
        if (number > qulonglong(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return QCborValue(qint64(number));
    }
    case QMetaType::Double:
    case QMetaType::Float: return QCborValue(value.toDouble());
    case QMetaType::QString: return QCborValue(value.toString());
    case QMetaType::QByteArray: return QCborValue(value.toByteArray());
    case QMetaType::QDateTime: {
        const QDateTime date = value.toDateTime();
        return date.isValid() ? QCborValue(date) : QCborValue(nullptr);
    }
    case QMetaType::QUuid: return QCborValue(value.toUuid());
    case QMetaType::QUrl: return QCborValue(value.toUrl());
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
        QCborArray array;
        for (const QVariant& element : value.toList()) {
            auto converted = cborFromVariant(element);
            if (!converted)
                return std::nullopt;
            array.append(*converted);
        }
        return QCborValue(array);
    }
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash: {
        const QVariantMap map = value.toMap();
        QCborMap cbor;
        for (auto it = map.begin(); it != map.end(); ++it) {
            auto converted = cborFromVariant(it.value());
            if (!converted)
                return std::nullopt;
            cbor.insert(it.key(), *converted);
        }
        return QCborValue(cbor);
    }
    default: return std::nullopt;
    }
}

// Only what cborFromVariant() writes converts back; "no value" gives an invalid QVariant.
std::optional<QVariant> variantFromCbor(const QCborValue& value)
{
    switch (value.type()) {
    case QCborValue::Null: return QVariant();
    case QCborValue::False:
    case QCborValue::True: return QVariant(value.toBool());
    case QCborValue::Integer: return QVariant(value.toInteger());
    case QCborValue::Double: return QVariant(value.toDouble());
    case QCborValue::String: return QVariant(value.toString());
    case QCborValue::ByteArray: return QVariant(value.toByteArray());
    case QCborValue::DateTime: return QVariant(value.toDateTime());
    case QCborValue::Uuid: return QVariant(value.toUuid());
    case QCborValue::Url: return QVariant(value.toUrl());
    case QCborValue::Array: {
        QVariantList list;
        for (const QCborValue& element : value.toArray()) {
            auto converted = variantFromCbor(element);
            if (!converted)
                return std::nullopt;
            list.append(*converted);
        }
        return QVariant(list);
    }
    case QCborValue::Map: {
        QVariantMap map;
        const QCborMap cbor = value.toMap();
        for (auto it = cbor.begin(); it != cbor.end(); ++it) {
            // CBOR allows keys of any kind, but a QVariantMap can only hold text keys.
            if (!it.key().isString())
                return std::nullopt;
            auto converted = variantFromCbor(it.value());
            if (!converted)
                return std::nullopt;
            map.insert(it.key().toString(), *converted);
        }
        return QVariant(map);
    }
    // Archived objects end here, as they are tagged values: reading one through decodeValue(),
    // even inside a list or map, fails. They have to be read with decodeObject() or
    // decodeObjects().
    default: return std::nullopt;
    }
}

} // namespace

// ---- KeyedArchiver

QByteArray KeyedArchiver::archivedDataWithRootObject(const KeyedCoding& root, QString* error)
{
    // This outermost archiver has depth 0 and its own fields stay unused; it only starts the
    // nesting and collects the error. The root object is encoded at depth 1.
    KeyedArchiver archiver;
    const QCborValue object = archiver.objectValue(&root);
    if (error)
        *error = archiver.m_error;
    if (archiver.failed())
        return {};
    QCborMap archive;
    archive.insert(ArchiverKey, ArchiverName);
    archive.insert(VersionKey, FormatVersion);
    archive.insert(RootKey, object);
    return archive.toCborValue().toCbor();
}

void KeyedArchiver::encodeValue(const QVariant& value, const QString& key)
{
    auto converted = cborFromVariant(value);
    if (!converted) {
        // The first error is kept because it names the original cause. The field is left out,
        // which does no harm to the result since a failed archiver yields no archive at all.
        if (m_error.isEmpty())
            m_error = QStringLiteral("value for key \"%1\" of type %2 cannot be archived")
                          .arg(key, QString::fromLatin1(value.typeName()));
        return;
    }
    m_fields.insert(key, *converted);
}

void KeyedArchiver::encodeObject(const KeyedCoding* object, const QString& key)
{
    m_fields.insert(key, objectValue(object));
}

// Encodes the object into a fresh archiver, so its keys cannot collide with those of the object
// that holds it. Objects are written by content and not by identity: one that is referenced twice
// is stored twice and decodes into two separate objects.
QCborValue KeyedArchiver::objectValue(const KeyedCoding* object)
{
    if (!object)
        return QCborValue(nullptr);
    KeyedArchiver nested;
    nested.m_depth = m_depth + 1;
    // Depths 1 to 200 are encoded and 201 is refused. An object that contains itself therefore
    // ends here with an error instead of exhausting the stack.
    if (nested.m_depth > MaximumDepth) {
        if (m_error.isEmpty())
            m_error = QStringLiteral("objects nest more than %1 deep").arg(MaximumDepth);
        return QCborValue(nullptr);
    }
    object->encodeWithCoder(nested);
    // Copies the error one level outwards; repeated at every level, this brings it to the archiver
    // that archivedDataWithRootObject() checks.
    if (nested.failed() && m_error.isEmpty())
        m_error = nested.m_error;
    return QCborValue(ObjectTag, QCborArray{object->archiveClassName(), nested.m_fields});
}

// ---- KeyedUnarchiver

KeyedUnarchiver::KeyedUnarchiver(QCborMap fields, const ClassFactory* factory, int version)
    : m_fields(std::move(fields)), m_factory(factory), m_version(version)
{
}

std::shared_ptr<KeyedCoding> KeyedUnarchiver::unarchiveObjectWithData(const QByteArray& data,
                                                                      const ClassFactory& factory, QString* error)
{
    auto fail = [error](const QString& reason) -> std::shared_ptr<KeyedCoding> {
        if (error)
            *error = reason;
        return nullptr;
    };
    QCborParserError parseError;
    const QCborValue archive = QCborValue::fromCbor(data, &parseError);
    if (parseError.error != QCborError::NoError)
        return fail(QStringLiteral("archive is not readable at byte %1: %2")
                        .arg(parseError.offset)
                        .arg(parseError.errorString()));
    // fromCbor() reads a single item and stops, so the offset shows where the archive ended.
    // Anything after it means the data is not just one archive.
    if (parseError.offset != data.size())
        return fail(QStringLiteral("archive has %1 bytes after its end").arg(data.size() - parseError.offset));
    const QCborMap map = archive.toMap();
    // toMap() gives an empty map for other kinds of value, so taking the map before checking
    // isMap() does no harm.
    if (!archive.isMap() || map.value(ArchiverKey).toString() != ArchiverName)
        return fail(QStringLiteral("data is not a keyed archive"));
    const QCborValue version = map.value(VersionKey);
    // A missing version is undefined and fails the integer test; the message then shows it as 0.
    // The range check also ensures that the number fits the int it is cast to below.
    if (!version.isInteger() || version.toInteger() < 1 || version.toInteger() > KeyedArchiver::FormatVersion)
        return fail(QStringLiteral("archive version %1 is not supported").arg(version.toInteger()));

    // The archive's outer map is treated like the fields of an object, so the root is read by the
    // same decodeObject() path as nested objects. The factory is held by pointer only for the
    // length of this call, so objects must not keep the coder they are given.
    KeyedUnarchiver top(map, &factory, int(version.toInteger()));
    std::shared_ptr<KeyedCoding> root;
    // The factory and initWithCoder() run code supplied by the caller, which may throw; an
    // exception becomes an ordinary decoding error. An error recorded before the exception still
    // takes precedence.
    try {
        root = top.decodeObject(RootKey);
        if (!root && !top.failed())
            top.failWithError(QStringLiteral("archive holds no root object"));
    } catch (const std::exception& exception) {
        top.failWithError(QStringLiteral("decoding stopped: %1").arg(QString::fromLocal8Bit(exception.what())));
    } catch (...) {
        top.failWithError(QStringLiteral("decoding stopped by an exception"));
    }
    // Checked even when a root exists: an object that was only partly decoded is never handed out.
    if (top.failed())
        return fail(top.error());
    if (error)
        error->clear();
    return root;
}

bool KeyedUnarchiver::containsValueForKey(const QString& key) const
{
    // Also true for a key stored as "no value", which the decode methods treat like a missing one.
    return m_fields.contains(key);
}

void KeyedUnarchiver::failWithError(const QString& error)
{
    if (m_error.isEmpty())
        m_error = error;
}

// Folds a stored null into undefined, the result for a missing key, so the decode methods have a
// single case to test for "nothing there".
QCborValue KeyedUnarchiver::field(const QString& key) const
{
    const QCborValue value = m_fields.value(key);
    return value.isNull() ? QCborValue() : value;
}

void KeyedUnarchiver::failWrongKind(const QString& key, const char* expected)
{
    failWithError(QStringLiteral("value for key \"%1\" is not %2").arg(key, QLatin1String(expected)));
}

QVariant KeyedUnarchiver::decodeValue(const QString& key)
{
    const QCborValue value = field(key);
    if (value.isUndefined())
        return {};
    auto converted = variantFromCbor(value);
    if (!converted) {
        failWrongKind(key, "a plain value");
        return {};
    }
    return *converted;
}

bool KeyedUnarchiver::decodeBool(const QString& key)
{
    const QCborValue value = field(key);
    if (!value.isUndefined() && !value.isBool())
        failWrongKind(key, "a boolean");
    return value.toBool();
}

qint64 KeyedUnarchiver::decodeInt64(const QString& key)
{
    const QCborValue value = field(key);
    if (!value.isUndefined() && !value.isInteger())
        failWrongKind(key, "an integer");
    return value.toInteger();
}

double KeyedUnarchiver::decodeDouble(const QString& key)
{
    const QCborValue value = field(key);
    if (!value.isUndefined() && !value.isDouble() && !value.isInteger())
        failWrongKind(key, "a number");
    return value.toDouble();
}

QString KeyedUnarchiver::decodeString(const QString& key)
{
    const QCborValue value = field(key);
    if (!value.isUndefined() && !value.isString())
        failWrongKind(key, "text");
    return value.toString();
}

QByteArray KeyedUnarchiver::decodeBytes(const QString& key)
{
    const QCborValue value = field(key);
    if (!value.isUndefined() && !value.isByteArray())
        failWrongKind(key, "bytes");
    return value.toByteArray();
}

QDateTime KeyedUnarchiver::decodeDateTime(const QString& key)
{
    const QCborValue value = field(key);
    if (!value.isUndefined() && !value.isDateTime())
        failWrongKind(key, "a date");
    return value.toDateTime();
}

QStringList KeyedUnarchiver::decodeStringList(const QString& key)
{
    const QCborValue value = field(key);
    if (value.isUndefined())
        return {};
    QStringList strings;
    // toArray() is empty for a value that is not a list, so the loop is skipped and the check
    // after it reports the failure.
    for (const QCborValue& element : value.toArray()) {
        if (!element.isString()) {
            failWrongKind(key, "a list of text");
            return {};
        }
        strings.append(element.toString());
    }
    if (!value.isArray())
        failWrongKind(key, "a list of text");
    return strings;
}

QVariantList KeyedUnarchiver::decodeList(const QString& key)
{
    const QVariant value = decodeValue(key);
    // An invalid value means either that nothing was stored or that decodeValue() has already
    // recorded the error, so only a valid value of another kind is reported here.
    if (value.isValid() && value.metaType().id() != QMetaType::QVariantList)
        failWrongKind(key, "a list");
    return value.toList();
}

QVariantMap KeyedUnarchiver::decodeMap(const QString& key)
{
    const QVariant value = decodeValue(key);
    if (value.isValid() && value.metaType().id() != QMetaType::QVariantMap)
        failWrongKind(key, "a map");
    return value.toMap();
}

// Rebuilds one object: checks the tag and the two-part layout, asks the factory for an empty
// object by class name, then lets it read its own fields. Null or undefined gives nullptr without
// an error, so callers tell absence from failure by failed().
std::shared_ptr<KeyedCoding> KeyedUnarchiver::objectFromValue(const QCborValue& value, const QString& key)
{
    if (value.isNull() || value.isUndefined())
        return nullptr;
    // Without a tag, taggedValue() is undefined and the array empty, so the parts can be taken
    // before the tag is checked.
    const QCborArray parts = value.taggedValue().toArray();
    if (!value.isTag() || value.tag() != ObjectTag || parts.size() != 2 || !parts.at(0).isString()
        || !parts.at(1).isMap()) {
        failWrongKind(key, "an object");
        return nullptr;
    }
    const QString className = parts.at(0).toString();
    // Calling an empty std::function would throw, so a missing factory is handled as one that
    // knows no class.
    std::shared_ptr<KeyedCoding> object = *m_factory ? (*m_factory)(className) : nullptr;
    if (!object) {
        failWithError(QStringLiteral("object for key \"%1\" has the unknown class %2").arg(key, className));
        return nullptr;
    }
    KeyedUnarchiver nested(parts.at(1).toMap(), m_factory, m_version);
    object->initWithCoder(nested);
    if (nested.failed()) {
        // Each level adds its class and key in front, so the message reads as a path. A Note
        // stored as the root with text under "count" where an integer is read gives: in Note
        // "root": value for key "count" is not an integer.
        failWithError(QStringLiteral("in %1 \"%2\": %3").arg(className, key, nested.m_error));
        return nullptr;
    }
    return object;
}

std::shared_ptr<KeyedCoding> KeyedUnarchiver::decodeObject(const QString& key)
{
    return objectFromValue(m_fields.value(key), key);
}

QList<std::shared_ptr<KeyedCoding>> KeyedUnarchiver::decodeObjects(const QString& key)
{
    const QCborValue value = field(key);
    if (value.isUndefined())
        return {};
    if (!value.isArray()) {
        failWrongKind(key, "a list of objects");
        return {};
    }
    QList<std::shared_ptr<KeyedCoding>> objects;
    for (const QCborValue& element : value.toArray()) {
        // A null element is appended as a null pointer, so positions match the encoded list. The
        // first element that fails discards the whole list.
        objects.append(objectFromValue(element, key));
        if (failed())
            return {};
    }
    return objects;
}

} // namespace kivo
