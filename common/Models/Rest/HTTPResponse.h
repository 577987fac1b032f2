#pragma once

// The head of an HTTP answer: status, URL and header fields.

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QPair>
#include <QUrl>

namespace kivo {

struct HTTPResponse {
    int statusCode = 0;
    QUrl url;
    QList<QPair<QByteArray, QByteArray>> headerFields;

    // The value of a header field (matched ignoring case), or nothing.
    QByteArray valueForHeaderField(const QByteArray& name) const
    {
        for (const auto& field : headerFields)
            if (field.first.compare(name, Qt::CaseInsensitive) == 0)
                return field.second;
        return {};
    }
};

} // namespace kivo

Q_DECLARE_METATYPE(kivo::HTTPResponse)
