#pragma once

// JSON text of a dictionary, for logs and messages.

#include <QJsonObject>
#include <QString>

namespace kivo {

// Compact JSON text, or indented when `pretty` is set.
QString toJSON(const QJsonObject& dictionary, bool pretty);
inline QString toJSON(const QJsonObject& dictionary)
{
    return toJSON(dictionary, false);
}
inline QString toPrettyJSON(const QJsonObject& dictionary)
{
    return toJSON(dictionary, true);
}

} // namespace kivo
