/*
 * Keeps a text and the attribute runs over it in step while the text is edited, and converts the
 * pair to and from a QVariant map. Both kinds of edit build a new run list from pieces of the old
 * runs, sort it by start and assign it to m_runs as the last step. Runs may overlap; where they
 * share a key, the one later in the list decides, so the order of the list is part of the value.
 * Positions count UTF-16 code units, as QString does.
 */
#include "common/Utilities/AttributedString.h"

#include <QVariantList>

#include <algorithm>

#include <utility>

namespace kivo {

namespace {

const QString kString = QStringLiteral("string");
const QString kRuns = QStringLiteral("runs");
const QString kLocation = QStringLiteral("location");
const QString kLength = QStringLiteral("length");
const QString kAttributes = QStringLiteral("attributes");

// An absent value fails through `ok`. Text is turned away by its type, since QVariant would
// otherwise convert "12" to 12.
std::optional<qsizetype> count(const QVariant& value)
{
    bool ok = false;
    const qlonglong number = value.toLongLong(&ok);
    if (!ok || number < 0 || value.typeId() == QMetaType::QString)
        return std::nullopt;
    return qsizetype(number);
}

} // namespace

// A null string is stored as the empty one, so that isNull keeps telling a default-made value from
// an empty text.
AttributedString::AttributedString(const QString& string, QList<Run> runs)
    : m_string(string.isNull() ? QStringLiteral("") : string), m_runs(std::move(runs))
{
}

QVariant AttributedString::toVariant() const
{
    if (isNull())
        return {};
    QVariantList runs;
    for (const Run& run : m_runs)
        runs << QVariantMap{
            {kLocation, qlonglong(run.location)}, {kLength, qlonglong(run.length)}, {kAttributes, run.attributes}};
    return QVariantMap{{kString, m_string}, {kRuns, runs}};
}

std::optional<AttributedString> AttributedString::fromVariant(const QVariant& value)
{
    if (!value.isValid())
        return AttributedString();
    if (value.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariantMap map = value.toMap();
    const QVariant string = map.value(kString);
    if (string.typeId() != QMetaType::QString)
        return std::nullopt;
    // A map without "runs" is read as text without attributes; a value of another type there fails
    // the whole conversion.
    const QVariant runsValue = map.value(kRuns);
    if (runsValue.isValid() && runsValue.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    const qsizetype textLength = string.toString().size();
    QList<Run> runs;
    for (const QVariant& each : runsValue.toList()) {
        if (each.typeId() != QMetaType::QVariantMap)
            return std::nullopt;
        const QVariantMap runMap = each.toMap();
        const auto location = count(runMap.value(kLocation));
        const auto length = count(runMap.value(kLength));
        const QVariant attributes = runMap.value(kAttributes);
        // With 5 units of text, location 3 and length 3 fail because 3 > 5 - 3. Subtracting rather
        // than adding the two keeps huge numbers from overflowing, and the location test before it
        // keeps the difference from going negative.
        if (!location || !length || *location > textLength || *length > textLength - *location
            || (attributes.isValid() && attributes.typeId() != QMetaType::QVariantMap))
            return std::nullopt;
        runs << Run{*location, *length, attributes.toMap()};
    }
    return AttributedString(string.toString(), runs);
}

QVariantMap AttributedString::attributesAt(qsizetype index) const
{
    QVariantMap attributes;
    // QVariantMap::insert overwrites keys already present, which is how a later run wins. An index
    // outside the runs gives an empty map.
    for (const Run& run : m_runs)
        if (index >= run.location && index < run.location + run.length)
            attributes.insert(run.attributes);
    return attributes;
}

void AttributedString::replaceCharacters(qsizetype location, qsizetype length, const QString& text)
{
    // The attributes must be picked up before the other overload changes text and runs. An
    // insertion behind a word continues that word's attributes; at location 0 there is no unit
    // before, so the one after is asked.
    QVariantMap inherited;
    if (length > 0)
        inherited = attributesAt(location);
    else if (location > 0)
        inherited = attributesAt(location - 1);
    else
        inherited = attributesAt(location);
    replaceCharacters(
        location, length,
        AttributedString(
            text, inherited.isEmpty() || text.isEmpty() ? QList<Run>() : QList<Run>{Run{0, text.size(), inherited}}));
}

void AttributedString::replaceCharacters(qsizetype location, qsizetype length, const AttributedString& replacement)
{
    // Replacing 2 units at 2 of "abcdef" by "XYZ" gives end 4 and delta 1. A run over [1, 5) is
    // split: its left piece stays at 1 with length 1, its right piece moves from 4 to 5 with
    // length 1, over the "e" of "abXYZef". A run wholly inside the replaced range leaves no piece.
    location = std::clamp<qsizetype>(location, 0, m_string.size());
    length = std::clamp<qsizetype>(length, 0, m_string.size() - location);
    const qsizetype end = location + length;
    const qsizetype delta = replacement.m_string.size() - length;
    QList<Run> runs;
    for (const Run& run : std::as_const(m_runs)) {
        const qsizetype runEnd = run.location + run.length;
        if (run.location < location)
            runs << Run{run.location, std::min(runEnd, location) - run.location, run.attributes};
        if (runEnd > end) {
            const qsizetype start = std::max(run.location, end);
            runs << Run{start + delta, runEnd - start, run.attributes};
        }
    }
    for (const Run& run : replacement.m_runs)
        runs << Run{run.location + location, run.length, run.attributes};
    // The sort is stable, so runs with the same start keep their order and with it their
    // precedence.
    std::stable_sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.location < b.location; });
    m_string.replace(location, length, replacement.m_string);
    m_runs = runs;
}

void AttributedString::addAttributes(const QVariantMap& attributes, qsizetype location, qsizetype length)
{
    location = std::clamp<qsizetype>(location, 0, m_string.size());
    length = std::clamp<qsizetype>(length, 0, m_string.size() - location);
    if (length == 0 || attributes.isEmpty())
        return;
    const qsizetype end = location + length;
    QList<Run> runs;
    QList<Run> inside;
    for (const Run& run : std::as_const(m_runs)) {
        const qsizetype runEnd = run.location + run.length;
        if (runEnd <= location || run.location >= end) {
            runs << run;
            continue;
        }
        if (run.location < location)
            runs << Run{run.location, location - run.location, run.attributes};
        // On a shared key the added attribute replaces the run's own value.
        QVariantMap merged = run.attributes;
        merged.insert(attributes);
        const qsizetype start = std::max(run.location, location);
        inside << Run{start, std::min(runEnd, end) - start, merged};
        if (runEnd > end)
            runs << Run{end, runEnd - end, run.attributes};
    }
    // Units of the range that no run covered get the attributes alone.
    std::stable_sort(inside.begin(), inside.end(), [](const Run& a, const Run& b) { return a.location < b.location; });
    // `covered` is the end of what the inside runs reach so far. Adding to [4, 8) over a run [2,
    // 6) leaves [2, 4) as it was, merges [4, 6), and then fills [6, 8) from the check after the
    // loop. Taking the maximum keeps a short run within a longer one from moving the mark back.
    qsizetype covered = location;
    for (const Run& run : std::as_const(inside)) {
        if (run.location > covered)
            runs << Run{covered, run.location - covered, attributes};
        covered = std::max(covered, run.location + run.length);
    }
    if (covered < end)
        runs << Run{covered, end - covered, attributes};
    runs << inside;
    std::stable_sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.location < b.location; });
    m_runs = runs;
}

} // namespace kivo
