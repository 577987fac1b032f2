/*
 * Converts loosely typed QVariant and JSON values into definite C++ types and back, without
 * keeping any state. The optional-returning readers branch on the stored type id and give an empty
 * optional when a value has no fitting reading, so a caller can tell a failure from zero or false.
 * Text and JSON output both pass floating-point numbers through toInteger() first, so that whole
 * ones are written without a fraction. toJSON() calls itself for nested lists and maps.
 */
#include "common/Models/Base/ModelValue.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTimeZone>

#include <cmath>
#include <limits>

namespace kivo::modelvalue {

// An empty or null QString is still a value here, because its type id is that of a string.
bool isNil(const QVariant& value)
{
    return !value.isValid() || value.typeId() == QMetaType::Nullptr;
}

// Bool is not in the list, so functions that accept booleans test for them separately.
static bool isIntegerType(int typeId)
{
    switch (typeId) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar: return true;
    default: return false;
    }
}

static bool isFloatType(int typeId)
{
    return typeId == QMetaType::Double || typeId == QMetaType::Float;
}

bool isScalar(const QVariant& value)
{
    const int type = value.typeId();
    return type == QMetaType::Bool || isIntegerType(type) || isFloatType(type);
}

std::optional<qint64> toInteger(const QVariant& value)
{
    const int type = value.typeId();
    if (type == QMetaType::Bool)
        return value.toBool() ? 1 : 0;
    // Unsigned 64-bit values need their own range check before the general integer branch: 2^63
    // would turn negative as a qint64, so it gives nothing instead.
    if (type == QMetaType::ULongLong || type == QMetaType::ULong) {
        const qulonglong number = value.toULongLong();
        if (number > qulonglong(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return qint64(number);
    }
    if (isIntegerType(type))
        return value.toLongLong();
    // 3.0 gives 3, while 3.5, NaN and infinity give nothing. The lower bound is inclusive because
    // -2^63 is itself a valid qint64.
    if (isFloatType(type)) {
        const double number = value.toDouble();
        // 2^63 itself is out of range; every double below it converts exactly.
        if (!std::isfinite(number) || std::trunc(number) != number || number < -9223372036854775808.0
            || number >= 9223372036854775808.0)
            return std::nullopt;
        return qint64(number);
    }
    if (type == QMetaType::QString || type == QMetaType::QByteArray) {
        bool ok = false;
        // Text must be a plain decimal integer after trimming: " 42 " gives 42, but "4.0" gives
        // nothing, although the number 4.0 is accepted above.
        const qint64 number = value.toString().trimmed().toLongLong(&ok);
        if (ok)
            return number;
    }
    return std::nullopt;
}

std::optional<double> toDouble(const QVariant& value)
{
    const int type = value.typeId();
    if (type == QMetaType::Bool)
        return value.toBool() ? 1.0 : 0.0;
    if (isIntegerType(type) || isFloatType(type))
        return value.toDouble();
    if (type == QMetaType::QString || type == QMetaType::QByteArray) {
        bool ok = false;
        const double number = value.toString().trimmed().toDouble(&ok);
        if (ok)
            return number;
    }
    return std::nullopt;
}

std::optional<bool> toBool(const QVariant& value)
{
    const int type = value.typeId();
    if (type == QMetaType::Bool)
        return value.toBool();
    // Any non-zero number is true, so 0.5 and NaN are too. Text is stricter: the number 2 is true,
    // but the text "2" gives nothing.
    if (isIntegerType(type) || isFloatType(type))
        return value.toDouble() != 0.0;
    if (type == QMetaType::QString || type == QMetaType::QByteArray) {
        const QString text = value.toString().trimmed().toLower();
        if (text == QLatin1String("true") || text == QLatin1String("1"))
            return true;
        if (text == QLatin1String("false") || text == QLatin1String("0"))
            return false;
    }
    return std::nullopt;
}

std::optional<QString> toString(const QVariant& value)
{
    const int type = value.typeId();
    if (type == QMetaType::QString)
        return value.toString();
    if (type == QMetaType::QByteArray)
        return QString::fromUtf8(value.toByteArray());
    if (type == QMetaType::Bool)
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    if (isIntegerType(type))
        return value.toString();
    // 3.0 becomes "3". Other values get 17 significant digits, enough to read the same double
    // back, so 0.1 becomes "0.10000000000000001".
    if (isFloatType(type)) {
        if (const auto whole = toInteger(value))
            return QString::number(*whole);
        return QString::number(value.toDouble(), 'g', 17);
    }
    return std::nullopt;
}

QDateTime toDate(const QVariant& value)
{
    if (value.typeId() == QMetaType::QDateTime)
        return value.toDateTime();
    if (value.typeId() != QMetaType::QString)
        return {};
    const QString text = value.toString().trimmed();
    if (text.isEmpty())
        return {};
    // A zone or offset in the text is kept. A text without one parses as local time and is
    // relabelled below without moving the clock: 18:24:22 becomes 18:24:22 UTC.
    QDateTime date = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!date.isValid())
        return {};
    // A text without zone is taken as UTC, as the service writes its dates.
    if (date.timeSpec() == Qt::LocalTime)
        date.setTimeZone(QTimeZone::utc());
    return date;
}

QString dateToString(const QDateTime& date)
{
    if (!date.isValid())
        return {};
    return date.toUTC().toString(Qt::ISODateWithMs);
}

QJsonValue toJSON(const QVariant& value)
{
    if (isNil(value))
        return QJsonValue(QJsonValue::Null);
    const int type = value.typeId();
    if (type == QMetaType::QDateTime)
        return dateToString(value.toDateTime());
    // Nil elements become JSON null rather than being dropped, so the positions in the list stay
    // the same. Map entries below likewise keep their keys.
    if (type == QMetaType::QVariantList || type == QMetaType::QStringList) {
        QJsonArray array;
        for (const QVariant& element : value.toList())
            array.append(toJSON(element));
        return array;
    }
    if (type == QMetaType::QVariantMap) {
        QJsonObject object;
        const QVariantMap map = value.toMap();
        for (auto it = map.constBegin(); it != map.constEnd(); ++it)
            object.insert(it.key(), toJSON(it.value()));
        return object;
    }
    if (type == QMetaType::Bool)
        return value.toBool();
    // Whole numbers go in as qint64, which keeps digits that a double would round above 2^53. An
    // unsigned value beyond the qint64 range falls through to the double form.
    if (isIntegerType(type) || isFloatType(type)) {
        if (const auto whole = toInteger(value))
            return QJsonValue(*whole);
        return value.toDouble();
    }
    if (type == QMetaType::QString || type == QMetaType::QByteArray)
        return value.toString();
    // Undefined is replaced by null because inserting an undefined value into a QJsonObject
    // removes the key.
    const QJsonValue converted = QJsonValue::fromVariant(value);
    return converted.isUndefined() ? QJsonValue(QJsonValue::Null) : converted;
}

QVariant fromJSON(const QJsonValue& value)
{
    if (value.isNull() || value.isUndefined())
        return {};
    return value.toVariant();
}

} // namespace kivo::modelvalue
