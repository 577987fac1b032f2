#pragma once

// Text with attributes on ranges of it, as the entry field and the chat view hand it over (fonts,
// links, emoji images are theirs to name). Below the user interface it is only kept, compared and
// archived; the widgets turn it into and out of their own documents.
//
// A default-made value is null (no text at all), as a null QString is; the empty text is not null.

#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <optional>

namespace kivo {

class AttributedString {
public:
    // Attributes on the code units [location, location + length) of the text.
    struct Run {
        qsizetype location = 0;
        qsizetype length = 0;
        QVariantMap attributes;

        bool operator==(const Run&) const = default;
    };

    AttributedString() = default;
    explicit AttributedString(const QString& string, QList<Run> runs = {});

    bool isNull() const { return m_string.isNull(); }
    const QString& string() const { return m_string; }
    const QList<Run>& runs() const { return m_runs; }

    bool operator==(const AttributedString&) const = default;

    // The attributes of the code unit at `index`: those of every run over it (a later run's win).
    QVariantMap attributesAt(qsizetype index) const;
    // Replaces the code units [location, location + length) by `text`, which takes the attributes
    // of the first unit replaced (of the unit before, or else after, when nothing is replaced);
    // the runs of the rest of the text keep their attributes and move with it.
    void replaceCharacters(qsizetype location, qsizetype length, const QString& text);
    // The same, with `replacement`'s own attributes for the new text.
    void replaceCharacters(qsizetype location, qsizetype length, const AttributedString& replacement);
    // Adds `attributes` to the code units [location, location + length).
    void addAttributes(const QVariantMap& attributes, qsizetype location, qsizetype length);

    // As a keyed archive keeps it: a map with "string" and "runs" (each a map of "location",
    // "length", "attributes"); an invalid QVariant for the null value.
    QVariant toVariant() const;
    // The value `toVariant` made; the null value for an invalid QVariant; nothing for anything
    // else, also for a run outside the text.
    static std::optional<AttributedString> fromVariant(const QVariant& value);

private:
    QString m_string;
    QList<Run> m_runs;
};

} // namespace kivo
