#pragma once

// A request as the REST layer builds it before sending: method, URL, header fields, body and the
// time-out of each attempt (seconds without any data moving).

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QUrl>

namespace kivo {

struct URLRequest {
    static constexpr double kDefaultTimeoutInterval = 60.0;

    QByteArray method = "GET";
    QUrl url;
    QList<QPair<QByteArray, QByteArray>> headerFields;
    QByteArray body;
    double timeoutInterval = kDefaultTimeoutInterval;

    // Sets a header field, replacing one of the same name (matched ignoring case); an empty value
    // removes it.
    void setValueForHTTPHeaderField(const QByteArray& value, const QByteArray& name)
    {
        headerFields.removeIf([&](const auto& field) { return field.first.compare(name, Qt::CaseInsensitive) == 0; });
        if (!value.isEmpty())
            headerFields.append({name, value});
    }
    QByteArray valueForHTTPHeaderField(const QByteArray& name) const
    {
        for (const auto& field : headerFields)
            if (field.first.compare(name, Qt::CaseInsensitive) == 0)
                return field.second;
        return {};
    }
};

} // namespace kivo
