#pragma once

// A request as the REST layer builds it before sending: method, URL, header fields, body and the
// time-out of each attempt (seconds without any data moving).

#include "common/Models/Rest/HTTPResponse.h"

#include <QByteArray>
#include <QUrl>

namespace kivo {

struct URLRequest {
    static constexpr double kDefaultTimeoutInterval = 60.0;

    QByteArray method = "GET";
    QUrl url;
    HTTPHeaderFields headerFields;
    QByteArray body;
    double timeoutInterval = kDefaultTimeoutInterval;

    // Sets a header field, replacing one of the same name (matched ignoring case); an empty value
    // removes it.
    void setValueForHTTPHeaderField(const QByteArray& value, const QByteArray& name)
    {
        setValueForHeaderField(headerFields, name, value);
    }
    QByteArray valueForHTTPHeaderField(const QByteArray& name) const { return valueForHeaderField(headerFields, name); }
};

} // namespace kivo
