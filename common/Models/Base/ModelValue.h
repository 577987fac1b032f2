#pragma once

// The one place where record values are read from and written to their loose forms: JSON values,
// the QVariants of get/set by name, archived values. Numbers may arrive as text, dates travel as
// ISO 8601 text, and JSON null means "no value".

#include <QDateTime>
#include <QJsonValue>
#include <QString>
#include <QVariant>

#include <optional>

namespace kivo::modelvalue {

// An invalid QVariant or a null (JSON null, nullptr).
bool isNil(const QVariant& value);

// A number or a boolean.
bool isScalar(const QVariant& value);

// A whole number from an integer, a floating-point number without fraction, a boolean or a text
// of digits; nothing for anything else.
std::optional<qint64> toInteger(const QVariant& value);
// Any number, or a text that reads as one.
std::optional<double> toDouble(const QVariant& value);
// A boolean, a number (non-zero is true) or the texts "true"/"false"/"1"/"0".
std::optional<bool> toBool(const QVariant& value);
// Text; numbers and booleans are given as text.
std::optional<QString> toString(const QVariant& value);
// A date, or an ISO 8601 text ("2014-03-20T18:24:22Z", with or without fraction or offset);
// an invalid date for anything else.
QDateTime toDate(const QVariant& value);

// ISO 8601 in UTC with milliseconds, as dates are sent to the service.
QString dateToString(const QDateTime& date);

// The JSON form of a plain value (text, number, boolean, date, list, map); JSON null for nothing
// and for what has no JSON form.
QJsonValue toJSON(const QVariant& value);
// The plain form of a JSON value: JSON null becomes an invalid QVariant.
QVariant fromJSON(const QJsonValue& value);

} // namespace kivo::modelvalue
