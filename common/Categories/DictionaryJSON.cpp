/*
 * Wraps the object in a QJsonDocument, whose UTF-8 bytes are decoded into a QString.
 */
#include "common/Categories/DictionaryJSON.h"

#include <QJsonDocument>

namespace kivo {

QString toJSON(const QJsonObject& dictionary, bool pretty)
{
    return QString::fromUtf8(
        QJsonDocument(dictionary).toJson(pretty ? QJsonDocument::Indented : QJsonDocument::Compact));
}

} // namespace kivo
