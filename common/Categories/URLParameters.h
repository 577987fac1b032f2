#pragma once

// The query parameters of a URL, as the application reads them when it handles its URL scheme.

#include <QMap>
#include <QString>
#include <QUrl>

namespace kivo {

// The query split at "&" into "key=value" pairs, both sides percent-decoded as UTF-8. A pair
// without exactly one "=" is skipped, as is a pair that does not decode; a later pair overwrites
// an earlier one with the same key. Empty when the URL has no query.
QMap<QString, QString> paramsDict(const QUrl& url);

} // namespace kivo
