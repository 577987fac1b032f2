#pragma once

// Header fields of HTTP requests and answers, and the head of an answer: status, URL and fields.

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QPair>
#include <QString>
#include <QUrl>

namespace kivo {

using HTTPHeaderFields = QList<QPair<QByteArray, QByteArray>>;

// The value of the field `name` (matched ignoring case), or nothing.
inline QByteArray valueForHeaderField(const HTTPHeaderFields& fields, const QByteArray& name)
{
    for (const auto& field : fields)
        if (field.first.compare(name, Qt::CaseInsensitive) == 0)
            return field.second;
    return {};
}

// `fields` with `name` (matched ignoring case) set to `value`; an empty value removes it.
inline void setValueForHeaderField(HTTPHeaderFields& fields, const QByteArray& name, const QByteArray& value)
{
    fields.removeIf([&](const auto& field) { return field.first.compare(name, Qt::CaseInsensitive) == 0; });
    if (!value.isEmpty())
        fields.append({name, value});
}

// The standard reason phrase of an HTTP status ("OK", "Not Found"); empty for a status it does
// not know.
QString reasonPhraseForStatusCode(int statusCode);

struct HTTPResponse {
    int statusCode = 0;
    QUrl url;
    HTTPHeaderFields headerFields;

    QByteArray valueForHeaderField(const QByteArray& name) const
    {
        return kivo::valueForHeaderField(headerFields, name);
    }
};

} // namespace kivo

Q_DECLARE_METATYPE(kivo::HTTPResponse)
