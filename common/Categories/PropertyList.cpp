/*
 * Turns an XML property list into nested QVariants by recursive descent over a QXmlStreamReader.
 * The entry point steps through the root to its first child, and readValue then consumes one
 * element per call, calling itself for the contents of dictionaries and arrays. A failure at any
 * depth travels up through each caller, so one bad element discards the whole result.
 */
#include "common/Categories/PropertyList.h"

#include <QVariantList>
#include <QVariantMap>
#include <QXmlStreamReader>

#include <optional>

namespace kivo {

namespace {

// The value whose start element the reader stands on; none when it is malformed.
std::optional<QVariant> readValue(QXmlStreamReader& reader, int depth)
{
    // Bounds the recursion: the outermost value has depth 0, so depth 32 is still read and depth
    // 33 fails.
    if (depth > 32)
        return std::nullopt;
    const QStringView name = reader.name();
    if (name == QLatin1String("dict")) {
        QVariantMap map;
        while (reader.readNextStartElement()) {
            if (reader.name() != QLatin1String("key"))
                return std::nullopt;
            // This leaves the reader on the closing key tag, so the next start element has to be
            // the value; a key without one fails.
            const QString key = reader.readElementText();
            if (!reader.readNextStartElement())
                return std::nullopt;
            const std::optional<QVariant> value = readValue(reader, depth + 1);
            if (!value)
                return std::nullopt;
            // With a duplicate key, the later value replaces the earlier one.
            map.insert(key, *value);
        }
        return map;
    }
    if (name == QLatin1String("array")) {
        QVariantList list;
        while (reader.readNextStartElement()) {
            const std::optional<QVariant> value = readValue(reader, depth + 1);
            if (!value)
                return std::nullopt;
            list.append(*value);
        }
        return list;
    }
    if (name == QLatin1String("string"))
        return reader.readElementText();
    if (name == QLatin1String("integer")) {
        bool ok = false;
        const qint64 number = reader.readElementText().trimmed().toLongLong(&ok);
        // Empty, non-numeric or overflowing text clears ok and fails the document instead of
        // reading as 0.
        return ok ? std::optional<QVariant>(number) : std::nullopt;
    }
    if (name == QLatin1String("real")) {
        bool ok = false;
        const double number = reader.readElementText().trimmed().toDouble(&ok);
        return ok ? std::optional<QVariant>(number) : std::nullopt;
    }
    if (name == QLatin1String("true") || name == QLatin1String("false")) {
        // Taken before the skip, because name is a view into the reader's current token.
        const bool value = name == QLatin1String("true");
        // Moves on to the closing tag; otherwise the enclosing loop would meet that tag next and
        // take it for the end of its container.
        reader.skipCurrentElement();
        return value;
    }
    return std::nullopt;
}

} // namespace

QVariant readPropertyList(const QByteArray& xml)
{
    QXmlStreamReader reader(xml);
    if (!reader.readNextStartElement() || reader.name() != QLatin1String("plist") || !reader.readNextStartElement())
        return {};
    const std::optional<QVariant> value = readValue(reader, 0);
    // An XML error also ends the container loops, just as a closing tag does, so a value cut short
    // is caught only here.
    if (!value || reader.hasError())
        return {};
    return *value;
}

} // namespace kivo
