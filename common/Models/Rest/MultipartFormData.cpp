/*
 * Collects form fields and file parts in memory and joins them into one upload body. Each append
 * stores a finished header block with its bytes in m_parts, and body() writes them out between
 * boundary lines. The boundary is drawn once per instance, so contentType() and body() must be
 * taken from the same object or the receiver cannot split the parts.
 */
#include "common/Models/Rest/MultipartFormData.h"

#include "common/Models/Base/ModelValue.h"

#include <QUuid>

namespace kivo {

namespace {

// A name or file name inside a quoted header parameter: quotes and line breaks cannot end it.
QByteArray quoted(const QString& text)
{
    QByteArray bytes = text.toUtf8();
    // Backslashes are doubled first: a"b becomes a\"b. With quotes escaped first, their new
    // backslash would be doubled and the quote would end the parameter.
    bytes.replace('\\', "\\\\").replace('"', "\\\"").replace('\r', ' ').replace('\n', ' ');
    return '"' + bytes + '"';
}

} // namespace

// The 32 hex digits of a random UUID make it very unlikely that the data of a part contains the
// boundary.
MultipartFormData::MultipartFormData()
    : m_boundary("Boundary+" + QUuid::createUuid().toByteArray(QUuid::Id128).toUpper())
{
}

void MultipartFormData::appendPartWithFormData(const QByteArray& data, const QString& name)
{
    m_parts.append({"Content-Disposition: form-data; name=" + quoted(name) + "\r\n", data});
}

void MultipartFormData::appendPartWithFileData(const QByteArray& data, const QString& name, const QString& fileName,
                                               const QString& mimeType)
{
    QByteArray headers =
        "Content-Disposition: form-data; name=" + quoted(name) + "; filename=" + quoted(fileName) + "\r\n";
    QByteArray type = mimeType.toUtf8();
    // A line break left in the type would begin another header line.
    type.replace('\r', ' ').replace('\n', ' ');
    headers += "Content-Type: " + type + "\r\n";
    m_parts.append({headers, data});
}

void MultipartFormData::appendPartsWithParameters(const QVariantMap& parameters)
{
    for (auto it = parameters.constBegin(); it != parameters.constEnd(); ++it)
        appendParameter(it.key(), it.value());
}

void MultipartFormData::appendParameter(const QString& name, const QVariant& value)
{
    // Nil sends no part at all, and neither does an empty map or list below.
    if (modelvalue::isNil(value))
        return;
    if (value.typeId() == QMetaType::QVariantMap) {
        const QVariantMap map = value.toMap();
        for (auto it = map.constBegin(); it != map.constEnd(); ++it)
            appendParameter(name + '[' + it.key() + ']', it.value());
        return;
    }
    if (value.typeId() == QMetaType::QVariantList || value.typeId() == QMetaType::QStringList) {
        for (const QVariant& element : value.toList())
            appendParameter(name + QStringLiteral("[]"), element);
        return;
    }
    if (value.typeId() == QMetaType::QByteArray) {
        appendPartWithFormData(value.toByteArray(), name);
        return;
    }
    if (value.typeId() == QMetaType::QDateTime) {
        appendPartWithFormData(modelvalue::dateToString(value.toDateTime()).toUtf8(), name);
        return;
    }
    if (value.typeId() == QMetaType::Bool) {
        appendPartWithFormData(value.toBool() ? "1" : "0", name);
        return;
    }
    // A value that has no text form still sends its part, with empty data.
    appendPartWithFormData(modelvalue::toString(value).value_or(QString()).toUtf8(), name);
}

QByteArray MultipartFormData::contentType() const
{
    return "multipart/form-data; boundary=" + m_boundary;
}

QByteArray MultipartFormData::body() const
{
    QByteArray body;
    for (const Part& part : m_parts) {
        body += "--" + m_boundary + "\r\n";
        body += part.headers;
        body += "\r\n";
        body += part.data;
        body += "\r\n";
    }
    body += "--" + m_boundary + "--\r\n";
    return body;
}

} // namespace kivo
