/*
 * Fills a record's values into a URL path pattern and tests paths against such patterns, both by
 * working on the segments between slashes.
 */
#include "common/Models/Rest/PathPattern.h"

#include "common/Models/Base/KeyValueRecord.h"
#include "common/Models/Base/ModelValue.h"

#include <QStringList>
#include <QUrl>

namespace kivo::pathpattern {

QString interpolate(const QString& pattern, const KeyValueRecord& record)
{
    QStringList segments = pattern.split(QLatin1Char('/'));
    for (QString& segment : segments) {
        // A lone ":" names no key path and stays literal.
        if (!segment.startsWith(QLatin1Char(':')) || segment.size() < 2)
            continue;
        const QVariant value = record.valueForKeyPath(segment.mid(1));
        const QString text = modelvalue::isNil(value) ? QString() : modelvalue::toString(value).value_or(QString());
        // Escaping turns "a/b" into "a%2Fb", so a value cannot add a segment and upset the count
        // that matches() compares.
        segment = QString::fromLatin1(QUrl::toPercentEncoding(text));
    }
    return segments.join(QLatin1Char('/'));
}

bool matches(const QString& pattern, const QString& path)
{
    const QStringList patternSegments = pattern.split(QLatin1Char('/'));
    const QStringList pathSegments = path.split(QLatin1Char('/'));
    // A trailing slash counts: "/calls/" splits into three segments and does not fit "/calls",
    // which has two.
    if (patternSegments.size() != pathSegments.size())
        return false;
    for (qsizetype i = 0; i < patternSegments.size(); ++i) {
        const QString& expected = patternSegments[i];
        if (expected.startsWith(QLatin1Char(':')) && expected.size() > 1) {
            if (pathSegments[i].isEmpty())
                return false;
        } else if (expected != pathSegments[i]) {
            return false;
        }
    }
    return true;
}

} // namespace kivo::pathpattern
